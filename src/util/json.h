// The one JSON encoder of the system and the strict decoding helpers.
// Encoder: compact or two-space indent, invalid UTF-8 replaced by U+FFFD
// (never thrown), and <, > and & written as \u003c, \u003e, \u0026.
// Decoder: wrong types, fractions where integers belong and numbers outside
// a field's range are errors; absent or null keys keep the caller's value.
// No shared state; one JsonWriter per thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace util {

// Streaming writer: records call Key/values in their own order, so hand
// written encoders of hot documents avoid building a tree first.
class JsonWriter {
 public:
  explicit JsonWriter(bool indent = false, std::size_t reserve = 256) : indent_(indent) { out_.reserve(reserve); }

  JsonWriter& BeginObject();
  // EndObject and EndArray abort the process when no container is open.
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view value);
  JsonWriter& Int(std::int64_t value);
  JsonWriter& Uint(std::uint64_t value);
  // NaN and the infinities, which JSON cannot hold, are written as null.
  JsonWriter& Double(double value);
  JsonWriter& Bool(bool value);
  JsonWriter& Null();
  // An already encoded JSON value, written as it is.
  JsonWriter& Raw(std::string_view json);

  const std::string& View() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void beforeValue();
  void newline();
  void checkOpen() const;

  bool indent_;
  bool afterKey_ = false;
  std::vector<int> counts_;  // items written per open container
  std::string out_;
};

// Appends the quoted, escaped form of text to out.
void AppendJsonString(std::string& out, std::string_view text);

// Encodes a whole nlohmann value (object keys in the value's own order).
std::string EncodeJson(const nlohmann::ordered_json& value, bool indent = false);
std::string EncodeJson(const nlohmann::json& value, bool indent = false);

// Arrays and objects nested deeper than this are refused before a tree is
// built: our documents are a few levels deep, and the tree of a few
// megabytes of brackets takes gigabytes.
inline constexpr int kMaxJsonDepth = 64;

// Parses one JSON document; the error text is Russian and names the position.
// Ill-formed UTF-8 is read as U+FFFD, never refused. Nesting deeper than
// kMaxJsonDepth is an error.
Result<nlohmann::json> ParseJson(std::string_view text);

namespace detail {
Error FieldError(std::string_view key, std::string_view what);
}

// Strict field reads from an object. Absent or null: out unchanged.
template <class Json>
Status ReadBool(const Json& obj, std::string_view key, bool& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_boolean()) return Fail(detail::FieldError(key, "ожидалось true или false"));
  out = it->template get<bool>();
  return {};
}

template <class Json>
Status ReadString(const Json& obj, std::string_view key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return Fail(detail::FieldError(key, "ожидалась строка"));
  out = it->template get<std::string>();
  return {};
}

// Reads an integer value that must fit T.
template <std::integral T, class Json>
Status ReadIntValue(const Json& v, std::string_view key, T& out) {
  if (v.is_number_unsigned()) {
    auto u = v.template get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return Fail(detail::FieldError(key, "число вне допустимого диапазона"));
    out = static_cast<T>(u);
    return {};
  }
  if (v.is_number_integer()) {
    auto s = v.template get<std::int64_t>();
    if (!std::in_range<T>(s)) return Fail(detail::FieldError(key, "число вне допустимого диапазона"));
    out = static_cast<T>(s);
    return {};
  }
  return Fail(detail::FieldError(key, "ожидалось целое число"));
}

template <std::integral T, class Json>
Status ReadInt(const Json& obj, std::string_view key, T& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  return ReadIntValue(*it, key, out);
}

}  // namespace util
