// The optional password of the service. Without one every request passes
// and nothing here is used. With one, a request passes the gate only on an
// open route (the page and its files, login and logout) or with the cookie
// of a live session; login checks the password, slowed down per client
// network (an IPv4 address, an IPv6 /64), and hands out the session cookie.
//
// A proxy on this machine is trusted for the client's address
// (X-Forwarded-For) and for whether the client came over TLS
// (X-Forwarded-Proto); those headers from anywhere else are ignored.
//
// Thread-safety: any thread. Lock order: verifyMu_ before mu_; the password
// check runs under verifyMu_ alone, one at a time, so a burst of logins
// cannot take the memory of many checks at once.
#pragma once

#include <httplib.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/http/login_limit.h"
#include "web/http/sessions.h"

namespace web {

using namespace std::chrono_literals;

struct AccessOptions {
  std::string passwordHash;             // empty: no password, every request passes
  std::vector<std::string> openRoutes;  // route patterns served without a session, as Router::Handle takes them
  std::chrono::milliseconds sessionIdle = 12h;
  std::size_t maxFailures = 5;
  std::chrono::milliseconds failureWindow = 1min;
};

class Access {
 public:
  using clock = std::chrono::steady_clock;

  static constexpr std::string_view kCookie = "rux_session";

  explicit Access(AccessOptions options);

  // route: the pattern of the route that would serve the request, if any.
  bool Admits(std::optional<std::string_view> route, const httplib::Request& req);

  struct LoginResult {
    enum class Kind { Ok, Wrong, Limited } kind;
    std::chrono::seconds retryAfter{0};  // for Limited
  };
  // Checks password for the request's client; Ok sets the session cookie on res.
  LoginResult Login(const httplib::Request& req, httplib::Response& res, std::string_view password);
  // Ends the request's session, if any, and clears its cookie.
  void Logout(const httplib::Request& req, httplib::Response& res);

  // The client's address: the peer's, or what a proxy on this machine forwarded.
  static std::string ClientAddress(const httplib::Request& req);

 private:
  const AccessOptions opts_;
  std::mutex verifyMu_;
  std::mutex mu_;
  Sessions sessions_;  // guarded by mu_
  LoginLimit limit_;   // guarded by mu_
};

}  // namespace web
