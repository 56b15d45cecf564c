/*
 * Counts the running writes of each unit and group pair and keeps the time the latest one ended,
 * from which covers judges an event.
 */
#include "web/state/group_writes.h"

namespace web {

GroupWrites::Guard::Guard(GroupWrites& writes, int unit, int group) : writes_(writes), unit_(unit), group_(group) {
  writes_.begin(unit_, group_);
}

GroupWrites::Guard::~Guard() { writes_.end(unit_, group_); }

bool GroupWrites::valid(int unit, int group) { return unit >= 0 && unit < kUnits && group >= 0 && group < kGroups; }

void GroupWrites::begin(int unit, int group) {
  if (!valid(unit, group)) return;
  std::lock_guard lock(mu_);
  // A count, not a flag: when two writes of one pair overlap, the first to end leaves 1 and the
  // pair stays covered.
  ++pairs_[unit][group].running;
}

void GroupWrites::end(int unit, int group) {
  if (!valid(unit, group)) return;
  std::lock_guard lock(mu_);
  auto& p = pairs_[unit][group];
  --p.running;
  p.lastEnd = Clock::now();
}

bool GroupWrites::covers(int unit, int group, Clock::time_point received) const {
  if (!valid(unit, group)) return false;
  std::lock_guard lock(mu_);
  const auto& p = pairs_[unit][group];
  return p.running > 0 || received <= p.lastEnd;
}

}  // namespace web
