// The state refresh job: what the controller last commanded and what the
// units and groups report on the bus, for the whole installation, into the
// live model. It only reads; the settings are not touched.
#include <fmt/format.h>

#include <memory>

#include "sqi/errors.h"
#include "web/core/core.h"
#include "web/jobs/job_list.h"
#include "web/jobs/runner.h"

namespace web {
namespace {

// The job record goes out after every this many units, and after every
// group; the state after every this many units.
constexpr int kRefreshPushEvery = 4;

StepEnd refreshUnit(Core& core, int unit, int& silent) {
  if (!core.readCommanded(unit) && !core.link().Status().Connected) return StepEnd::Stop(kLinkLost);
  switch (core.readBack(unit).kind) {
    case Core::RealRead::Answered:
      return StepEnd::Ok();
    case Core::RealRead::Silent:
      ++silent;
      return StepEnd::Failed();
    case Core::RealRead::Failed:
      break;
  }
  return StepEnd::FailedCheckLink();
}

void refreshGroup(Core& core, int group) {
  // The controller's own record; a failed read leaves the model as it was.
  if (auto level = core.link().GroupLevel(group)) core.liveModel().setGroupLevel(group, *level);
  if (auto on = core.link().GroupEna(group)) core.liveModel().setGroupPower(group, *on);
  auto level = core.link().GroupRealLevel(group);
  auto on = core.link().GroupRealOn(group);
  // Another controller's group is not this one's to mark.
  if ((level.error && sqi::IsLinkMoved(*level.error)) || (on.error && sqi::IsLinkMoved(*on.error))) return;
  if (!level.error && !on.error) {
    core.liveModel().setGroupReal(group, level.value, on.value, false, false);
  } else if (level.mixed || on.mixed) {
    core.liveModel().setGroupReal(group, 0, false, true, false);
  } else {
    core.liveModel().setGroupReal(group, 0, false, false, true);
  }
}

}  // namespace

util::Status refreshStates(Core& core) {
  // Counted on the job's task only.
  auto silent = std::make_shared<int>(0);
  JobPlan plan;
  plan.kind = "refresh";
  plan.title = "Чтение состояния светильников и групп";
  for (int unit = 0; unit < kUnits; ++unit) {
    plan.steps.push_back(
        {fmt::format("Светильник {}", unit + 1), [&core, unit, silent] { return refreshUnit(core, unit, *silent); }});
  }
  for (int group = 0; group < kGroups; ++group) {
    plan.steps.push_back({fmt::format("Группа {}", group + 1), [&core, group] {
                            refreshGroup(core, group);
                            return StepEnd::Uncounted();
                          }});
  }
  plan.progressAfter = true;
  plan.pushAfter = [](int step) { return step >= kUnits || (step + 1) % kRefreshPushEvery == 0; };
  // What the groups read reaches the page with the job's end.
  plan.dirtyAfter = [](int step) { return step < kUnits && (step + 1) % kRefreshPushEvery == 0; };
  plan.cancelText = [](int) { return std::string("Отменено"); };
  plan.end = [silent](const JobState&) {
    return JobEnd{*silent > 0 ? fmt::format("не ответили на опрос по шине: {}", *silent) : "",
                  fmt::format("Состояние прочитано, не ответили по шине: {} светильников", *silent), {}};
  };
  return runJob(core, std::move(plan));
}

}  // namespace web
