/*
 * Runs callables on threads of their own and ends them together, with a sleep that a stop request
 * cuts short. Spawn and StopAndJoin share the task list and the stopped flag under one mutex, and
 * both move threads out of the list before joining them unlocked. A join lasts until the body
 * returns, so a long-running body has to watch its token, for instance through SleepFor.
 */
#include "util/task_group.h"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <exception>

namespace util {

bool SleepUntil(std::chrono::steady_clock::time_point until, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate is always false, so spurious wakeups resume the wait and only the deadline or a
  // stop request ends it.
  cv.wait_until(lock, stop, until, [] { return false; });
  return !stop.stop_requested();
}

bool SleepFor(std::chrono::nanoseconds d, std::stop_token stop) {
  return SleepUntil(std::chrono::steady_clock::now() + d, std::move(stop));
}

bool TaskGroup::Spawn(std::string name, std::function<void(std::stop_token)> body) {
  std::vector<Task> finished;  // declared first: joined after the lock is released
  std::lock_guard lock(mu_);
  if (stopped_) return false;
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    // The flag is set at the very end of the thread's function, so joining a task found here
    // hardly waits.
    if (it->done->load()) {
      finished.push_back(std::move(*it));
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  tasks_.push_back(Task{std::jthread([name = std::move(name), body = std::move(body), done](std::stop_token stop) {
                          try {
                            body(stop);
                          } catch (const std::exception& e) {
                            fmt::print(stderr, "задача {}: необработанное исключение: {}\n", name, e.what());
                          } catch (...) {
                            fmt::print(stderr, "задача {}: необработанное исключение\n", name);
                          }
                          done->store(true);
                        }),
                        done});
  return true;
}

void TaskGroup::StopAndJoin() {
  std::vector<Task> all;
  {
    std::lock_guard lock(mu_);
    // Set under the same lock as the swap, so no Spawn can slip in a task that this call would
    // miss.
    stopped_ = true;
    all.swap(tasks_);
  }
  // Every task is told to stop before the first join, so they wind down side by side; clear alone
  // would stop and await them one by one.
  for (auto& t : all) t.thread.request_stop();
  all.clear();  // joins
}

}  // namespace util
