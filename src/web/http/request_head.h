// The strict reading of an HTTP/1.x request head and of a chunked body,
// done before the HTTP library sees a request: the library is lenient
// (it takes "Content-Length: abc" as 0, accepts conflicting lengths,
// folded lines and chunks without their line end), and a lenient reader
// lets one request hide inside another.
//
// Pure functions; safe from any thread.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace web {

// Limits of a request head: a longer request line is 414, a longer header
// line, more header lines or a longer head 431.
inline constexpr std::size_t kMaxLine = 8192;
inline constexpr std::size_t kMaxHead = 16384;
inline constexpr std::size_t kMaxHeaderLines = 100;

// Why a request is refused before it is served.
struct Refusal {
  int status;
  std::string text;
};

struct RequestHead {
  enum class Body { None, Length, Chunked };

  std::string method;
  std::string target;   // as sent; read by ParseRequestTarget
  std::string version;  // "HTTP/1.0" or "HTTP/1.1"
  httplib::Headers headers;
  Body body = Body::None;
  std::uint64_t length = 0;  // of a Length body; UINT64_MAX when it does not fit

  // The value of the one Host header; empty without one.
  std::string Host() const;
};

// Parses a head: the request line and the header lines, each ending in
// CRLF, up to and including the empty line.
std::expected<RequestHead, Refusal> ParseRequestHead(std::string_view head);

// Reads bytes into buf, at most n; returns how many, 0 or less at the end.
using ByteSource = std::function<long(char* buf, std::size_t n)>;

// Reads a chunked body, each byte exactly once, and returns its data. More
// than limit bytes of data: 413; malformed framing or an early end: 400.
std::expected<std::string, Refusal> ReadChunkedBody(const ByteSource& in, std::size_t limit);

}  // namespace web
