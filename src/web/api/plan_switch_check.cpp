// POST /api/plan/check: the switch checklist over the plan's switches only.
#include <vector>

#include "web/api/answers.h"
#include "web/api/handlers.h"
#include "web/http/respond.h"
#include "web/jobs/job_list.h"

namespace web {

void hPlanSwitchCheck(Services& s, httplib::Response& w, const Request&) {
  if (!requireConn(s, w)) return;
  std::vector<int> inputs;
  for (const auto& sw : s.store.Plan(s.link.Addr()).Switches) inputs.push_back(sw.Input);
  if (inputs.empty()) {
    fail(w, 409, "в плане нет выключателей");
    return;
  }
  answerJobStart(w, checkSwitches(s.jobs, inputs));
}

}  // namespace web
