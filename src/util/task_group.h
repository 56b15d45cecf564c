// Background tasks owned by one object, and the stop-aware sleep they use.
// Each task runs on a std::jthread with a stop token; the owner's destructor
// (or StopAndJoin) asks them all to stop and joins them. Finished tasks are
// joined as new ones start, so a long-lived owner does not pile them up.
// Stray exceptions are caught and reported on standard error.
//
// Thread-safety: Spawn and StopAndJoin may be called from any thread; mu_
// is never held while a task is joined.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace util {

// Sleeps until the moment unless stop is requested first; false when stopped.
bool SleepUntil(std::chrono::steady_clock::time_point until, std::stop_token stop);
// Sleeps for d unless stop is requested first; false when stopped.
bool SleepFor(std::chrono::nanoseconds d, std::stop_token stop);

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { StopAndJoin(); }

  // Starts body on a task of its own; once stopped it does nothing and
  // returns false. The name appears in the report of a stray exception.
  bool Spawn(std::string name, std::function<void(std::stop_token)> body);
  // Asks every task to stop and waits for all of them.
  void StopAndJoin();

 private:
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  std::mutex mu_;
  std::vector<Task> tasks_;  // guarded by mu_
  bool stopped_ = false;     // guarded by mu_
};

}  // namespace util
