// POST /api/plan/place {lamp, unit, move}: the planned lamp is on the unit,
// which takes its planned name at once.
#include "sqi/protocol.h"
#include "web/api/answers.h"
#include "web/api/handlers.h"
#include "web/api/request_bodies.h"
#include "web/http/respond.h"

namespace web {

void hPlanPlace(Services& s, httplib::Response& w, const Request& r) {
  planPlaceBody body;
  if (!readBody(w, r, body)) return;
  if (body.unit < 0 || body.unit >= sqi::kUnits) {
    fail(w, 400, "адрес вне 1…{}", sqi::kUnits);
    return;
  }
  if (filePlanPlacement(s, w, body.lamp, body.unit, body.move)) writeOk(w);
}

}  // namespace web
