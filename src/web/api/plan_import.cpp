// POST /api/plan/import?format=csv|json: the file's bytes as the body; the
// answer is the plan read and what was read and refused, line by line.
// Nothing is kept: the page shows the preview and keeps it by POST /api/plan.
#include "store/plan.h"
#include "util/json.h"
#include "web/api/handlers.h"
#include "web/http/respond.h"

namespace web {

void hPlanImport(Services& s, httplib::Response& w, const Request& r) {
  std::string format = r.http.get_param_value("format");
  store::PlanImport read;
  if (format == "csv") {
    read = store::DecodePlanCsv(r.http.body, s.store.Plan(s.link.Addr()));
  } else if (format == "json") {
    read = store::DecodePlanJson(r.http.body);
  } else {
    fail(w, 400, "неизвестный формат файла плана: {}", util::Quote(format));
    return;
  }
  util::JsonWriter out(false, 4096);
  out.BeginObject().Key("plan");
  store::WritePlan(out, read.Plan, false);
  out.Key("lines").BeginArray();
  for (const auto& line : read.Lines) {
    out.BeginObject().Key("line").Int(line.Line).Key("ok").Bool(line.Ok).Key("text").String(line.Text).EndObject();
  }
  out.EndArray().EndObject();
  writeJSON(w, r, out.Take());
}

}  // namespace web
