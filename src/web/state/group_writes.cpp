/*
 * Keeps, per pair, a count of running writes and the time the last one ended; guards update both,
 * and covers compares an event's receive time with them.
 */
#include "web/state/group_writes.h"

namespace web {

groupWrites::guard::guard(groupWrites& writes, int unit, int group) : writes_(writes), unit_(unit), group_(group) {
  writes_.begin(unit_, group_);
}

groupWrites::guard::~guard() { writes_.end(unit_, group_); }

bool groupWrites::valid(int unit, int group) { return unit >= 0 && unit < kUnits && group >= 0 && group < kGroups; }

void groupWrites::begin(int unit, int group) {
  if (!valid(unit, group)) return;
  std::lock_guard lock(mu_);
  // A count, not a flag: with two overlapping guards on a pair, the first to go leaves it at 1,
  // still covered.
  ++pairs_[unit][group].running;
}

void groupWrites::end(int unit, int group) {
  if (!valid(unit, group)) return;
  std::lock_guard lock(mu_);
  auto& p = pairs_[unit][group];
  --p.running;
  p.lastEnd = clock::now();
}

bool groupWrites::covers(int unit, int group, clock::time_point received) const {
  if (!valid(unit, group)) return false;
  std::lock_guard lock(mu_);
  const auto& p = pairs_[unit][group];
  return p.running > 0 || received <= p.lastEnd;
}

}  // namespace web
