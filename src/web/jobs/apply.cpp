// The matrix apply job: a list of group membership changes, each verified
// by a read-back.
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "sqi/errors.h"
#include "web/jobs/job_list.h"
#include "web/jobs/runner.h"

namespace web {
namespace {

// Keeps the last change of each unit/group pair, where it stands, and says
// how many earlier ones it dropped: a job then never holds more changes
// than there are pairs.
int collapseRepeats(std::vector<MatrixChange>& changes) {
  std::set<std::pair<int, int>> seen;
  std::vector<MatrixChange> kept;
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    if (seen.insert({it->Unit, it->Group}).second) kept.push_back(*it);
  }
  std::reverse(kept.begin(), kept.end());
  const auto dropped = static_cast<int>(changes.size() - kept.size());
  changes = std::move(kept);
  return dropped;
}

StepEnd applyChange(const JobTools& tools, const std::string& key, const MatrixChange& change) {
  UnitReads::Verified v = tools.reads.writeGroupVerified(key, change.Unit, change.Group, change.Member);
  if (v.confirmed) {
    if (v.attempts > 1) tools.live.jobSlot().markRetried();
    return StepEnd::Ok();
  }
  if (v.error && sqi::IsLinkMoved(*v.error)) return StepEnd::Stop(kLinkLost);
  const std::string text = v.error ? v.error->Message() : kGroupNotTaken;
  tools.facts.recordUnitError(change.Unit, text);
  tools.link.Info(fmt::format("Светильник {}, группа {}: {}", change.Unit + 1, change.Group + 1, text));
  return StepEnd::FailedCheckLink();
}

}  // namespace

util::Status applyMatrix(const JobTools& tools, std::vector<MatrixChange> changes) {
  if (changes.empty()) return util::Fail("нечего применять");
  const int collapsed = collapseRepeats(changes);
  const std::string key = tools.link.Addr();
  const int total = static_cast<int>(changes.size());
  JobPlan plan;
  plan.link = key;
  plan.kind = "apply";
  plan.title = fmt::format("Запись групп: {} изменений", total);
  plan.startLog = fmt::format("Применяем изменения групп: {} шт.", total);
  if (collapsed > 0) plan.startLog += fmt::format(" (повторов пар светильник/группа убрано: {})", collapsed);
  for (const auto& c : changes) {
    plan.steps.push_back(
        {fmt::format("Светильник {}, группа {} — {}", c.Unit + 1, c.Group + 1, c.Member ? "добавляем" : "убираем"),
         [tools, key, c](std::stop_token) { return applyChange(tools, key, c); }});
  }
  plan.pause = tools.options.applyPause;
  plan.cancelText = [total](int step) { return fmt::format("Отменено, применено {} из {}", step, total); };
  plan.end = [](const JobState& record) {
    return JobEnd{"", fmt::format("Изменения групп применены: успешно {}, с ошибкой {}", record.Ok, record.Failed), {}};
  };
  plan.save = true;
  return runJob(tools, std::move(plan));
}

}  // namespace web
