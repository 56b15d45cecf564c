// The naming walk: the units that answered blink one after another until
// the installer names each (the answer saves the name), skips it or says it
// cannot be seen.
#include <fmt/format.h>

#include <memory>
#include <variant>
#include <vector>

#include "web/jobs/blink_walk.h"
#include "web/jobs/job_list.h"
#include "web/jobs/unit_numbers.h"

namespace web {
namespace {

// The naming walk's tally; used only on the job's task.
class walkRun {
 public:
  walkRun(JobTools tools, std::string key, std::vector<int> units, bool darkOthers)
      : link_(tools.link), blinks_(std::move(tools), std::move(key), kWalkJob, std::move(units), darkOthers) {}

  StepEnd visit(int unit, std::stop_token ends) {
    auto turn = blinks_.turn(unit, ends);
    if (auto* end = std::get_if<StepEnd>(&turn)) return *end;
    switch (std::get<PromptAnswer>(turn).action) {
      case PromptAnswer::Action::Name:
        ++named_;
        return StepEnd::Ok();
      case PromptAnswer::Action::Hidden:
        hidden_.push_back(unit);
        link_.Info(fmt::format("Светильник {}: при обходе не виден", unit + 1));
        return StepEnd::Failed();
      default:
        ++skipped_;
        return StepEnd::Uncounted();
    }
  }

  std::string restore(std::stop_token ends) { return blinks_.restore(ends); }

  std::string summary() const {
    std::string text = fmt::format("Названо: {}, пропущено: {}", named_, skipped_);
    if (!hidden_.empty()) text += fmt::format(", не видно: {}", unitNumbers(hidden_));
    return text;
  }

 private:
  sqi::Client& link_;
  blinkWalk blinks_;
  int named_ = 0;
  int skipped_ = 0;
  std::vector<int> hidden_;
};

}  // namespace

util::Status walkNames(const JobTools& tools, bool darkOthers) {
  const std::string key = tools.link.Addr();
  std::vector<int> units = tools.facts.presentUnits(key);
  if (units.empty()) return util::Fail("на шине не нашлось ни одного светильника — пересчитайте светильники в шапке страницы");
  auto run = std::make_shared<walkRun>(tools, key, units, darkOthers);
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
  return runJob(tools, std::move(plan));
}

}  // namespace web
