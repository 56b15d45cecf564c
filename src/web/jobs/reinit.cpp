// Re-addressing of the whole DALI bus: one long controller request that
// erases the group membership stored in the units, behind a typed word.
#include <fmt/format.h>

#include "web/jobs/job_list.h"
#include "web/jobs/runner.h"

namespace web {

util::Status reinitBus(const JobTools& tools) {
  const std::string key = tools.link.Addr();
  JobPlan plan;
  plan.kind = "reinit";
  plan.title = "Переадресация шины DALI";
  plan.startLog = "ЗАПУЩЕНА переадресация шины (0x74 SET): группы в светильниках будут стёрты";
  plan.steps.push_back({"Идёт адресация, до нескольких минут…", [tools](std::stop_token) {
                          auto done = tools.link.DaliReinit();
                          // One long request, not a step that counts.
                          if (done) return StepEnd::Uncounted();
                          tools.live.toast("error", "Переадресация не удалась: " + done.error().Message());
                          return StepEnd::Stop(done.error().Message());
                        }});
  // The controller cannot be stopped half-way through; only the process stop ends the wait.
  plan.watchCancel = false;
  plan.end = [tools, key](const JobState&) {
    return JobEnd{"Шина переадресована. Членство в группах стёрто — раздайте группы заново.", "", [tools, key] {
                    tools.live.toast("warn", "Шина переадресована. Группы в светильниках стёрты — раздайте заново.");
                    // The units forgot their groups and may have new addresses: what was read is void.
                    tools.facts.forgetGroups(key);
                    tools.probeBus(true);
                  }};
  };
  plan.save = true;
  return runJob(tools, std::move(plan));
}

}  // namespace web
