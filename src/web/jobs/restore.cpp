// The return of one unit to the baseline: its membership is read first, so
// only the groups that differ are written, each verified by a read-back.
#include <fmt/format.h>

#include "sqi/errors.h"
#include "web/jobs/change_step.h"

namespace web {
namespace {

// Opens the restore job, and a failed read ends it before a group is written. A read that comes
// back false still counts as a success: the job record is marked unstable and the group steps
// follow.
StepEnd readCurrent(const JobTools& tools, const std::string& key, int unit) {
  auto read = tools.reads.readUnitGroupsOnce(key, unit);
  if (read) {
    if (!*read) tools.live.jobSlot().markUnstable();
    return StepEnd::uncounted();
  }
  if (sqi::IsNoAnswer(read.error())) return StepEnd::stop(fmt::format("светильник {} не отвечает", unit + 1));
  // Tested before the error is recorded, so a link that now points elsewhere leaves no unread mark
  // on this unit.
  if (sqi::IsLinkMoved(read.error())) return StepEnd::stop(kLinkLost);
  tools.facts.recordGroupsUnread(unit, read.error().Message());
  return StepEnd::stop(read.error().Message());
}

}  // namespace

util::Status restoreBaseline(const JobTools& tools, int unit) {
  if (unit < 0 || unit >= kUnits) return util::Fail("номер светильника вне диапазона");
  const std::string key = tools.link.Addr();
  // A copy taken at the start, indexed only after the range check above. The steps keep its
  // baseline even if the stored one changes while the job runs.
  const UnitState known = tools.facts.knownUnits(key)[unit];
  if (!known.InBaseline) return util::Fail(fmt::format("светильника {} нет в схеме сдачи", unit + 1));
  JobPlan plan;
  plan.link = key;
  plan.kind = "restore";
  plan.title = fmt::format("Светильник {}: группы по схеме сдачи", unit + 1);
  plan.startLog = fmt::format("Возвращаем группы светильника {} по схеме сдачи", unit + 1);
  plan.steps.push_back({fmt::format("Читаем группы светильника {}", unit + 1),
                        [tools, key, unit](std::stop_token) { return readCurrent(tools, key, unit); }});
  for (int group = 0; group < kGroups; ++group) {
    // A clear bit gets a step too, asking for non-membership. BaselineGroups 5 (binary 101) gives
    // member true for groups 0 and 2, shown as 1 and 3, and false for the rest.
    const bool member = (known.BaselineGroups >> group & 1) != 0;
    plan.steps.push_back({fmt::format("Группа {}", group + 1), [tools, key, unit, group, member](std::stop_token) {
                            return applyIfDiffers(tools, key, {unit, group, member});
                          }});
  }
  plan.pause = tools.options.applyPause;
  plan.cancelText = [unit](int) { return fmt::format("Отменено: группы светильника {} возвращены не все", unit + 1); };
  // The opening read is uncounted, so Ok and Failed come from the group steps alone. One failure
  // is enough for the first text.
  plan.end = [unit](const JobState& record) {
    if (record.Failed > 0) {
      return JobEnd{"", fmt::format("Светильник {}: изменений групп не принято: {}", unit + 1, record.Failed), {}};
    }
    return JobEnd{
        "", fmt::format("Светильник {}: группы как в схеме сдачи, записано изменений: {}", unit + 1, record.Ok), {}};
  };
  plan.save = true;
  return runJob(tools, std::move(plan));
}

}  // namespace web
