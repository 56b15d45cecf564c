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

bool overTls(const httplib::Request& req) {
  if (!fromLocalProxy(req)) return false;
  std::string proto = req.get_header_value("X-Forwarded-Proto");
  std::transform(proto.begin(), proto.end(), proto.begin(), [](unsigned char c) { return std::tolower(c); });
  return util::TrimSpace(proto) == "https";
}

// The values of every rux_session cookie the request carries.
std::vector<std::string_view> sessionCookies(const httplib::Request& req) {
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

std::string cookie(std::string_view value, bool secure, std::string_view extra) {
  return fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict{}{}", Access::kCookie, value, extra,
                     secure ? "; Secure" : "");
}

}  // namespace

Access::Access(AccessOptions options)
    : opts_(std::move(options)), sessions_(opts_.sessionIdle), limit_(opts_.maxFailures, opts_.failureWindow) {}

std::string Access::ClientAddress(const httplib::Request& req) {
  return web::ClientAddress(req.remote_addr, req.get_header_value("X-Forwarded-For"));
}

bool Access::Admits(std::optional<std::string_view> route, const httplib::Request& req) {
  if (opts_.passwordHash.empty()) return true;
  if (route && std::find(opts_.openRoutes.begin(), opts_.openRoutes.end(), *route) != opts_.openRoutes.end()) {
    return true;
  }
  auto presented = sessionCookies(req);
  if (presented.empty()) return false;
  auto now = clock::now();
  std::lock_guard lock(mu_);
  return std::any_of(presented.begin(), presented.end(), [&](std::string_view t) { return sessions_.Use(t, now); });
}

Access::LoginResult Access::Login(const httplib::Request& req, httplib::Response& res, std::string_view password) {
  const std::string client = GuessingNetwork(ClientAddress(req));
  std::lock_guard verifying(verifyMu_);
  {
    std::lock_guard lock(mu_);
    if (auto wait = limit_.Wait(client, clock::now()); wait.count() > 0) return {LoginResult::Kind::Limited, wait};
  }
  bool right = util::VerifyPassword(opts_.passwordHash, password);
  std::string token;
  {
    std::lock_guard lock(mu_);
    if (!right) {
      limit_.Failed(client, clock::now());
      return {LoginResult::Kind::Wrong};
    }
    limit_.Succeeded(client);
    token = sessions_.Open(clock::now());
  }
  res.set_header("Set-Cookie", cookie(token, overTls(req), ""));
  return {LoginResult::Kind::Ok};
}

void Access::Logout(const httplib::Request& req, httplib::Response& res) {
  {
    std::lock_guard lock(mu_);
    for (auto token : sessionCookies(req)) sessions_.Close(token);
  }
  res.set_header("Set-Cookie", cookie("", overTls(req), "; Max-Age=0"));
}

}  // namespace web
