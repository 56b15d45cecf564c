// The all-units job: every unit switched on at one level, or off, one unit
// after another.
#include <fmt/format.h>

#include "web/jobs/job_list.h"
#include "web/jobs/runner.h"

namespace web {
namespace {

// The job record and the state go out after units 1, 9, 17, ...
constexpr int kAllPushEvery = 8;

}  // namespace

util::Status allUnits(const JobTools& tools, bool on, int level) {
  // The model records the level the link sends, never one a lamp cannot have.
  const int sent = on ? sqi::clampLevel(level > 0 ? level : sqi::kMaxLevel) : 0;
  JobPlan plan;
  plan.kind = "bulk";
  plan.title = on ? "Включаем все светильники" : "Гасим все светильники";
  for (int unit = 0; unit < kUnits; ++unit) {
    plan.steps.push_back({fmt::format("Светильник {}", unit + 1), [tools, unit, sent](std::stop_token) {
                            if (!tools.commands.dimUnit(unit, sent)) return StepEnd::failedCheckLink();
                            return StepEnd::ok();
                          }});
  }
  plan.progressAfter = true;
  plan.pushAfter = [](int step) { return step % kAllPushEvery == 0; };
  plan.dirtyAfter = plan.pushAfter;
  plan.cancelText = [](int) { return std::string("Отменено"); };
  plan.end = [](const JobState&) { return JobEnd{"Готово", "", {}}; };
  return runJob(tools, std::move(plan));
}

}  // namespace web
