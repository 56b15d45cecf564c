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
// A session that ends (logout, expiry, giving way to newer ones) ends the
// answers still running under it: a thread of its own ends sessions as
// they expire, so an event stream stops at its session's expiry even when
// nothing else asks.
//
// Thread-safety: any thread. Lock order: verifyMu_ before mu_; the password
// check runs under verifyMu_ alone, one at a time, so a burst of logins
// cannot take the memory of many checks at once.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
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
  using Clock = std::chrono::steady_clock;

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
  // The end of the session the request is served under. None without a
  // password, or on an open route without a live session; a closed route
  // whose session is gone meanwhile gets an end already raised.
  std::optional<std::stop_token> SessionEnd(std::optional<std::string_view> route, const httplib::Request& req);

  // The client's address: the peer's, or what a proxy on this machine forwarded.
  static std::string ClientAddress(const httplib::Request& req);

 private:
  const AccessOptions opts_;
  std::mutex verifyMu_;
  std::mutex mu_;
  Sessions sessions_;         // guarded by mu_
  LoginLimit limit_;          // guarded by mu_
  std::uint64_t opened_ = 0;  // guarded by mu_: sessions opened so far
  std::condition_variable_any sessionOpened_;
  std::jthread expiry_;  // last: it uses the members above

  bool openRoute(std::optional<std::string_view> route) const;
  // Ends each session as it expires, until stop.
  void expireSessions(std::stop_token stop);
};

}  // namespace web
