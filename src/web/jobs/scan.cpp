// The group scan job: each unit's membership mask, confirmed by repeated
// reads, into the model and the stored records.
#include <fmt/format.h>

#include <algorithm>

#include "sqi/errors.h"
#include "web/jobs/job_list.h"
#include "web/jobs/runner.h"

namespace web {
namespace {

// Sorts one unit's read into a step result: a dead bus or a moved link stops the job, other errors
// fail just this step.
StepEnd scanUnit(const JobTools& tools, const std::string& key, int unit) {
  auto read = tools.reads.readUnitGroupsOnce(key, unit);
  if (read) {
    // A mask that came back unconfirmed still ends as ok, so such a unit adds to both the answered
    // and the unstable figures of the closing text.
    if (!*read) tools.live.jobSlot().markUnstable();
    return StepEnd::ok();
  }
  if (sqi::IsNoAnswer(read.error())) return StepEnd::failed();
  if (sqi::IsBusDown(read.error())) return StepEnd::stop(busDownText());
  if (sqi::IsLinkMoved(read.error())) return StepEnd::stop(kLinkLost);
  // Errors that pass the three tests above are noted against the unit; a silent unit leaves no
  // such note.
  tools.facts.recordGroupsUnread(unit, read.error().Message());
  return StepEnd::failedCheckLink();
}

}  // namespace

util::Status scanGroups(const JobTools& tools, int first, int last) {
  // Both ends are 0-based and inclusive: -3 and 4 become 0 and 4, five steps titled 1…5, while -5
  // and -1 become 0 and -1 and are refused below.
  first = std::max(first, 0);
  last = std::min(last, kUnits - 1);
  if (last < first) return util::Fail("пустой диапазон светильников");
  const std::string key = tools.link.Addr();
  JobPlan plan;
  plan.link = key;
  plan.kind = "scan";
  plan.title = fmt::format("Чтение групп: светильники {}…{}", first + 1, last + 1);
  plan.startLog = fmt::format("Чтение конфигурации групп: светильники {}…{} (каждый до подтверждения значения)",
                              first + 1, last + 1);
  for (int unit = first; unit <= last; ++unit) {
    plan.steps.push_back({fmt::format("Опрашиваем светильник {}", unit + 1),
                          [tools, key, unit](std::stop_token) { return scanUnit(tools, key, unit); }});
  }
  // The step index counts from the range's start: with first 4, step 2 names lamp 7.
  plan.cancelText = [first](int step) { return fmt::format("Отменено на светильнике {}", first + step + 1); };
  plan.cancelLog = "Чтение групп отменено";
  plan.end = [](const JobState& record) {
    return JobEnd{"",
                  fmt::format("Чтение групп завершено: ответили {} из {} светильников, неустойчивых {}", record.Ok,
                              record.Total, record.Unstable),
                  {}};
  };
  plan.save = true;
  return runJob(tools, std::move(plan));
}

}  // namespace web
