/*
 * Takes one request off the connection, judges it and puts a rewritten one back into the stream
 * for the library to parse. PassGate goes from the cheapest knowledge to the dearest: head,
 * target, method and origin, Host name, session, declared size, and only then the body. The
 * readers fail with an optional Refusal: one that holds a value is written out and ends in
 * Refused, an empty one means there is nobody to answer and ends in Gone. Deadlines put on the
 * stream for the body are lifted again before the request is handed on.
 */
#include "web/http/request_gate.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "web/http/request_head.h"
#include "web/http/respond.h"

namespace web {
namespace {

const char* reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 401: return "Unauthorized";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

std::string answerText(const httplib::Response& res) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", res.status, reason(res.status));
  for (const auto& [name, value] : res.headers) out += name + ": " + value + "\r\n";
  // The length counts bytes, not characters, so Cyrillic texts in UTF-8 are measured correctly.
  out += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", res.body.size());
  return out + res.body;
}

httplib::Response refusal(int status, const std::string& text) {
  httplib::Response res;
  WriteError(res, status, text);
  if (status == 503) res.set_header("Retry-After", "1");
  return res;
}

// method: of the request, once its head is read; the answer to HEAD says its length and leaves the body out.
GateResult answer(ConnStream& s, const httplib::Response& res, std::string_view method) {
  std::string out = answerText(res);
  // Works because answerText puts the body last: cutting its size off the end leaves the head with
  // the full Content-Length.
  if (method == "HEAD") out.resize(out.size() - res.body.size());
  s.write(out.data(), out.size());
  return GateResult::Refused;
}

GateResult refuse(ConnStream& s, const Refusal& why, std::string_view method = {}) {
  return answer(s, refusal(why.status, why.text), method);
}

const Refusal kBodyLate{408, "тело запроса не пришло вовремя"};

// Reads the declared body, bytes already buffered first.
std::expected<std::string, std::optional<Refusal>> readSizedBody(ConnStream& s, std::size_t length) {
  // The caller has already refused lengths above kMaxBody, which bounds this allocation made
  // before any byte is read.
  std::string body(length, '\0');
  for (std::size_t at = 0; at < length;) {
    auto n = s.read(body.data() + at, length - at);
    if (n <= 0) return std::unexpected(s.ReadTimedOut() ? std::optional(kBodyLate) : std::nullopt);
    at += static_cast<std::size_t>(n);
  }
  return body;
}

std::expected<std::string, std::optional<Refusal>> readChunked(ConnStream& s) {
  auto body = ReadChunkedBody([&s](char* buf, std::size_t n) { return static_cast<long>(s.read(buf, n)); }, kMaxBody);
  // ReadChunkedBody reports a source that ran dry as a malformed body, so the stream is asked
  // first whether time ran out; otherwise a slow client would get 400 instead of 408.
  if (!body) return std::unexpected(s.ReadTimedOut() ? kBodyLate : body.error());
  return *body;
}

// Where the empty line that ends a head ends, from `from` on; npos while incomplete.
std::size_t headEnd(const std::string& buf, std::size_t from) {
  for (auto lf = buf.find('\n', from); lf != std::string::npos; lf = buf.find('\n', lf + 1)) {
    // Bare line feeds end a head here too, though ParseRequestHead accepts CRLF only: such a head
    // is then refused at once instead of being waited on until the timeout.
    if (lf + 1 < buf.size() && buf[lf + 1] == '\n') return lf + 2;
    if (lf + 2 < buf.size() && buf[lf + 1] == '\r' && buf[lf + 2] == '\n') return lf + 3;
  }
  return std::string::npos;
}

// The head with its leading empty lines dropped, or why it cannot be had.
std::expected<std::string, std::optional<Refusal>> readHead(ConnStream& s) {
  std::string buf;
  std::array<char, 4096> chunk;
  std::size_t scanned = 0;
  while (true) {
    auto n = s.read(chunk.data(), chunk.size());
    if (n <= 0) return std::unexpected(std::nullopt);
    buf.append(chunk.data(), static_cast<std::size_t>(n));
    auto start = buf.find_first_not_of("\r\n");
    if (start == std::string::npos) {
      buf.clear();  // empty lines before a request are ignored
      continue;
    }
    if (start > 0) {
      buf.erase(0, start);
      scanned = 0;
    }
    auto end = headEnd(buf, scanned);
    // The ending may be split between two reads, so the next scan steps back two bytes. If 100
    // bytes end in LF CR, it starts at 98 and finds that LF once the last one arrives.
    scanned = buf.size() > 2 ? buf.size() - 2 : 0;
    // While the head is incomplete, end is npos and the bytes received so far are measured; once
    // complete, only the head counts, not body bytes that came in the same read.
    if (std::min(end, buf.size()) > kMaxHead) {
      return std::unexpected(Refusal{431, "слишком большой заголовок запроса"});
    }
    if (end != std::string::npos) {
      // Whatever followed the head goes back to the stream, where the body readers find it first.
      s.Unread(std::string_view(buf).substr(end));
      buf.resize(end);
      return buf;
    }
  }
}

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool knownMethod(std::string_view m) {
  for (std::string_view known : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    if (m == known) return true;
  }
  return false;
}

// The head the library reads: the target's path alone, the body's framing
// replaced by its length and the expectation of 100 Continue, answered
// here, left out.
std::string libraryHead(const RequestHead& h, const RequestTarget& target, std::size_t length) {
  std::string out = h.method + " " + target.rawPath + " " + h.version + "\r\n";
  for (const auto& [name, value] : h.headers) {
    if (iequal(name, "Transfer-Encoding") || iequal(name, "Content-Length") || iequal(name, "Expect")) {
      continue;
    }
    // Names and values have passed ParseRequestHead, which lets no CR or LF through, so each pair
    // stays one line.
    out += name + ": " + value + "\r\n";
  }
  return out + fmt::format("Content-Length: {}\r\n\r\n", length);
}

}  // namespace

std::string RefusalAnswer(int status, const std::string& text) { return answerText(refusal(status, text)); }

// pass may be used only after Serve or ServeStream: an early refusal leaves it untouched, a later
// one leaves it partly or wholly filled.
GateResult PassGate(ConnStream& s, const Router& mux, const HostGuard& hosts, const BodyDeadlines& limits,
                    GatePass& pass) {
  auto text = readHead(s);
  if (!text) return text.error() ? refuse(s, *text.error()) : GateResult::Gone;
  // Taken before parsing and routing, so the body's deadline runs from the arrival of the head.
  auto headEnded = ConnStream::Clock::now();
  auto head = ParseRequestHead(*text);
  if (!head) return refuse(s, head.error());
  auto target = ParseRequestTarget(head->method, head->target, head->Host());
  if (!target) return refuse(s, target.error(), head->method);
  pass.target = std::move(*target);
  s.SetForwardedFor(httplib::detail::get_header_value(head->headers, "X-Forwarded-For", 0, ""));

  httplib::Request req;
  req.method = head->method;
  req.headers = head->headers;
  InstallTarget(req, pass.target);
  pass.route = mux.Match(req.method, req.path);
  // What the router refuses from the head alone: methods it has no route
  // for and state-changing requests from another site's page.
  if (!knownMethod(req.method) || (StateChanging(req.method) && CrossSite(req))) {
    httplib::Response res;
    // The router words this refusal itself; whatever it writes, the request ends here and never
    // reaches the library.
    mux.Serve(req, res, s);
    return answer(s, res, req.method);
  }
  // Only the page's own files answer under any name: a browser needs them to show the refusal.
  bool guarded = StateChanging(req.method) || !mux.ServesEveryPath(pass.route);
  // An HTTP/1.0 request may lack Host; the guard is then asked about an empty string.
  if (guarded && !hosts.Allows(head->Host())) {
    std::string name = HostGuard::Name(head->Host());
    return refuse(s,
                  Refusal{403, fmt::format("запрос по имени {0} отклонён: управление возможно только по адресу, "
                                           "localhost или имени этого компьютера; чтобы разрешить имя, "
                                           "запустите программу с параметром -allow-host {0}",
                                           name)},
                  req.method);
  }
  // Without a session nothing but the login page is read, not even a body.
  if (!mux.Admits(req)) return refuse(s, Refusal{401, "нужно войти: введите пароль"}, req.method);
  // A chunked body declares no size, so its limit is applied while it is read.
  if (head->body == RequestHead::Body::Length && head->length > kMaxBody) {
    return refuse(s, Refusal{413, "тело запроса больше 1 МиБ"}, req.method);
  }
  auto served = req.method == "GET" && req.path == "/api/stream" ? GateResult::ServeStream : GateResult::Serve;
  if (head->body == RequestHead::Body::None || (head->body == RequestHead::Body::Length && head->length == 0)) {
    s.Unread(libraryHead(*head, pass.target, 0));
    return served;
  }
  // Sent only after every check on the head has passed, so a client that waits for it does not
  // send a body that would be refused.
  if (iequal(req.get_header_value("Expect"), "100-continue")) {
    constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    s.write(kContinue.data(), kContinue.size());
  }
  auto declared = head->body == RequestHead::Body::Length ? head->length : kMaxBody;
  // The division rounds down: with the default limits 200000 bytes give 3 full blocks, so 10 + 3 =
  // 13 s, and a body under 64 KiB gets the base time alone.
  s.SetReadDeadline(headEnded + limits.base + limits.per64KiB * static_cast<long>(declared / 65536));
  s.SetStallLimit(limits.stall);
  auto body = head->body == RequestHead::Body::Length ? readSizedBody(s, head->length) : readChunked(s);
  if (!body) return body.error() ? refuse(s, *body.error(), req.method) : GateResult::Gone;
  s.SetReadDeadline(std::nullopt);
  s.SetStallLimit(std::nullopt);
  // Head and body go back in one call so that they are read in this order; for a chunked body the
  // size is that of the decoded bytes.
  s.Unread(libraryHead(*head, pass.target, body->size()) + *body);
  return served;
}

}  // namespace web
