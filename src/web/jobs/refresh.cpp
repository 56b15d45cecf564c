// The state refresh job: what the controller last commanded and what the
// units and groups report on the bus, for the whole installation, into the
// live model. It only reads; the settings are not touched.
#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "web/jobs/job_list.h"
#include "web/jobs/runner.h"

namespace web {
namespace {

// The bus queries of a unit's step (commanded level and on state, then the
// level and on state it reports) and of a group's (what it reports; the
// controller answers its commanded level from memory).
constexpr int kUnitQueries = 4;
constexpr int kGroupQueries = 2;
// A query nothing answers takes its own time: the pace of the steps of each kind.
constexpr const char* kAnswers = "answers";
constexpr const char* kSilent = "silent";

// The job record goes out after every this many units, and after every
// group; the state after every this many units.
constexpr int kRefreshPushEvery = 4;

StepEnd refreshUnit(const JobTools& tools, int unit, int& silent) {
  if (!tools.reads.readCommanded(unit).level && !tools.link.Status().Connected) return StepEnd::stop(kLinkLost);
  switch (tools.reads.readBack(unit).kind) {
    case UnitReads::RealRead::Answered: return StepEnd::ok();
    case UnitReads::RealRead::Silent: ++silent; return StepEnd::failed();
    case UnitReads::RealRead::Failed: break;
  }
  return StepEnd::failedCheckLink();
}

}  // namespace

util::Status refreshStates(const JobTools& tools) {
  // Counted on the job's task only.
  auto silent = std::make_shared<int>(0);
  const auto known = tools.facts.knownUnits(tools.link.Addr());
  auto groupAnswers = [&](int group) {
    return std::ranges::any_of(
        known, [&](const UnitState& u) { return u.Present && u.GroupsKnown && (u.Groups >> group & 1); });
  };
  JobPlan plan;
  plan.kind = "refresh";
  plan.title = "Чтение состояния светильников и групп";
  for (int unit = 0; unit < kUnits; ++unit) {
    plan.steps.push_back({fmt::format("Светильник {}", unit + 1),
                          [tools, unit, silent](std::stop_token) { return refreshUnit(tools, unit, *silent); },
                          kUnitQueries, known[static_cast<std::size_t>(unit)].Present ? kAnswers : kSilent});
  }
  for (int group = 0; group < kGroups; ++group) {
    plan.steps.push_back({fmt::format("Группа {}", group + 1),
                          [tools, group](std::stop_token) {
                            tools.reads.readGroupState(group);
                            return StepEnd::uncounted();
                          },
                          kGroupQueries, groupAnswers(group) ? kAnswers : kSilent});
  }
  plan.progressAfter = true;
  plan.pushAfter = [](int step) { return step >= kUnits || (step + 1) % kRefreshPushEvery == 0; };
  // What the groups read reaches the page with the job's end.
  plan.dirtyAfter = [](int step) { return step < kUnits && (step + 1) % kRefreshPushEvery == 0; };
  plan.cancelText = [](int) { return std::string("Отменено"); };
  plan.end = [silent](const JobState&) {
    return JobEnd{*silent > 0 ? fmt::format("не ответили на опрос по шине: {}", *silent) : "",
                  fmt::format("Состояние прочитано, не ответили по шине: {} светильников", *silent),
                  {}};
  };
  return runJob(tools, std::move(plan));
}

}  // namespace web
