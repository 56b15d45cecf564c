/*
 * Writes JSON text with a streaming writer and parses it with nlohmann after checks on the raw
 * bytes. The writer keeps one item count per open container; each value passes through
 * beforeValue, which uses the innermost count to place commas and indentation. EncodeJson walks a
 * parsed document recursively into such a writer. ParseJson first refuses deep nesting, then
 * repairs ill-formed UTF-8, then parses.
 */
#include "util/json.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "util/text.h"

namespace util {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that need more than a plain copy: quotes, backslash, controls,
// the HTML-sensitive three and everything outside ASCII.
constexpr bool plain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

template <class Json>
void encodeValue(JsonWriter& w, const Json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      w.BeginObject();
      // Members come out in the document's own order: insertion order for ordered_json, sorted by
      // key for json.
      for (auto it = v.begin(); it != v.end(); ++it) {
        w.Key(it.key());
        encodeValue(w, it.value());
      }
      w.EndObject();
      break;
    case nlohmann::json::value_t::array:
      w.BeginArray();
      for (const auto& item : v) encodeValue(w, item);
      w.EndArray();
      break;
    case nlohmann::json::value_t::string: w.String(v.template get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::boolean: w.Bool(v.template get<bool>()); break;
    case nlohmann::json::value_t::number_integer: w.Int(v.template get<std::int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: w.Uint(v.template get<std::uint64_t>()); break;
    case nlohmann::json::value_t::number_float: w.Double(v.template get<double>()); break;
    // Takes null and also the kinds JSON cannot express, such as binary.
    default: w.Null(); break;
  }
}

template <class Json>
Result<Json> parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    // Looked at only after the parser failed, to give blank input its own message.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Fail("пустой документ JSON");
    return Fail(fmt::format("неверный JSON в позиции {}", e.byte));
  } catch (const std::exception& e) {
    return Fail(fmt::format("неверный JSON: {}", e.what()));
  }
}

// The position after the bracket that opens level kMaxJsonDepth + 1, or 0
// when the text never nests that deep. Brackets inside strings do not count.
std::size_t tooDeepAt(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Steps over the escaped character, so that an escaped quote does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return i + 1;
    } else if (c == ']' || c == '}') {
      // The kinds of bracket are not compared, so "[}" returns to depth 0; the parser refuses such
      // text afterwards.
      --depth;
    }
  }
  return 0;
}

bool validUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = Utf8SequenceLength(text, i);
    // Length 0 marks an ill-formed sequence; returning here also keeps the loop from standing
    // still.
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace

// Plain bytes are not copied one by one: they form a run from runStart that is flushed when a byte
// needs treatment. For a"b the run a is flushed, the escaped quote written, runStart moved to b,
// and the last flush copies b.
void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0, runStart = 0;
  auto flush = [&] { out.append(text.data() + runStart, i - runStart); };
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (plain(c)) {
      ++i;
      continue;
    }
    flush();
    if (c >= 0x80) {
      std::size_t len = Utf8SequenceLength(text, i);
      if (len == 0) {
        // Only one byte is consumed, so a valid character right after a bad byte is still kept.
        out += "\\ufffd";
        i += 1;
      } else if (len == 3 && text.substr(i, 2) == "\xE2\x80" && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
        // JavaScript line separators break scripts that embed JSON.
        out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        i += 3;
      } else {
        out.append(text.substr(i, len));
        i += len;
      }
    } else {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      ++i;
    }
    runStart = i;
  }
  flush();
  out += '"';
}

// Both End methods call this before they touch counts_.back(), which needs at least one open
// container.
void JsonWriter::checkOpen() const {
  // An end without its begin is a bug in the encoder; the writer's state
  // cannot be trusted after it, in any build.
  if (counts_.empty()) {
    std::fputs("JsonWriter: конец контейнера без его начала\n", stderr);
    std::abort();
  }
}

void JsonWriter::newline() {
  out_ += '\n';
  // Two spaces per open container. The End methods pop their count first, so the closing bracket
  // lines up with the line that opened it.
  out_.append(counts_.size() * 2, ' ');
}

void JsonWriter::beforeValue() {
  // The key was already counted and given its comma and line, so its value follows directly and is
  // not counted again.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (counts_.empty()) return;
  // The count is read before it is raised: the first item sees 0 and gets no comma, the second
  // sees 1 and gets one.
  if (counts_.back()++ > 0) out_ += ',';
  if (indent_) newline();
}

JsonWriter& JsonWriter::BeginObject() {
  beforeValue();
  out_ += '{';
  counts_.push_back(0);
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  checkOpen();
  // Read before the pop removes it; an empty container then stays {} on one line even when
  // indenting.
  bool any = counts_.back() > 0;
  counts_.pop_back();
  if (indent_ && any) newline();
  out_ += '}';
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  beforeValue();
  out_ += '[';
  counts_.push_back(0);
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  checkOpen();
  bool any = counts_.back() > 0;
  counts_.pop_back();
  if (indent_ && any) newline();
  out_ += ']';
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  beforeValue();
  AppendJsonString(out_, key);
  out_ += indent_ ? ": " : ":";
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view value) {
  beforeValue();
  AppendJsonString(out_, value);
  return *this;
}

JsonWriter& JsonWriter::Int(std::int64_t value) {
  beforeValue();
  fmt::format_to(std::back_inserter(out_), "{}", value);
  return *this;
}

JsonWriter& JsonWriter::Uint(std::uint64_t value) {
  beforeValue();
  fmt::format_to(std::back_inserter(out_), "{}", value);
  return *this;
}

JsonWriter& JsonWriter::Double(double value) {
  beforeValue();
  // JSON has no NaN or infinity; null is what nlohmann's dump writes too.
  if (!std::isfinite(value)) {
    out_ += "null";
  } else {
    // The default format is the shortest text that reads back as the same double, so 0.1 stays
    // 0.1.
    fmt::format_to(std::back_inserter(out_), "{}", value);
  }
  return *this;
}

JsonWriter& JsonWriter::Bool(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::Null() {
  beforeValue();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::Raw(std::string_view json) {
  beforeValue();
  // Goes in without escaping or checking, so the caller must pass exactly one complete JSON value.
  out_ += json;
  return *this;
}

std::string EncodeJson(const nlohmann::ordered_json& value, bool indent) {
  JsonWriter w(indent);
  encodeValue(w, value);
  return w.Take();
}

std::string EncodeJson(const nlohmann::json& value, bool indent) {
  JsonWriter w(indent);
  encodeValue(w, value);
  return w.Take();
}

// nlohmann refuses ill-formed UTF-8 inside strings; a hand-edited settings
// file or a careless client is read instead, with U+FFFD for the bad bytes.
Result<nlohmann::json> ParseJson(std::string_view text) {
  // Comes before any copying or parsing. The limit also bounds how deep encodeValue recurses on a
  // document parsed here.
  if (auto at = tooDeepAt(text); at != 0) {
    return Fail(fmt::format("неверный JSON в позиции {}: вложенность глубже {} уровней", at, kMaxJsonDepth));
  }
  // The repaired copy is made only for ill-formed input; an error position then counts bytes of
  // that copy, not of the text passed in.
  if (!validUtf8(text)) return parse<nlohmann::json>(ValidUtf8(text));
  return parse<nlohmann::json>(text);
}

namespace detail {
Error FieldError(std::string_view key, std::string_view what) {
  return Error(fmt::format("поле {}: {}", Quote(key), what));
}
}  // namespace detail

}  // namespace util
