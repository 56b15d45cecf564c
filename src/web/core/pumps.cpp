// The stream pumps: link log entries become "log" messages, and a dirty
// state becomes one "state" message per period.
#include "util/task_group.h"
#include "web/core/core.h"

namespace web {

void Core::pumpLog(std::stop_token stop, std::shared_ptr<sqi::LogQueue> queue, sqi::CancelFunc cancel) {
  while (auto entry = queue->Receive(stop)) {
    live_.streams().send("log", sqi::EncodeLogEntry(*entry));
    if (entry->Kind == "info" || entry->Kind == "error") live_.markDirty();
  }
  cancel();
}

void Core::pumpState(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now() + opts_.statePeriod;
  while (util::SleepUntil(next, stop)) {
    next += opts_.statePeriod;
    if (auto now = Clock::now(); next < now) next = now + opts_.statePeriod;  // after a stall, no burst
    // Nobody listens: a new stream starts with a full state of its own.
    if (live_.takeDirty() && live_.openStreams() > 0) publisher_.pushState();
  }
}

}  // namespace web
