/*
 * Builds the JSON answers of the handlers and reads their input. Error answers go through
 * WriteError, also the 409 of AnswerJobStart, while ParseBody and idx only return a failure and
 * leave the answer to their caller.
 */
#include "web/http/respond.h"

#include "util/text.h"
#include "web/http/gzip.h"

namespace web {

void writeJSON(httplib::Response& w, std::string json) {
  json += '\n';
  w.set_content(json, kJsonType);
}

void writeJSON(httplib::Response& w, const nlohmann::json& value) { writeJSON(w, util::EncodeJson(value)); }

void writeJSON(httplib::Response& w, const Request& r, std::string json) {
  json += '\n';
  w.set_content(NegotiateGzip(w, r) ? Gzip(json) : std::move(json), kJsonType);
}

bool NegotiateGzip(httplib::Response& w, const Request& r) {
  // Set before the test, so the plain answer carries it too; otherwise a cache could hand a stored
  // form to a client that asked for the other.
  w.set_header("Vary", "Accept-Encoding");
  if (!r.conn.AcceptsGzip()) return false;
  w.set_header("Content-Encoding", "gzip");
  return true;
}

void WriteOk(httplib::Response& w) { writeJSON(w, std::string(R"({"ok":true})")); }

void AnswerJobStart(httplib::Response& w, const util::Status& started) {
  if (started) {
    WriteOk(w);
  } else {
    WriteError(w, 409, started.error().Message());
  }
}

void WriteError(httplib::Response& w, int status, const std::string& text) {
  util::JsonWriter json(false, text.size() + 16);
  json.BeginObject().Key("error").String(text).EndObject();
  w.status = status;
  writeJSON(w, json.Take());
}

util::Result<nlohmann::json> ParseBody(const Request& r) {
  const std::string& body = r.http.body;
  // Checked before parsing, so an oversized body costs no parse; exactly 1048576 bytes still pass.
  if (body.size() > kMaxBody) return util::Fail("тело запроса больше 1 МиБ");
  auto parsed = util::ParseJson(body);
  if (!parsed) return parsed;
  if (!parsed->is_object() && !parsed->is_null()) return util::Fail("ожидался объект JSON");
  return parsed;
}

// The router has one wildcard, {n}, so the name only documents the call.
util::Result<int> idx(const Request& r, std::string_view /*name*/, int limit) {
  auto value = util::ParseDecimal(r.pathValue);
  if (!value) return util::Fail("неверный номер в адресе запроса");
  // The range is checked on the parsed value before it is narrowed, so the cast to int loses
  // nothing. A limit of 0 refuses every index.
  if (*value < 0 || *value >= limit) {
    return util::Fail(fmt::format("номер {} вне диапазона 0..{}", *value, limit - 1));
  }
  return static_cast<int>(*value);
}

}  // namespace web
