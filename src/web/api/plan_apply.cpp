// POST /api/plan/apply: starts the job that makes the bus what the plan says.
#include "web/api/answers.h"
#include "web/api/handlers.h"
#include "web/http/respond.h"
#include "web/jobs/job_list.h"

namespace web {

void hPlanApply(Services& s, httplib::Response& w, const Request&) {
  if (!requireConn(s, w)) return;
  answerJobStart(w, applyPlan(s.jobs));
}

}  // namespace web
