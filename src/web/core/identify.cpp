// Making a unit blink so that it can be found in the ceiling; the blinks of
// units asked for meanwhile follow one after another.
#include <fmt/format.h>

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
// log, and the sequence goes on. The lamp's found state is kept in the file
// first and put back at the end, also when the service stops meanwhile; a
// lamp the lost link kept from it goes back with the next connection.
void Core::identify(std::stop_token stop, int unit, const std::string& addr) {
  auto pin = cli_->PinTo(addr);
  // A lamp that could not be asked still blinks, and ends dark.
  store::FoundLamp dark;
  dark.OnKnown = false;
  putBacks_.keep(addr, {{unit, putBacks_.readFound(unit).value_or(dark)}});
  cli_->Info(fmt::format("Мигаем светильником {} для опознания", unit + 1));
  for (int i = 0; i < kIdentifyBlinks && !stop.stop_requested(); ++i) {
    (void)cli_->SetUnitLevel(unit, sqi::kMaxLevel);
    if (!util::SleepFor(opts_.identifyBlink, stop)) break;
    (void)cli_->SetUnitLevel(unit, 0);
    if (!util::SleepFor(opts_.identifyBlink, stop)) break;
  }
  (void)putBacks_.putBack(addr, unit);
  putBacks_.release(addr, {unit});
  live_.markDirty();
}

}  // namespace web
