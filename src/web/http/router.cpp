/*
 * Finds the route for a request and runs its handler, or answers 403, 404 or 405 itself. Handle
 * splits patterns into segments once; Match and Serve both map HEAD to GET and search through
 * find, so the gate is asked about the same route that is then served. Serve refuses cross-site
 * changes first, then looks up the route, ties the connection to the session's end and calls the
 * handler.
 */
#include "web/http/router.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "util/net_addr.h"
#include "web/http/access.h"
#include "web/http/respond.h"

namespace web {
namespace {

// "/a/b" gives "a" and "b", "/" gives one empty segment, and "/a/" gives "a" and an empty one, so
// a trailing slash makes a different path. The pieces are views into path, which must outlive
// them.
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Host and port of an HTTP authority ("host", "host:port", "[v6]",
// "[v6]:port"), the host in lower case; nullopt when malformed.
std::optional<util::HostPort> authorityOf(std::string_view authority, int defaultPort) {
  // The port is completed before parsing: "[::1]" with default 80 becomes "[::1]:80", while
  // "a:8080" stays as it is.
  std::string withPort(authority);
  // An authority may leave the port out, after a bracketed host too.
  if (authority.find(':') == std::string_view::npos || authority.ends_with(']')) {
    // Appended in two steps: GCC 12 at -O3 warns falsely about ":" + string.
    withPort += ':';
    withPort += std::to_string(defaultPort);
  }
  auto hp = util::ParseHostPort(withPort);
  if (!hp || hp->host.empty()) return std::nullopt;
  return util::HostPort{lower(hp->host), hp->port};
}

// HEAD is served by the GET routes.
std::string_view routeMethod(std::string_view method) { return method == "HEAD" ? std::string_view("GET") : method; }

}  // namespace

bool StateChanging(std::string_view method) { return method != "GET" && method != "HEAD" && method != "OPTIONS"; }

bool CrossSite(const httplib::Request& req) {
  if (req.has_header("Sec-Fetch-Site")) {
    auto site = req.get_header_value("Sec-Fetch-Site");
    // "same-site", a page on a sibling subdomain, counts as foreign too; "none" means the user
    // started the request, for example by typing the address.
    return site != "same-origin" && site != "none";
  }
  // Without either header nothing marks the request as coming from a page, so it passes.
  if (!req.has_header("Origin")) return false;
  std::string originHeader = req.get_header_value("Origin");
  std::string_view origin = originHeader;
  int defaultPort = 0;
  if (origin.starts_with("http://")) {
    defaultPort = 80;
    origin.remove_prefix(7);
  } else if (origin.starts_with("https://")) {
    defaultPort = 443;
    origin.remove_prefix(8);
  } else {
    return true;  // "null" and other opaque origins
  }
  auto from = authorityOf(origin, defaultPort);
  // The service speaks plain HTTP, so a Host without a port means port 80.
  auto to = authorityOf(req.get_header_value("Host"), 80);
  return !from || !to || *from != *to;
}

void Router::Handle(std::string_view pattern, Handler handler) {
  auto space = pattern.find(' ');
  Route r;
  r.pattern = std::string(pattern);
  r.method = std::string(pattern.substr(0, space));
  std::string_view path = pattern.substr(space + 1);
  r.catchAll = path == "/";
  for (auto seg : splitPath(path)) {
    if (seg == "{n}") ++r.wildcards;
    r.segments.emplace_back(seg);
  }
  r.handler = std::move(handler);
  // Growing the vector may move the routes and leave earlier views of their patterns and methods
  // dangling, so routes must not be added while such views are in use.
  routes_.push_back(std::move(r));
}

const Router::Route* Router::find(std::string_view method, std::string_view path, std::string_view& value,
                                  std::vector<std::string_view>& allowed) const {
  auto segments = splitPath(path);
  const Route* best = nullptr;
  for (const auto& r : routes_) {
    std::string_view wildcard;
    // The catch-all skips the segment comparison and so fits any path.
    if (!r.catchAll) {
      if (r.segments.size() != segments.size()) continue;
      bool match = true;
      for (std::size_t i = 0; i < segments.size() && match; ++i) {
        if (r.segments[i] == "{n}") {
          // With several {n} in a pattern, the text of the last one is kept.
          wildcard = segments[i];
        } else {
          match = r.segments[i] == segments[i];
        }
      }
      if (!match) continue;
    }
    // The path fits but the method does not. A "GET /" route lands here for any POST, so an
    // unknown path then gets 405 instead of 404.
    if (r.method != method) {
      allowed.push_back(r.method);
      continue;
    }
    // A specific route beats the catch-all, and fewer wildcards beat more: "/a/b" wins over
    // "/a/{n}". On a tie the route added first stays.
    bool better =
        !best || (best->catchAll && !r.catchAll) || (!best->catchAll && !r.catchAll && r.wildcards < best->wildcards);
    if (better) {
      best = &r;
      // Set only together with best, so the wildcard text of a losing route never reaches the
      // handler.
      value = wildcard;
    }
  }
  return best;
}

std::optional<std::string_view> Router::Match(std::string_view method, std::string_view path) const {
  std::string_view value;
  std::vector<std::string_view> allowed;
  const Route* r = find(routeMethod(method), path, value, allowed);
  if (r == nullptr) return std::nullopt;
  return r->pattern;
}

bool Router::ServesEveryPath(std::optional<std::string_view> pattern) const {
  return pattern && std::any_of(routes_.begin(), routes_.end(),
                                [&](const auto& r) { return r.catchAll && r.pattern == *pattern; });
}

bool Router::Admits(const httplib::Request& req) const {
  return !access_ || access_->Admits(Match(req.method, req.path), req);
}

void Router::Serve(const httplib::Request& req, httplib::Response& res, Connection& conn) const {
  std::string_view method = routeMethod(req.method);
  if (StateChanging(method) && CrossSite(req)) {
    WriteError(res, 403, "запрос с чужой страницы отклонён");
    return;
  }
  std::string_view value;
  std::vector<std::string_view> allowed;
  const Route* best = find(method, req.path, value, allowed);
  if (best) {
    // Must come before the handler, which may keep streaming and has to see the session end while
    // it runs.
    if (auto end = access_ ? access_->SessionEnd(best->pattern, req) : std::nullopt) conn.EndWith(*end);
    best->handler(res, Request{req, value, conn});
    return;
  }
  if (!allowed.empty()) {
    // Several routes may list the same method, and unique drops only neighbours, so the sort comes
    // first. GET and POST give "GET, HEAD, POST".
    std::sort(allowed.begin(), allowed.end());
    allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
    std::string allow;
    for (auto m : allowed) {
      if (!allow.empty()) allow += ", ";
      allow += m;
      if (m == "GET") allow += ", HEAD";
    }
    res.status = 405;
    res.set_header("Allow", allow);
    res.set_content("Method Not Allowed\n", "text/plain; charset=utf-8");
    return;
  }
  res.status = 404;
  res.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

}  // namespace web
