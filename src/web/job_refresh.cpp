// The state refresh job: what the controller last commanded and what the
// units and groups report on the bus, for the whole installation, into the
// live model. It only reads; the settings are not touched.
#include <fmt/format.h>

#include <memory>

#include "sqi/errors.h"
#include "web/http/respond.h"
#include "web/server.h"

namespace web {
namespace {

// The job record goes out after every this many units, and after every
// group; the state after every this many units.
constexpr int kRefreshPushEvery = 4;

}  // namespace

void Server::hRefresh(httplib::Response& w, const Request&) {
  if (!requireConn(w)) return;
  answerJobStart(w, refreshStates());
}

util::Status Server::refreshStates() {
  // Counted on the job's task only.
  auto silent = std::make_shared<int>(0);
  JobPlan plan;
  plan.kind = "refresh";
  plan.title = "Чтение состояния светильников и групп";
  for (int unit = 0; unit < kUnits; ++unit) {
    plan.steps.push_back(
        {fmt::format("Светильник {}", unit + 1), [this, unit, silent] { return refreshUnit(unit, *silent); }});
  }
  for (int group = 0; group < kGroups; ++group) {
    plan.steps.push_back({fmt::format("Группа {}", group + 1), [this, group] {
                            refreshGroup(group);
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
  return runJob(std::move(plan));
}

StepEnd Server::refreshUnit(int unit, int& silent) {
  if (!readCommanded(unit) && !cli_->Status().Connected) return StepEnd::Stop(kLinkLost);
  switch (readBack(unit).kind) {
    case RealRead::Answered:
      return StepEnd::Ok();
    case RealRead::Silent:
      ++silent;
      return StepEnd::Failed();
    case RealRead::Failed:
      break;
  }
  return StepEnd::FailedCheckLink();
}

void Server::refreshGroup(int group) {
  // The controller's own record; a failed read leaves the model as it was.
  if (auto level = cli_->GroupLevel(group)) model_.setGroupLevel(group, *level);
  if (auto on = cli_->GroupEna(group)) model_.setGroupPower(group, *on);
  auto level = cli_->GroupRealLevel(group);
  auto on = cli_->GroupRealOn(group);
  // Another controller's group is not this one's to mark.
  if ((level.error && sqi::IsLinkMoved(*level.error)) || (on.error && sqi::IsLinkMoved(*on.error))) return;
  if (!level.error && !on.error) {
    model_.setGroupReal(group, level.value, on.value, false, false);
  } else if (level.mixed || on.mixed) {
    model_.setGroupReal(group, 0, false, true, false);
  } else {
    model_.setGroupReal(group, 0, false, false, true);
  }
}

}  // namespace web
