// The naming walk: the units that answered blink one after another until
// the installer names each (the answer saves the name), skips it, says it
// cannot be seen, or, while a snapshot before a re-addressing waits, picks
// the old lamp it is: that lamp is placed on it as the remap places one.
#include <fmt/format.h>

#include <memory>
#include <variant>
#include <vector>

#include "web/jobs/blink_walk.h"
#include "web/jobs/job_list.h"
#include "web/jobs/place_lamp.h"
#include "web/state/unit_numbers.h"

namespace web {
namespace {

// The naming walk's tally; used only on the job's task.
class WalkRun {
 public:
  WalkRun(JobTools tools, std::string key, std::vector<int> units, bool darkOthers)
      : tools_(tools), key_(key), blinks_(std::move(tools), std::move(key), kWalkJob, std::move(units), darkOthers) {}

  StepEnd visit(int unit, std::stop_token ends) {
    auto turn = blinks_.turn(unit, ends);
    if (auto* end = std::get_if<StepEnd>(&turn)) return *end;
    const PromptAnswer& answer = std::get<PromptAnswer>(turn);
    switch (answer.action) {
      case PromptAnswer::Action::Name:
      case PromptAnswer::Action::Place: ++named_; return StepEnd::ok();
      case PromptAnswer::Action::Hidden:
        hidden_.push_back(unit);
        tools_.link.Info(fmt::format("Светильник {}: при обходе не виден", unit + 1));
        return StepEnd::failed();
      case PromptAnswer::Action::Pick: return place(unit, answer.pick, ends);
      default: ++skipped_; return StepEnd::uncounted();
    }
  }

  // A snapshot the walk did not use up keeps no choices.
  std::string restore(std::stop_token ends) {
    tools_.store.SetSnapshotChoice(key_, -1, -1);
    return blinks_.restore(ends);
  }

  std::string summary() const {
    std::string text = fmt::format("Названо: {}, пропущено: {}", named_, skipped_);
    if (placed_ > 0) text += fmt::format(", из снимка до переадресации: {}", placed_);
    // The numbers are the lamps', not a count: the noun says so.
    if (!hidden_.empty()) {
      text +=
          fmt::format(", не видно: {} {}", hidden_.size() == 1 ? "светильник" : "светильники", unitNumbers(hidden_));
    }
    if (auto notes = blinks_.notes(); !notes.empty()) text += "; " + notes;
    return text;
  }

 private:
  // The route filed the pick in the stored snapshot as it took the answer.
  StepEnd place(int unit, int old, std::stop_token ends) {
    const auto snapshot = tools_.store.ReaddressSnapshot(key_);
    if (!snapshot || !snapshot->Lamps.contains(std::to_string(old))) {
      tools_.link.Info(fmt::format("Светильник {}: снимка до переадресации уже нет — не размещён", unit + 1));
      return StepEnd::uncounted();
    }
    const store::SnapshotLamp& was = snapshot->Lamps.at(std::to_string(old));
    LampPlacement placement = placeLamp(tools_, key_, unit, old, was, ends);
    if (!placement.placed) {
      tools_.link.Error(
          fmt::format("Светильник {}: «{}» (был {}) не размещён — {}", unit + 1, was.Name, old + 1, placement.error));
      return placement.end;
    }
    ++placed_;
    tools_.link.Info(fmt::format("Светильник {}: размещён как «{}» (был {})", unit + 1, was.Name, old + 1));
    tools_.facts.addToBaseline(key_, {unit});
    (void)moveSwitches(tools_, key_, {{old, unit}}, ends);
    return placement.end;
  }

  const JobTools tools_;
  const std::string key_;
  BlinkWalk blinks_;
  int named_ = 0;
  int skipped_ = 0;
  int placed_ = 0;
  std::vector<int> hidden_;
};

}  // namespace

util::Status walkNames(const JobTools& tools, bool darkOthers) {
  const std::string key = tools.link.Addr();
  std::vector<int> units = tools.facts.presentUnits(key);
  if (units.empty())
    return util::Fail("на шине не нашлось ни одного светильника — пересчитайте светильники в шапке страницы");
  auto run = std::make_shared<WalkRun>(tools, key, units, darkOthers);
  JobPlan plan;
  plan.link = key;
  plan.kind = kWalkJob;
  plan.metered = false;
  plan.title = fmt::format("Обход и имена, светильников: {}", units.size());
  plan.startLog = fmt::format("Обход светильников для имён: {} шт.{}", units.size(),
                              darkOthers ? ", остальные погашены на время обхода" : "");
  for (int unit : units) {
    plan.steps.push_back({fmt::format("Светильник {} мигает", unit + 1),
                          [run, unit](std::stop_token ends) { return run->visit(unit, ends); }});
  }
  plan.cancelText = [run](int) { return "Обход отменён. " + run->summary(); };
  plan.end = [run](const JobState&) { return JobEnd{run->summary(), "Обход завершён. " + run->summary(), {}}; };
  plan.restore = [run](std::stop_token ends) { return run->restore(ends); };
  // A lamp placed from the snapshot took its groups.
  plan.save = true;
  return runJob(tools, std::move(plan));
}

}  // namespace web
