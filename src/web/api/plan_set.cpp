// POST /api/plan: the plan replaced whole; the placements of the planned
// lamps that remain stay, those in the body are not taken.
#include "store/plan.h"
#include "web/api/answers.h"
#include "web/api/handlers.h"
#include "web/http/respond.h"

namespace web {

void hPlanSet(Services& s, httplib::Response& w, const Request& r) {
  auto body = parseBody(r);
  store::Plan plan;
  util::Status read = body ? store::ReadPlan(body->is_null() ? nlohmann::json::object() : *body, plan)
                           : util::Status(util::Fail(body.error()));
  if (!read) {
    fail(w, 400, "план не принят: {}", read.error().Message());
    return;
  }
  saved(s, w, s.store.SetPlan(s.link.Addr(), std::move(plan)));
}

}  // namespace web
