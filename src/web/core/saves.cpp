/*
 * Writes and reloads the settings file and reports the outcome. Saves end in noteSave, which keeps
 * the latest failure in error_; retryEvery saves again only while that text is not empty, so a
 * success ends the retries.
 */
#include "web/core/saves.h"

#include <fmt/format.h>

#include "util/task_group.h"

namespace web {

bool Saves::saveSettings() { return noteSave(st_.Save()); }

bool Saves::noteSave(const util::Status& saved) {
  bool hadError = false;
  {
    // The old error is read and replaced under one lock, so when two saves succeed together after
    // a failure, only one announces the recovery.
    std::lock_guard lock(mu_);
    hadError = !error_.empty();
    error_ = saved ? "" : saved.error().Message();
  }
  if (saved) {
    noteOutsideChange();
    if (hadError) {
      link_.Info("Настройки сохранены");
      live_.markDirty();
    }
    return true;
  }
  const std::string& reason = saved.error().Message();
  link_.Error(fmt::format("Не удалось сохранить настройки: {}", reason));
  live_.toast(
      "error",
      fmt::format("Настройки не сохранены: {}. Изменения пока только в памяти, сохранение будет повторено.", reason));
  live_.markDirty();
  return false;
}

void Saves::noteOutsideChange() {
  if (!st_.TakeOutsideChange()) return;
  link_.Info(fmt::format("Файл настроек {} изменён вне службы: его изменения приняты", st_.Path()));
  live_.markDirty();
}

bool Saves::reloadSettings() {
  // A reload leaves error_ alone, whatever its result, so a failed save still waiting for its
  // retry is not forgotten.
  if (auto reloaded = st_.Reload(); !reloaded) {
    const std::string& reason = reloaded.error().Message();
    link_.Error(fmt::format("Не удалось перечитать настройки: {}", reason));
    live_.toast("error", fmt::format("Настройки не перечитаны: {}", reason));
    return false;
  }
  if (st_.TakeOutsideChange()) {
    link_.Info(fmt::format("Настройки перечитаны из {}", st_.Path()));
    live_.markDirty();
  } else {
    link_.Info(fmt::format("Настройки перечитаны: {} не менялся", st_.Path()));
  }
  return true;
}

std::string Saves::saveError() const {
  std::lock_guard lock(mu_);
  return error_;
}

void Saves::retryEvery(std::chrono::milliseconds period, std::stop_token stop) {
  while (util::SleepFor(period, stop)) {
    if (!saveError().empty()) saveSettings();
  }
}

}  // namespace web
