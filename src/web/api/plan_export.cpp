// GET /api/plan/export?format=csv|json: the plan as a file to save; the
// project file holds no placements, since they belong to one bus.
#include "store/plan.h"
#include "web/api/handlers.h"
#include "web/http/respond.h"

namespace web {

void hPlanExport(Services& s, httplib::Response& w, const Request& r) {
  std::string format = r.http.get_param_value("format");
  store::Plan plan = s.store.Plan(s.link.Addr());
  if (format == "csv") {
    w.set_content(store::EncodePlanCsv(plan), "text/csv; charset=utf-8");
  } else if (format == "json") {
    w.set_content(store::EncodePlan(plan, false) + "\n", kJsonType);
  } else {
    fail(w, 400, "неизвестный формат файла плана: {}", util::Quote(format));
    return;
  }
  w.set_header("Content-Disposition", fmt::format("attachment; filename=\"plan.{}\"", format));
}

}  // namespace web
