/*
 * Holds one guarded record of units, groups, inputs and the bus, and settles which source may
 * overwrite which field. Public operations take the lock, drop an index out of range, and leave
 * shared work to the Locked helpers, which take no lock because std::shared_mutex must not be
 * locked twice by one thread. Power and level setters stamp the time of the service's own action,
 * and the apply...Event methods compare their read time with that stamp. Changes to membership or
 * presence end in a recount, so group member counts follow the unit masks. Readers get copies, or
 * run under the shared lock.
 */
#include "web/state/model.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "sqi/errors.h"

namespace web {
namespace {

// Indexes are zero-based, and these checks stand between a caller's number and the fixed arrays:
// kUnits itself is already out of range.
bool validUnit(int unit) { return unit >= 0 && unit < kUnits; }
bool validGroup(int group) { return group >= 0 && group < kGroups; }
bool validInput(int port) { return port >= 0 && port < kInputs; }

}  // namespace

// Channels are zero-based in the protocol but shown from one, so kObjGroup with channel 2 reads
// "группа DALI № 3". Other object kinds get their protocol name without a channel.
std::string describeTarget(int object, int channel) {
  switch (object) {
    case sqi::kObjTriac: return fmt::format("диммер, канал {}", channel + 1);
    case sqi::kObjPwm: return fmt::format("ШИМ, канал {}", channel + 1);
    case sqi::kObjUnit: return fmt::format("светильник DALI № {}", channel + 1);
    case sqi::kObjGroup: return fmt::format("группа DALI № {}", channel + 1);
    default: return sqi::CtrlObjName(static_cast<std::uint8_t>(object));
  }
}

// The order decides: silence is tested before groups, so a silent unit whose old mask also differs
// is reported as Silent. A unit not yet scanned is not called silent, and an unread mask is not
// compared, since its default 0 would look like a unit in no group.
Drift driftOf(const UnitState& u) {
  if (!u.InBaseline) return Drift::None;
  if (u.Scanned && !u.Present) return Drift::Silent;
  if (u.GroupsKnown && u.Groups != u.BaselineGroups) return Drift::Groups;
  return Drift::None;
}

void recount(const std::array<UnitState, kUnits>& units, std::array<GroupState, kGroups>& groups) {
  for (int g = 0; g < kGroups; ++g) {
    int members = 0;
    for (const auto& u : units) {
      // Bit g of the mask stands for group g: a mask of 0b101 counts towards groups 0 and 2. Units
      // with unread groups add nothing, so the count is a lower bound until every mask is known.
      if (u.GroupsKnown && (u.Groups >> g & 1)) ++members;
    }
    groups[g].Members = members;
  }
}

model::model() { resetLocked(); }

// Expects mu_ to be held, except in the constructor, where no other thread can see the object yet.
// Index, Port, Num and Reserved are filled in again because the default records would all claim
// position 0.
void model::resetLocked() {
  for (int i = 0; i < kUnits; ++i) {
    data_.units[i] = UnitState{};
    data_.units[i].Index = i;
  }
  for (int i = 0; i < kGroups; ++i) {
    data_.groups[i] = GroupState{};
    data_.groups[i].Index = i;
  }
  for (int i = 0; i < kInputs; ++i) {
    auto& s = data_.switches[i];
    s = SwitchState{};
    s.Port = i;
    s.Num = i + 1;
    s.Reserved = i == kDaliInput;
  }
  data_.bus = BusState{};
  data_.verify = VerifyState{};
}

void model::recountLocked() { recount(data_.units, data_.groups); }

void model::reset() {
  std::unique_lock lock(mu_);
  resetLocked();
}

void model::unitPowerLocked(int unit, bool on) {
  auto& u = data_.units[unit];
  // Level stays as it was, so after switching off the record still holds the last level set.
  u.On = on;
  u.StateKnown = true;
}

void model::unitLevelLocked(int unit, int level) {
  auto& u = data_.units[unit];
  u.Level = level;
  // The level decides the power state: 0 means off, anything above means on.
  u.On = level > 0;
  u.StateKnown = true;
}

void model::groupPowerLocked(int group, bool on) {
  auto& g = data_.groups[group];
  g.On = on;
  g.StateKnown = true;
}

void model::groupLevelLocked(int group, int level) {
  auto& g = data_.groups[group];
  g.Level = level;
  g.On = level > 0;
  g.StateKnown = true;
}

void model::setUnitPower(int unit, bool on, Clock::time_point at) {
  std::unique_lock lock(mu_);
  if (!validUnit(unit)) return;
  // The stamp can only move forward. If a command sent at t=5 is recorded after one sent at t=8,
  // the stamp stays 8, and an event read at t=6 is still refused. The state itself is written in
  // either case.
  unitSetAt_[unit] = std::max(unitSetAt_[unit], at);
  unitPowerLocked(unit, on);
}

void model::setUnitLevel(int unit, int level, Clock::time_point at) {
  std::unique_lock lock(mu_);
  if (!validUnit(unit)) return;
  unitSetAt_[unit] = std::max(unitSetAt_[unit], at);
  unitLevelLocked(unit, level);
}

void model::setGroupPower(int group, bool on, Clock::time_point at) {
  std::unique_lock lock(mu_);
  if (!validGroup(group)) return;
  groupSetAt_[group] = std::max(groupSetAt_[group], at);
  groupPowerLocked(group, on);
}

void model::setGroupLevel(int group, int level, Clock::time_point at) {
  std::unique_lock lock(mu_);
  if (!validGroup(group)) return;
  groupSetAt_[group] = std::max(groupSetAt_[group], at);
  groupLevelLocked(group, level);
}

bool model::applyUnitPowerEvent(int unit, bool on, Clock::time_point read) {
  std::unique_lock lock(mu_);
  // An event read at the very moment of the stamp is applied; only an earlier one is refused.
  // Events leave the stamp alone, so they do not block one another.
  if (!validUnit(unit) || read < unitSetAt_[unit]) return false;
  unitPowerLocked(unit, on);
  return true;
}

bool model::applyUnitLevelEvent(int unit, int level, Clock::time_point read) {
  std::unique_lock lock(mu_);
  if (!validUnit(unit) || read < unitSetAt_[unit]) return false;
  unitLevelLocked(unit, level);
  return true;
}

bool model::applyGroupPowerEvent(int group, bool on, Clock::time_point read) {
  std::unique_lock lock(mu_);
  if (!validGroup(group) || read < groupSetAt_[group]) return false;
  groupPowerLocked(group, on);
  return true;
}

bool model::applyGroupLevelEvent(int group, int level, Clock::time_point read) {
  std::unique_lock lock(mu_);
  if (!validGroup(group) || read < groupSetAt_[group]) return false;
  groupLevelLocked(group, level);
  return true;
}

// The read-back is kept apart from the commanded On and Level, so the two can be compared. A
// silent unit gives no values, so the previous RealLevel and RealOn stay and RealSilent marks them
// as not current.
void model::setUnitReal(int unit, int level, bool on, bool silent) {
  std::unique_lock lock(mu_);
  if (!validUnit(unit)) return;
  auto& u = data_.units[unit];
  u.RealKnown = true;
  u.RealSilent = silent;
  if (!silent) {
    u.RealLevel = level;
    u.RealOn = on;
  }
}

void model::setGroupReal(int group, int level, bool on, bool mixed, bool silent) {
  std::unique_lock lock(mu_);
  if (!validGroup(group)) return;
  auto& g = data_.groups[group];
  g.RealKnown = true;
  g.RealMixed = mixed;
  g.RealSilent = silent;
  // Members that differ have no common level, so a mixed or silent result leaves the last
  // RealLevel and RealOn in place; check the two flags before using them.
  if (!mixed && !silent) {
    g.RealLevel = level;
    g.RealOn = on;
  }
}

// An empty text clears the error. Presence and groups are not touched.
void model::setUnitError(int unit, const std::string& text) {
  std::unique_lock lock(mu_);
  if (!validUnit(unit)) return;
  data_.units[unit].Error = text;
}

void model::setUnitGroups(int unit, std::uint16_t mask, bool present, const std::string& error) {
  std::unique_lock lock(mu_);
  if (!validUnit(unit)) return;
  auto& u = data_.units[unit];
  u.Error = error;
  u.Present = present;
  u.Scanned = true;
  // The mask counts only when the unit answered. Otherwise the last known groups stay, and driftOf
  // reports silence rather than a false change of groups.
  if (present) {
    u.Groups = mask;
    u.GroupsKnown = true;
  }
  recountLocked();
}

void model::setUnitPresence(int unit, bool present) {
  std::unique_lock lock(mu_);
  if (!validUnit(unit)) return;
  auto& u = data_.units[unit];
  u.Present = present;
  u.Scanned = true;
  // An answer disproves the earlier error; silence leaves its text in place.
  if (present) u.Error.clear();
  recountLocked();
}

void model::setUnitGroupBit(int unit, int group, bool member) {
  std::unique_lock lock(mu_);
  if (!validUnit(unit) || !validGroup(group)) return;
  data_.units[unit].Error.clear();
  setGroupBitLocked(unit, group, member);
}

void model::setReportedGroupBit(int unit, int group, bool member) {
  std::unique_lock lock(mu_);
  if (!validUnit(unit) || !validGroup(group)) return;
  setGroupBitLocked(unit, group, member);
}

void model::setGroupBitLocked(int unit, int group, bool member) {
  auto& u = data_.units[unit];
  // Group 3 gives the bit 0x0008: adding it to 0x0001 makes 0x0009, and removing it gives 0x0001
  // back. The other bits stay, and the mask counts as known from here on even if it was never read
  // whole.
  auto bit = static_cast<std::uint16_t>(1u << group);
  u.Groups = member ? (u.Groups | bit) : (u.Groups & ~bit);
  u.GroupsKnown = true;
  u.Present = true;
  recountLocked();
}

std::vector<int> model::applyGroupToUnits(int group, int level, bool on) {
  std::unique_lock lock(mu_);
  std::vector<int> changed;
  if (!validGroup(group)) return changed;
  for (auto& u : data_.units) {
    if (!u.GroupsKnown || !(u.Groups >> group & 1)) continue;
    u.On = on;
    // A level overrides the on argument: level 0 switches the units off even with on set to true.
    // With a negative level, on decides and each unit's Level stays.
    if (level >= 0) {
      u.Level = level;
      u.On = level > 0;
    }
    u.StateKnown = true;
    // The earlier read-back describes the lamp before this command, so it no longer counts.
    u.RealKnown = false;
    changed.push_back(u.Index);
  }
  return changed;
}

void model::setSwitchCheck(int port, SwitchCheck check, const std::string& text, const std::string& at) {
  std::unique_lock lock(mu_);
  if (!validInput(port)) return;
  auto& s = data_.switches[port];
  s.Check = check;
  s.CheckText = text;
  s.CheckAt = at;
}

void model::setSwitch(int port, int mode, bool modeKnown, SwitchBindingInfo binding, bool bound,
                      const std::string& error) {
  std::unique_lock lock(mu_);
  if (!validInput(port)) return;
  auto& s = data_.switches[port];
  s.Port = port;
  s.Num = port + 1;
  s.Reserved = port == kDaliInput;
  s.ModeKnown = modeKnown;
  // With an unread mode the last known number and name stay, and ModeKnown tells that they are
  // old.
  if (modeKnown) {
    s.Mode = mode;
    s.ModeName = sqi::PortModeName(static_cast<std::uint8_t>(mode));
  }
  // Must be worked out before the fields below are overwritten, as it compares the old binding
  // with the new one. Moving from group 2 to group 3 drops the checklist result; reporting the
  // same binding again keeps it. Two unbound states count as equal whatever the binding argument
  // holds.
  const bool rebound = s.Bound != bound || (bound && (s.CtrlObj != binding.object || s.CtrlCh != binding.channel));
  if (rebound) {
    s.Check = SwitchCheck::None;
    s.CheckText.clear();
    s.CheckAt.clear();
  }
  s.Bound = bound;
  s.Error = error;
  if (bound) {
    s.CtrlObj = binding.object;
    s.CtrlCh = binding.channel;
    s.Target = describeTarget(binding.object, binding.channel);
  } else {
    s.CtrlObj = 0;
    s.CtrlCh = 0;
    s.Target.clear();
  }
}

void model::setBusCount(int count) {
  std::unique_lock lock(mu_);
  data_.bus.Count = count;
  data_.bus.CountKnown = true;
}

void model::setCountingSince(std::int64_t since) {
  std::unique_lock lock(mu_);
  data_.bus.CountingSince = since;
}

BusState model::bus() const {
  std::shared_lock lock(mu_);
  return data_.bus;
}

void model::setBus(BusState bus) {
  std::unique_lock lock(mu_);
  // Replaces the whole record, including Count and CountingSince, so the caller's record must
  // carry any of these values that are to survive.
  data_.bus = std::move(bus);
}

void model::setVerified(VerifyState pass) {
  std::unique_lock lock(mu_);
  data_.verify = std::move(pass);
}

void model::setDriftPass(DriftState pass) {
  std::unique_lock lock(mu_);
  data_.drift = std::move(pass);
}

model::Data model::copy() const {
  std::shared_lock lock(mu_);
  return data_;
}

}  // namespace web
