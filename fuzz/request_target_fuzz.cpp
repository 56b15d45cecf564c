// Request targets as a client may send them, through the check every
// request passes and then through the HTTP library to the router, as the
// service serves them. The route the check judged a request by (its Host
// name, its session) must be the route the router serves it with, on the
// path the check read; under a foreign Host name no route but the page's
// files may run, without a session no route but the open ones, and nothing
// is answered 500.
//
// Input: one byte of choices (bits 0-1 the method, bit 2 a foreign Host
// name, bit 3 a password set), then the target.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "web/http/access.h"
#include "web/http/conn_stream.h"
#include "web/http/host_guard.h"
#include "web/http/request_gate.h"
#include "web/http/request_target.h"
#include "web/http/router.h"

namespace {

// Small enough for a socket pair's buffer, so one write delivers it all.
constexpr std::size_t kMaxTarget = 16 * 1024;

// Patterns of each kind the service has: the page, reads, the stream, changes with a wildcard, login.
constexpr const char* kPatterns[] = {"GET /",           "GET /api/state",           "GET /api/log",
                                     "GET /api/stream", "POST /api/unit/{n}/power", "POST /api/unit/{n}/name",
                                     "POST /api/names", "POST /api/login"};
constexpr const char* kOpenPatterns[] = {"GET /", "POST /api/login"};

// What the router ran for the current input.
struct ServedBy {
  std::optional<std::string> route;
  std::string path;
};
ServedBy served;

std::unique_ptr<web::Router> makeRouter(bool password) {
  auto mux = std::make_unique<web::Router>();
  for (const char* pattern : kPatterns) {
    mux->Handle(pattern, [pattern](httplib::Response&, const web::Request& r) {
      served.route = pattern;
      served.path = r.http.path;
    });
  }
  if (password) {
    web::AccessOptions options;
    options.passwordHash = "set";  // no login is tried, so no hash is ever checked
    options.openRoutes.assign(std::begin(kOpenPatterns), std::end(kOpenPatterns));
    mux->Guard(std::make_shared<web::Access>(options));
  }
  return mux;
}

class NoConnection final : public web::Connection {
 public:
  std::stop_token Done() const override { return {}; }
  bool Flush() override { return true; }
};

// The library over one connection, every request handed to one router, as the service runs it.
class LibraryServer final : public httplib::Server {
 public:
  explicit LibraryServer(const web::Router& mux) {
    Handler dispatch = [&mux](const httplib::Request& req, httplib::Response& res) {
      static NoConnection none;
      mux.Serve(req, res, none);
    };
    const std::string every = "[\\s\\S]*";
    Get(every, dispatch);
    Post(every, dispatch);
    Put(every, dispatch);
    Patch(every, dispatch);
    Delete(every, dispatch);
    Options(every, dispatch);
  }
  void Serve(web::ConnStream& s, const web::GatePass& pass) {
    bool closed = false;
    process_request(s, true, closed, [&pass](httplib::Request& req) { web::InstallTarget(req, pass.target); });
  }
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

std::string routeText(const std::optional<std::string_view>& route) {
  return route ? std::string(*route) : std::string("(none)");
}

bool isOpen(std::string_view route) {
  return std::find(std::begin(kOpenPatterns), std::end(kOpenPatterns), route) != std::end(kOpenPatterns);
}

// Everything the socket holds.
std::string drain(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > kMaxTarget) return 0;
  static const web::HostGuard hosts({});
  static const web::BodyDeadlines body{std::chrono::milliseconds(100), std::chrono::milliseconds(100),
                                       std::chrono::milliseconds(100)};
  static const auto open = makeRouter(false);
  static const auto guarded = makeRouter(true);
  static LibraryServer openLibrary(*open), guardedLibrary(*guarded);

  constexpr const char* kMethods[] = {"GET", "HEAD", "POST", "OPTIONS"};
  const std::string method = kMethods[data[0] & 3];
  const bool foreign = (data[0] & 4) != 0;
  const bool password = (data[0] & 8) != 0;
  const std::string target(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string request = method + " " + target + " HTTP/1.1\r\nHost: " + (foreign ? "evil.example" : "127.0.0.1") +
                              "\r\nContent-Length: 0\r\n\r\n";
  const web::Router& mux = password ? *guarded : *open;

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  if (::send(fds[1], request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    std::abort();
  }
  ::shutdown(fds[1], SHUT_WR);
  served = {};
  {
    web::ConnStream s(fds[0], {}, std::chrono::milliseconds(100));
    web::GatePass pass;
    auto gate = web::PassGate(s, mux, hosts, body, pass);
    bool passed = gate == web::GateResult::Serve || gate == web::GateResult::ServeStream;
    if (passed) (password ? guardedLibrary : openLibrary).Serve(s, pass);
    s.SendPending();
    const std::string label = method + " " + target + (foreign ? " (foreign Host)" : "") +
                              (password ? " (password)" : "") + ": gate judged " + routeText(pass.route) +
                              ", router ran " + routeText(served.route);
    if (passed && served.route != (pass.route ? std::optional<std::string>(*pass.route) : std::nullopt)) {
      fail("two readings: " + label);
    }
    if (served.route && served.path != pass.target.path) fail("the router saw another path: " + label);
    bool stream = method == "GET" && served.route == "GET /api/stream";
    if (passed && (gate == web::GateResult::ServeStream) != stream) fail("stream judged apart: " + label);
    if (foreign && served.route && *served.route != "GET /") fail("past the Host guard: " + label);
    if (password && served.route && !isOpen(*served.route)) fail("past the password: " + label);
  }
  std::string answer = drain(fds[1]);
  if (answer.starts_with("HTTP/1.1 5")) fail("answered " + answer.substr(0, 12) + " for " + method + " " + target);
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}
