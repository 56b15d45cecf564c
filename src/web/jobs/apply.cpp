// The matrix apply job: a list of group membership changes, each verified
// by a read-back.
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "web/jobs/change_step.h"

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
  std::vector<int> units;
  for (const auto& c : changes) units.push_back(c.Unit);
  plan.end = [tools, key, units](const JobState& record) {
    // Only a matrix the units all took is as built.
    if (record.Failed == 0) tools.facts.keepInBaseline(key, units);
    return JobEnd{"", fmt::format("Изменения групп применены: успешно {}, с ошибкой {}", record.Ok, record.Failed), {}};
  };
  plan.save = true;
  return runJob(tools, std::move(plan));
}

}  // namespace web
