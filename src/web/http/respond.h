// How every handler reads its request and writes its answer: JSON answers
// that end with a newline, gzip encoding when the request asks for it, the
// error body through fail, strict body decoding with a 1 MiB limit, and
// the path index check.
//
// Pure helpers over one request and one response; safe from any thread.
#pragma once

#include <fmt/format.h>
#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.h"
#include "util/json.h"
#include "web/http/router.h"

namespace web {

inline constexpr std::size_t kMaxBody = 1 << 20;
inline constexpr const char* kJsonType = "application/json; charset=utf-8";

// An already encoded JSON document, with status 200.
void writeJSON(httplib::Response& w, std::string json);
// A value whose object keys come out sorted.
void writeJSON(httplib::Response& w, const nlohmann::json& value);
// An encoded JSON document, gzip-encoded when the request takes it.
void writeJSON(httplib::Response& w, const Request& r, std::string json);
// Says in the answer's headers that it varies with Accept-Encoding and,
// when the request takes gzip, that it is gzip-encoded: true then, and
// the caller writes the gzip form of the body.
bool NegotiateGzip(httplib::Response& w, const Request& r);
// {"ok":true}
void WriteOk(httplib::Response& w);
// A request that starts a job is answered at once: ok, or 409 with why the job did not start.
void AnswerJobStart(httplib::Response& w, const util::Status& started);

void WriteError(httplib::Response& w, int status, const std::string& text);

template <class... Args>
void fail(httplib::Response& w, int status, fmt::format_string<Args...> format, Args&&... args) {
  WriteError(w, status, fmt::format(format, std::forward<Args>(args)...));
}

// The body as one JSON value; null and objects pass, anything else fails.
util::Result<nlohmann::json> ParseBody(const Request& r);

// Decodes the body into target through decodeBody(const json&, T&), found
// next to T. Keys T lacks are ignored; absent keys keep their values.
template <class T>
util::Status readJSON(const Request& r, T& target) {
  auto body = ParseBody(r);
  util::Status decoded = body ? decodeBody(*body, target) : util::Fail(body.error());
  if (!decoded) return util::Fail("не удалось разобрать тело запроса", decoded.error());
  return {};
}

// readJSON that answers 400 with the reason on failure; false then.
template <class T>
bool ReadBody(httplib::Response& w, const Request& r, T& target) {
  auto read = readJSON(r, target);
  if (!read) WriteError(w, 400, read.error().Message());
  return read.has_value();
}

// The {n} path segment as an index in 0..limit-1.
util::Result<int> idx(const Request& r, std::string_view name, int limit);

}  // namespace web
