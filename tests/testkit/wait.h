// Polling helpers for tests: wait for a condition with a deadline instead
// of sleeping for a fixed time.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testkit {

// Polls cond every 5 ms until it holds or the deadline passes; returns its last value.
inline bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (true) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace testkit
