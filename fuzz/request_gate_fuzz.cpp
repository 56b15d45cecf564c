// Bytes from a client as the service receives them: on a socket, through
// the check every request passes before the HTTP library sees it (the head
// read and parsed strictly, a chunked body decoded to a sized one). The
// check must never run a handler, and a request it lets through must be a
// head the strict parser accepts again, with a body of at most 1 MiB.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/http/conn_stream.h"
#include "web/http/host_guard.h"
#include "web/http/request_gate.h"
#include "web/http/request_head.h"
#include "web/http/respond.h"
#include "web/http/router.h"

namespace {

// Small enough for a socket pair's buffer, so one write delivers it all.
constexpr std::size_t kMaxInput = 64 * 1024;

const web::Router& router() {
  static const web::Router mux = [] {
    web::Router m;
    for (const char* pattern : {"GET /", "GET /api/state", "GET /api/stream", "POST /api/unit/{n}/power"}) {
      m.Handle(pattern, [](httplib::Response&, const web::Request&) { __builtin_trap(); });
    }
    return m;
  }();
  return mux;
}

// What the HTTP library will read after the gate let a request through.
void checkServed(web::ConnStream& s) {
  std::string rest;
  char buf[4096];
  for (long n; (n = s.read(buf, sizeof buf)) > 0;) rest.append(buf, static_cast<std::size_t>(n));
  auto end = rest.find("\r\n\r\n");
  if (end == std::string::npos) __builtin_trap();
  auto head = web::ParseRequestHead(std::string_view(rest).substr(0, end + 4));
  if (!head || head->body == web::RequestHead::Body::Chunked) __builtin_trap();
  if (head->body == web::RequestHead::Body::Length && head->length > web::kMaxBody) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const web::HostGuard hosts({});
  // The peer has shut its side, so a body ends at once; short limits keep a run fast anyway.
  static const web::BodyDeadlines body{std::chrono::milliseconds(100), std::chrono::milliseconds(100),
                                       std::chrono::milliseconds(100)};
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  ssize_t sent = size == 0 ? 0 : ::send(fds[1], data, std::min(size, kMaxInput), MSG_NOSIGNAL);
  if (sent < 0) std::abort();
  ::shutdown(fds[1], SHUT_WR);
  {
    web::ConnStream s(fds[0], {}, std::chrono::milliseconds(100));
    web::GatePass pass;
    if (web::PassGate(s, router(), hosts, body, pass) == web::GateResult::Serve) checkServed(s);
  }
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
