#include "web/state/walk_desk.h"

namespace web {

void walkDesk::open(int unit) {
  std::lock_guard lock(mu_);
  unit_ = unit;
  answer_.reset();
}

void walkDesk::close() {
  std::lock_guard lock(mu_);
  unit_.reset();
  answer_.reset();
}

bool walkDesk::waitsFor(int unit) const {
  std::lock_guard lock(mu_);
  return unit_ == unit && !answer_;
}

bool walkDesk::answer(int unit, WalkAnswer a) {
  {
    std::lock_guard lock(mu_);
    if (unit_ != unit || answer_) return false;
    answer_ = std::move(a);
  }
  cv_.notify_all();
  return true;
}

std::optional<WalkAnswer> walkDesk::wait(std::chrono::milliseconds timeout, std::stop_token ends) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, ends, timeout, [&] { return answer_.has_value(); });
  auto taken = std::move(answer_);
  answer_.reset();
  // Taken once: the unit waits no more for another answer.
  if (taken) unit_.reset();
  return taken;
}

}  // namespace web
