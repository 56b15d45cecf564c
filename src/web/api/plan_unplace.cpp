// POST /api/plan/unplace {lamp}: the planned lamp is placed nowhere; the
// unit it was on keeps its name.
#include "web/api/answers.h"
#include "web/api/handlers.h"
#include "web/api/request_bodies.h"
#include "web/http/respond.h"

namespace web {

void hPlanUnplace(Services& s, httplib::Response& w, const Request& r) {
  planUnplaceBody body;
  if (!readBody(w, r, body)) return;
  std::string key = s.link.Addr();
  if (!s.store.Plan(key).Placements.contains(body.lamp)) {
    fail(w, 409, "светильник плана {} не размещён", util::Quote(body.lamp));
    return;
  }
  saved(s, w, s.store.UnplacePlanLamp(key, body.lamp));
}

}  // namespace web
