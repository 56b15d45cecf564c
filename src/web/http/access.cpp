/*
 * Guards requests with an optional password. Admits matches the presented cookies against the live
 * sessions, Login trades the right password for a new session's token, and SessionEnd yields the
 * stop token that cuts a running answer short when its session ends. They share the sessions and
 * the failure counts under mu_. A thread started only when a password is set drops expired
 * sessions, and Login wakes it through opened_ and sessionOpened_.
 */
#include "web/http/access.h"

#include <fmt/format.h>

#include <algorithm>

#include "util/password.h"
#include "util/text.h"
#include "web/http/client_address.h"

namespace web {
namespace {

// Only a proxy on this machine may speak for the client.
bool fromLocalProxy(const httplib::Request& req) { return LoopbackAddress(req.remote_addr); }

// The value is trimmed and lowercased before the comparison, so " HTTPS " counts as TLS while a
// list such as "https, http" does not.
bool overTls(const httplib::Request& req) {
  if (!fromLocalProxy(req)) return false;
  std::string proto = req.get_header_value("X-Forwarded-Proto");
  std::transform(proto.begin(), proto.end(), proto.begin(), [](unsigned char c) { return std::tolower(c); });
  return util::TrimSpace(proto) == "https";
}

// The values of every rux_session cookie the request carries.
std::vector<std::string_view> sessionCookies(const httplib::Request& req) {
  // The views point into the headers of req and must not outlive it. "a=1; rux_session=x;
  // rux_session=y" gives x and y.
  std::vector<std::string_view> out;
  auto [from, to] = req.headers.equal_range("Cookie");
  for (auto it = from; it != to; ++it) {
    std::string_view rest = it->second;
    while (!rest.empty()) {
      auto semi = rest.find(';');
      std::string_view pair = util::TrimSpace(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      auto eq = pair.find('=');
      if (eq != std::string_view::npos && pair.substr(0, eq) == Access::kCookie) out.push_back(pair.substr(eq + 1));
    }
  }
  return out;
}

// extra must bring its own leading separator, as "; Max-Age=0" does.
std::string cookie(std::string_view value, bool secure, std::string_view extra) {
  return fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict{}{}", Access::kCookie, value, extra,
                     secure ? "; Secure" : "");
}

}  // namespace

Access::Access(AccessOptions options)
    : opts_(std::move(options)), sessions_(opts_.sessionIdle), limit_(opts_.maxFailures, opts_.failureWindow) {
  // Without a password there are no sessions to expire, so the thread is never started.
  if (!opts_.passwordHash.empty()) expiry_ = std::jthread([this](std::stop_token stop) { expireSessions(stop); });
}

void Access::expireSessions(std::stop_token stop) {
  // The lock is held except during the waits, which release it; no login can slip in between
  // reading opened_ and starting to wait.
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    sessions_.DropExpired(Clock::now());
    // A new session expires after every other one, so only the first one wakes this early.
    const auto opened = opened_;
    // Comparing counts filters out spurious wakeups. A requested stop also ends both waits, so
    // destroying the thread does not hang until the next expiry.
    auto newSession = [&] { return opened_ != opened; };
    if (auto next = sessions_.NextExpiry()) {
      sessionOpened_.wait_until(lock, stop, *next, newSession);
    } else {
      sessionOpened_.wait(lock, stop, newSession);
    }
  }
}

bool Access::openRoute(std::optional<std::string_view> route) const {
  return route && std::find(opts_.openRoutes.begin(), opts_.openRoutes.end(), *route) != opts_.openRoutes.end();
}

std::string Access::ClientAddress(const httplib::Request& req) {
  return web::ClientAddress(req.remote_addr, req.get_header_value("X-Forwarded-For"));
}

bool Access::Admits(std::optional<std::string_view> route, const httplib::Request& req) {
  if (opts_.passwordHash.empty() || openRoute(route)) return true;
  auto presented = sessionCookies(req);
  if (presented.empty()) return false;
  auto now = Clock::now();
  std::lock_guard lock(mu_);
  // A request may carry several cookies of this name, so one stale value must not hide a live one;
  // the search ends at the first live session.
  return std::any_of(presented.begin(), presented.end(), [&](std::string_view t) { return sessions_.Use(t, now); });
}

Access::LoginResult Access::Login(const httplib::Request& req, httplib::Response& res, std::string_view password) {
  const std::string client = GuessingNetwork(ClientAddress(req));
  // Held until the function returns, so the limit check, the password check and the counting of a
  // failure form one step. Otherwise parallel guesses could all pass the limit before the first
  // failure was counted.
  std::lock_guard verifying(verifyMu_);
  {
    // Released again before the slow password check, so Admits and the other users of mu_ do not
    // wait for it.
    std::lock_guard lock(mu_);
    if (auto wait = limit_.Wait(client, Clock::now()); wait.count() > 0) return {LoginResult::Kind::Limited, wait};
  }
  bool right = util::VerifyPassword(opts_.passwordHash, password);
  std::string token;
  {
    std::lock_guard lock(mu_);
    if (!right) {
      limit_.Failed(client, Clock::now());
      return {LoginResult::Kind::Wrong};
    }
    limit_.Succeeded(client);
    token = sessions_.Open(Clock::now());
    ++opened_;
  }
  // Notified after mu_ is released, so the woken thread does not run straight into a held lock.
  sessionOpened_.notify_all();
  res.set_header("Set-Cookie", cookie(token, overTls(req), ""));
  return {LoginResult::Kind::Ok};
}

std::optional<std::stop_token> Access::SessionEnd(std::optional<std::string_view> route, const httplib::Request& req) {
  if (opts_.passwordHash.empty()) return std::nullopt;
  {
    std::lock_guard lock(mu_);
    for (auto token : sessionCookies(req)) {
      if (auto end = sessions_.Ends(token)) return end;
    }
  }
  if (openRoute(route)) return std::nullopt;
  // The token shares the stop state, so it still reports the stop after this source is destroyed.
  std::stop_source gone;
  gone.request_stop();
  return gone.get_token();
}

void Access::Logout(const httplib::Request& req, httplib::Response& res) {
  {
    std::lock_guard lock(mu_);
    // Closes every session presented, not just the first, so none of the cookies sent stays
    // usable.
    for (auto token : sessionCookies(req)) sessions_.Close(token);
  }
  res.set_header("Set-Cookie", cookie("", overTls(req), "; Max-Age=0"));
}

}  // namespace web
