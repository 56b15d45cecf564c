#include "discover/scan_slot.h"

#include <exception>

namespace discover {

std::shared_ptr<const ScanSlot::Outcome> ScanSlot::Run(const std::function<Outcome()>& scan) {
  std::promise<std::shared_ptr<const Outcome>> done;
  {
    std::unique_lock lock(mu_);
    if (running_.valid()) {
      auto joined = running_;
      lock.unlock();
      return joined.get();
    }
    running_ = done.get_future().share();
  }
  // The slot is free again before the outcome is told, so a caller that
  // comes after this scan ended starts a fresh one.
  auto release = [this] {
    std::lock_guard lock(mu_);
    running_ = {};
  };
  try {
    auto outcome = std::make_shared<const Outcome>(scan());
    release();
    done.set_value(outcome);
    return outcome;
  } catch (...) {
    release();
    done.set_exception(std::current_exception());
    throw;
  }
}

}  // namespace discover
