/*
 * Turns handler results into JSON answers and request text into checked values. The write
 * functions all end in the string overload of writeJSON, which adds the newline and the content
 * type. The parsing functions write no answer: they return a Result or an optional, and the caller
 * decides how to refuse.
 */
#include "web/respond.h"

#include <charconv>

namespace web {

void writeJSON(httplib::Response& w, std::string json) {
  json += '\n';
  w.set_content(std::move(json), kJsonType);
}

void writeJSON(httplib::Response& w, const nlohmann::json& value) { writeJSON(w, util::EncodeJson(value)); }

void writeOk(httplib::Response& w) { writeJSON(w, std::string(R"({"ok":true})")); }

void writeError(httplib::Response& w, int status, const std::string& text) {
  util::JsonWriter json(false, text.size() + 16);
  json.BeginObject().Key("error").String(text).EndObject();
  w.status = status;
  writeJSON(w, json.Take());
}

util::Result<nlohmann::json> parseBody(const Request& r) {
  const std::string& body = r.http.body;
  if (body.size() > kMaxBody) return util::Fail("тело запроса больше 1 МиБ");
  auto parsed = util::ParseJson(body);
  if (!parsed) return parsed;
  // A literal null passes like an object; an array, a string or a number is refused.
  if (!parsed->is_object() && !parsed->is_null()) return util::Fail("ожидался объект JSON");
  return parsed;
}

std::optional<std::int64_t> parseInt(std::string_view text) {
  // std::from_chars takes no leading plus, so "+5" is read as "5"; "+-5" keeps its plus and fails.
  if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The router has one wildcard, {n}, so the name only documents the call.
util::Result<int> idx(const Request& r, std::string_view /*name*/, int limit) {
  auto value = parseInt(r.pathValue);
  if (!value) return util::Fail("неверный номер в адресе запроса");
  // Compared while still 64 bits wide, so a huge number cannot wrap into range in the cast below.
  // With limit 16, 15 passes and 16 is refused.
  if (*value < 0 || *value >= limit) {
    return util::Fail(fmt::format("номер {} вне диапазона 0..{}", *value, limit - 1));
  }
  return static_cast<int>(*value);
}

}  // namespace web
