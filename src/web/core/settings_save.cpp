// Saving the settings file. A save that fails (a full disk, a read-only
// folder) is told where people look: the traffic log, a toast and the state
// document; the changes stay in memory and the save is tried again with the
// next change and every saveRetry.
#include <fmt/format.h>

#include "util/task_group.h"
#include "web/core/core.h"

namespace web {

bool Core::saveSettings() { return noteSave(st_->Save()); }

bool Core::noteSave(const util::Status& saved) {
  bool hadError = false;
  {
    std::lock_guard lock(saveMu_);
    hadError = !saveError_.empty();
    saveError_ = saved ? "" : saved.error().Message();
  }
  if (saved) {
    if (hadError) {
      cli_->Info("Настройки сохранены");
      markDirty();
    }
    return true;
  }
  const std::string& reason = saved.error().Message();
  cli_->Error(fmt::format("Не удалось сохранить настройки: {}", reason));
  toast("error",
        fmt::format("Настройки не сохранены: {}. Изменения пока только в памяти, сохранение будет повторено.", reason));
  markDirty();
  return false;
}

std::string Core::saveError() const {
  std::lock_guard lock(saveMu_);
  return saveError_;
}

void Core::retrySaves(std::stop_token stop) {
  while (util::SleepFor(opts_.saveRetry, stop)) {
    if (!saveError().empty()) saveSettings();
  }
}

}  // namespace web
