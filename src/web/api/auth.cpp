// POST /api/login and POST /api/logout, and the gate in front of every
// other route while a password is set.
#include "web/api/request_bodies.h"
#include "web/api/routes.h"
#include "web/http/respond.h"

namespace web {
namespace {

// The page with its files, and the way in and out.
const std::vector<std::string> kOpenRoutes = {"GET /", "POST /api/login", "POST /api/logout"};

void hLogin(Access& access, const std::function<void(const std::string&)>& log, httplib::Response& w,
            const Request& r) {
  LoginBody body;
  if (!ReadBody(w, r, body)) return;
  auto result = access.Login(r.http, w, body.password);
  switch (result.kind) {
    case Access::LoginResult::Kind::Ok: WriteOk(w); return;
    case Access::LoginResult::Kind::Limited:
      w.set_header("Retry-After", std::to_string(result.retryAfter.count()));
      fail(w, 429, "слишком много неудачных попыток входа, повторите через {} с", result.retryAfter.count());
      return;
    case Access::LoginResult::Kind::Wrong:
      log(fmt::format("неудачная попытка входа с адреса {}", Access::ClientAddress(r.http)));
      fail(w, 401, "неверный пароль");
      return;
  }
}

}  // namespace

void addAuthRoutes(Router& mux, AccessOptions options, std::function<void(const std::string& line)> log) {
  options.openRoutes = kOpenRoutes;
  auto access = std::make_shared<Access>(std::move(options));
  mux.Handle("POST /api/login",
             [access, log = std::move(log)](httplib::Response& w, const Request& r) { hLogin(*access, log, w, r); });
  mux.Handle("POST /api/logout", [access](httplib::Response& w, const Request& r) {
    access->Logout(r.http, w);
    WriteOk(w);
  });
  mux.Guard(access);
}

}  // namespace web
