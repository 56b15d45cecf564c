// Making a unit blink so that it can be found in the ceiling; the blinks of
// units asked for meanwhile follow one after another.
#include <fmt/format.h>

#include "sqi/errors.h"
#include "web/core/core.h"

namespace web {
namespace {

constexpr int kIdentifyBlinks = 3;

}  // namespace

void Core::identifyUnit(int unit) {
  if (identifying_.add({unit, cli_->Addr()})) {
    tasks_.Spawn("identify", [this](std::stop_token stop) { blinkQueued(stop); });
  }
}

void Core::blinkQueued(std::stop_token stop) {
  while (!stop.stop_requested()) {
    auto next = identifying_.next();
    if (!next) return;
    identify(stop, next->unit, next->addr);
  }
}

// The blinks are best effort: a command that fails shows in the traffic
// log, and the sequence goes on so that the lamp ends at its old level.
void Core::identify(std::stop_token stop, int unit, const std::string& addr) {
  auto pin = cli_->PinTo(addr);
  auto before = cli_->UnitLevel(unit);
  if (!before && sqi::IsLinkMoved(before.error())) return;
  int level = before ? *before : 0;
  cli_->Info(fmt::format("Мигаем светильником {} для опознания", unit + 1));
  for (int i = 0; i < kIdentifyBlinks; ++i) {
    (void)cli_->SetUnitLevel(unit, sqi::kMaxLevel);
    if (!util::SleepFor(opts_.identifyBlink, stop)) return;
    (void)cli_->SetUnitLevel(unit, 0);
    if (!util::SleepFor(opts_.identifyBlink, stop)) return;
  }
  auto restored = cli_->SetUnitLevel(unit, level);
  // The model is another controller's by now.
  if (!restored && sqi::IsLinkMoved(restored.error())) return;
  model_.setUnitLevel(unit, level);
  live_.markDirty();
}

}  // namespace web
