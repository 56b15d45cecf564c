/*
 * Hands entries to a single task: add tells its caller when to start one, and next retires it when
 * nothing waits.
 */
#include "web/state/identify_queue.h"

#include <algorithm>
#include <utility>

namespace web {

bool IdentifyQueue::add(Entry e) {
  std::lock_guard lock(mu_);
  if (blinking_ == e || std::find(waiting_.begin(), waiting_.end(), e) != waiting_.end()) return false;
  waiting_.push_back(std::move(e));
  return !std::exchange(working_, true);
}

std::optional<IdentifyQueue::Entry> IdentifyQueue::next() {
  std::lock_guard lock(mu_);
  blinking_.reset();
  if (waiting_.empty()) {
    // Cleared under the lock that add takes, so an entry added afterwards starts a new task.
    working_ = false;
    return std::nullopt;
  }
  blinking_ = std::move(waiting_.front());
  waiting_.pop_front();
  return blinking_;
}

}  // namespace web
