// One unit's group membership: read it now, or change one group with a
// verified write; and the whole known membership taken as the baseline.
#include <nlohmann/json.hpp>

#include "sqi/errors.h"
#include "util/json.h"
#include "web/api/answers.h"
#include "web/api/handlers.h"
#include "web/api/request_bodies.h"
#include "web/core/membership.h"
#include "web/http/respond.h"

namespace web {

// The groups read are not sent back: success answers a bare ok, and the value only tells success
// from failure.
void hUnitRead(Services& s, httplib::Response& w, const Request& r) {
  auto n = target(s, w, r, kUnits, true);
  if (!n) return;
  auto groups = s.membership.readUnit(*n);
  if (groups) {
    WriteOk(w);
    return;
  }
  // Silence from the unit gets a text naming it, counted from one: index 0 is reported as 1. Other
  // errors keep their own message, also under 502.
  if (sqi::IsNoAnswer(groups.error())) {
    fail(w, 502, "светильник {} не ответил на запрос групп", *n + 1);
    return;
  }
  fail(w, 502, "{}", groups.error().Message());
}

void hUnitGroup(Services& s, httplib::Response& w, const Request& r) {
  auto n = target(s, w, r, kUnits, true);
  GroupBody body;
  // A failed target stops here before ReadBody runs, so one request never gets two answers.
  if (!n || !ReadBody(w, r, body)) return;
  // The body counts groups from 0, the refusal text from 1.
  if (body.group < 0 || body.group >= kGroups) {
    fail(w, 400, "номер группы вне диапазона 1..{}", kGroups);
    return;
  }
  auto v = s.membership.writeGroup(s.link.Addr(), *n, body.group, body.member, Membership::Follow::Now);
  if (v.error) {
    fail(w, 502, "{}", v.error->Message());
    return;
  }
  // Here ok means only that no error came back; whether the write was confirmed is told by
  // verified.
  writeJSON(w, util::EncodeJson(nlohmann::json{{"attempts", v.attempts}, {"ok", true}, {"verified", v.confirmed}}));
}

void hBaseline(Services& s, httplib::Response& w, const Request&) {
  auto units = s.membership.takeBaseline();
  if (!units) {
    fail(w, 409, "{}", units.error().Message());
    return;
  }
  writeJSON(w, util::EncodeJson(nlohmann::json{{"ok", true}, {"units", *units}}));
}

}  // namespace web
