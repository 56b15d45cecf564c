// One run at a time of a costly call: a caller that comes while a run is
// under way waits for it and shares its result instead of starting another,
// so that many callers at once cost one run's work and memory.
//
// Thread-safety: Run may be called from any thread. The lock is never held
// while the call runs or while a caller waits for it.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace util {

template <class T>
class SingleFlight {
 public:
  // Runs fn on the calling thread when no run is under way, else waits for
  // the one that is; every caller of one run gets the same result (or its
  // exception). fn is not kept past the call.
  std::shared_ptr<const T> Run(const std::function<T()>& fn) {
    std::promise<std::shared_ptr<const T>> done;
    {
      std::unique_lock lock(mu_);
      if (running_.valid()) {
        auto joined = running_;
        lock.unlock();
        return joined.get();
      }
      running_ = done.get_future().share();
    }
    // Free again before the result is told, so that a caller who comes
    // after this run ended starts a fresh one.
    auto release = [this] {
      std::lock_guard lock(mu_);
      running_ = {};
    };
    try {
      auto result = std::make_shared<const T>(fn());
      release();
      done.set_value(result);
      return result;
    } catch (...) {
      release();
      done.set_exception(std::current_exception());
      throw;
    }
  }

 private:
  std::mutex mu_;
  // Guarded by mu_: valid while a run is under way.
  std::shared_future<std::shared_ptr<const T>> running_;
};

}  // namespace util
