// The HTTP router of the web service: method-qualified path patterns with a
// one-segment wildcard {n}; the most specific match wins ("/" matches every
// path last). A path that some route of another method matches is refused
// with 405; a state-changing request that a browser marks as coming from
// another site is refused with 403 before any route runs. With a password,
// the router carries the access gate that every request passes first.
//
// Thread-safety: routes and the gate are added before serving starts;
// Serve, Match and Admits only read.
#pragma once

#include <httplib.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace web {

class Access;

// What a handler may ask of the connection its request came on.
class Connection {
 public:
  virtual ~Connection() = default;
  // Raised when the server stops; a long-running answer ends then.
  virtual std::stop_token Done() const = 0;
  // Sends what was written so far; false once the client has gone.
  virtual bool Flush() = 0;
  // The request being served takes a gzip-encoded answer.
  virtual bool AcceptsGzip() const { return false; }
  // Done is raised also when end is (the request's session ended); the
  // connection closes after this request.
  virtual void EndWith(std::stop_token end) { (void)end; }
};

// One request as handlers see it.
struct Request {
  const httplib::Request& http;
  std::string_view pathValue;  // text of the {n} segment; empty without one
  Connection& conn;
};

using Handler = std::function<void(httplib::Response& w, const Request& r)>;

// True when a browser says the request comes from another site's page.
bool CrossSite(const httplib::Request& req);
// Every method but GET, HEAD and OPTIONS.
bool StateChanging(std::string_view method);

class Router {
 public:
  // pattern "METHOD /path/{n}/more"; "GET /" also serves HEAD and every
  // GET path that no other route takes.
  void Handle(std::string_view pattern, Handler handler);
  void Serve(const httplib::Request& req, httplib::Response& res, Connection& conn) const;
  // The pattern of the route that would serve method and path, as Handle took it.
  std::optional<std::string_view> Match(std::string_view method, std::string_view path) const;
  // True when pattern, as Match gives it, is a catch-all "/" route.
  bool ServesEveryPath(std::optional<std::string_view> pattern) const;

  // Every request must pass access before it is served; the router keeps it alive.
  void Guard(std::shared_ptr<Access> access) { access_ = std::move(access); }
  // True without a gate or when the gate lets the request through.
  bool Admits(const httplib::Request& req) const;

 private:
  struct Route {
    std::string pattern;
    std::string method;
    std::vector<std::string> segments;  // "{n}" is the wildcard
    bool catchAll = false;              // the pattern "/"
    int wildcards = 0;
    Handler handler;
  };

  // The route for the request's method and path, with the text of its {n}
  // segment; none, with the methods that some route takes for the path.
  const Route* find(std::string_view method, std::string_view path, std::string_view& value,
                    std::vector<std::string_view>& allowed) const;

  std::vector<Route> routes_;
  std::shared_ptr<Access> access_;
};

}  // namespace web
