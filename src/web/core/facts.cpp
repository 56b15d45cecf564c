/*
 * Writes what is learned of a unit's groups to the live model and, for most facts, to the store
 * under a controller key. Reading goes the other way through knownUnits, which merges the stored
 * lamps into a copy of the model; the presence, group and baseline methods build on that view.
 * Model writes carry no key, so key must name the controller the model shows.
 */
#include "web/core/facts.h"

#include <algorithm>
#include <map>

#include "web/state/snapshot_record.h"

namespace web {

void Facts::recordUnitGroups(const std::string& key, int unit, std::uint16_t mask, const std::string& error) {
  model_.setUnitGroups(unit, mask, true, error);
  st_.SetLampGroups(key, unit, mask, true);
}

void Facts::recordUnitSilent(const std::string& key, int unit) {
  // Mask 0 with known false means the groups are unknown, not that the unit is in none.
  model_.setUnitGroups(unit, 0, false, "");
  st_.SetLampGroupsAbsent(key, unit);
}

// A failed read proves nothing about the lamp, so its stored mask stays.
void Facts::recordGroupsUnread(int unit, const std::string& error) { model_.setUnitGroups(unit, 0, false, error); }

void Facts::recordUnitError(int unit, const std::string& error) { model_.setUnitError(unit, error); }

void Facts::recordGroupBit(const std::string& key, int unit, int group, bool member) {
  model_.setUnitGroupBit(unit, group, member);
  st_.SetLampGroupBit(key, unit, group, member);
}

void Facts::recordReportedGroupBit(const std::string& key, int unit, int group, bool member) {
  model_.setReportedGroupBit(unit, group, member);
  st_.SetLampGroupBit(key, unit, group, member);
}

void Facts::forgetGroups(const std::string& key) {
  model_.reset();
  st_.ForgetLampGroups(key);
}

std::array<UnitState, kUnits> Facts::knownUnits(const std::string& key) const {
  auto lamps = st_.Lamps(key);
  Snapshot merged;
  // Merging into a copy keeps stored values out of the live model.
  merged.Units = model_.copy().units;
  mergeStored(merged, lamps, {}, {});
  return merged.Units;
}

std::vector<int> Facts::presentUnits(const std::string& key) const {
  std::vector<int> present;
  for (const auto& u : knownUnits(key)) {
    if (u.Present) present.push_back(u.Index);
  }
  return present;
}

std::vector<int> Facts::groupMembers(const std::string& key, int group) const {
  std::vector<int> members;
  for (const auto& u : knownUnits(key)) {
    // Mask 5 and group 2: 5 >> 2 is 1, a member; group 1 gives 2 & 1, which is 0. Present is not
    // checked here.
    if (u.GroupsKnown && (u.Groups >> group & 1)) members.push_back(u.Index);
  }
  return members;
}

namespace {

// The known membership of the units that answered, by unit.
std::map<int, std::uint16_t> knownMasks(const std::array<UnitState, kUnits>& units, auto wanted) {
  std::map<int, std::uint16_t> masks;
  for (const auto& u : units) {
    if (u.Present && u.GroupsKnown && wanted(u.Index)) masks[u.Index] = u.Groups;
  }
  return masks;
}

}  // namespace

int Facts::takeBaseline(const std::string& key) {
  auto masks = knownMasks(knownUnits(key), [](int) { return true; });
  // With nothing known the stored baseline is left as it was and 0 is returned.
  if (!masks.empty()) st_.SetBaseline(key, masks);
  return static_cast<int>(masks.size());
}

void Facts::keepInBaseline(const std::string& key, const std::vector<int>& units) {
  if (st_.BaselineAt(key).empty()) {
    (void)takeBaseline(key);
    return;
  }
  addToBaseline(key, units);
}

void Facts::addToBaseline(const std::string& key, const std::vector<int>& units) {
  // A listed unit that is silent or has unknown groups gets no mask here.
  auto masks = knownMasks(knownUnits(key), [&](int u) { return std::ranges::find(units, u) != units.end(); });
  if (!masks.empty()) st_.UpdateBaseline(key, masks);
}

}  // namespace web
