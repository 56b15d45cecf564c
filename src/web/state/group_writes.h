// The verified group writes under way, per (unit, group) pair. A controller
// may report its own group writes as events, also those a unit ignored, so
// an event for a pair that a verified write is making, or that came in
// before such a write ended, says nothing the write's read-back does not
// know better.
//
// Thread-safety: every operation takes mu_ for its whole run and calls
// nothing else while holding it.
#pragma once

#include <array>
#include <chrono>
#include <mutex>

#include "web/state/model.h"

namespace web {

class GroupWrites {
 public:
  using Clock = std::chrono::steady_clock;

  // Marks the pair as being written until the returned guard goes.
  class Guard {
   public:
    Guard(GroupWrites& writes, int unit, int group);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    GroupWrites& writes_;
    const int unit_;
    const int group_;
  };

  // True when a write of the pair runs now or ended after the event was
  // received; pairs outside the ranges are never covered.
  bool covers(int unit, int group, Clock::time_point received) const;

 private:
  struct Pair {
    int running = 0;
    Clock::time_point lastEnd{};
  };
  static bool valid(int unit, int group);
  void begin(int unit, int group);
  void end(int unit, int group);

  mutable std::mutex mu_;
  std::array<std::array<Pair, kGroups>, kUnits> pairs_{};  // guarded by mu_
};

}  // namespace web
