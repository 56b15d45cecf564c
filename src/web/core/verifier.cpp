#include "web/core/verifier.h"

#include <array>
#include <set>
#include <string>

#include "util/clock.h"

namespace web {

// The address is taken here, on the event pump: the loop may only get to a
// request after the link was pointed elsewhere.
void Verifier::verifyUnit(int unit) {
  if (unit >= 0 && unit < kUnits) queue_.TrySend(verifyReq{-1, unit, -1, link_.Addr()});
}

void Verifier::verifyGroup(int group) {
  if (group >= 0 && group < kGroups) queue_.TrySend(verifyReq{group, -1, -1, link_.Addr()});
}

void Verifier::readGroupsOf(int unit) {
  if (unit >= 0 && unit < kUnits) queue_.TrySend(verifyReq{-1, -1, unit, link_.Addr()});
}

void Verifier::run(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  // Owned by this task alone.
  std::set<int> groups;
  std::set<int> units;
  std::string from;  // the link address the pending requests came from
  std::set<int> memberships;
  bool armed = false;  // the debounce timer
  Clock::time_point due;
  Clock::time_point driftDue = Clock::now() + opts_.driftEvery;
  while (!stop.stop_requested()) {
    auto req = queue_.ReceiveFor((armed ? due : driftDue) - Clock::now(), stop);
    if (stop.stop_requested()) return;
    if (req) {
      // What another controller's events asked for is not read on this one.
      if (req->from != from) {
        groups.clear();
        units.clear();
        memberships.clear();
        from = std::move(req->from);
      }
      if (req->group >= 0) groups.insert(req->group);
      if (req->unit >= 0) units.insert(req->unit);
      if (req->groupsOf >= 0) memberships.insert(req->groupsOf);
      // Every request pushes the pass past the latest one.
      armed = true;
      due = Clock::now() + opts_.verifyDebounce;
      continue;
    }
    if (queue_.Closed()) return;
    // The drift watch waits while events still come in.
    if (!armed && Clock::now() >= driftDue) {
      driftPass(link_.Addr(), stop);
      driftDue = Clock::now() + opts_.driftEvery;
      continue;
    }
    if (!armed || Clock::now() < due) continue;
    armed = false;
    std::vector<int> g(groups.begin(), groups.end());
    std::vector<int> u(units.begin(), units.end());
    groups.clear();
    units.clear();
    if (!readMemberships(from, memberships, stop)) {
      armed = true;
      due = Clock::now() + opts_.verifyDebounce;
    }
    verifyGroups(from, g, u, stop);
  }
}

bool Verifier::readMemberships(const std::string& addr, std::set<int>& units, std::stop_token stop) {
  if (units.empty()) return true;
  if (live_.jobSlot().running()) return false;
  if (auto st = link_.Status(); !st.Connected || st.Addr != addr) {
    units.clear();
    return true;
  }
  for (int u : units) {
    if (stop.stop_requested()) break;
    (void)reads_.readUnitGroups(addr, u);  // an error is recorded on the unit
  }
  units.clear();
  saves_.saveSettings();
  live_.markDirty();
  return true;
}

void Verifier::verifyGroups(const std::string& addr, const std::vector<int>& groups, const std::vector<int>& units,
                            std::stop_token stop) {
  if (groups.empty() && units.empty()) return;
  // What was collected while the link was down or pointed elsewhere, or
  // while a job ran, is dropped: the job's own reads speak for the bus.
  if (auto st = link_.Status(); !st.Connected || st.Addr != addr) return;
  if (live_.jobSlot().running()) return;

  // The snapshot carries the membership known to the model or stored.
  const Snapshot snap = publisher_.snapshot();
  std::vector<int> list;
  std::array<bool, kUnits> listed{};
  auto add = [&](int u) {
    if (u < 0 || u >= kUnits || listed[u]) return;
    listed[u] = true;
    list.push_back(u);
  };
  for (int u : units) add(u);
  for (int g : groups) {
    if (g < 0 || g >= kGroups) continue;
    for (const auto& unit : snap.Units) {
      if (list.size() >= kVerifyCap) break;
      if (unit.GroupsKnown && (unit.Groups >> g & 1) != 0) add(unit.Index);
    }
    if (list.size() >= kVerifyCap) break;
  }

  auto pin = link_.PinTo(addr);
  VerifyState pass;
  for (int u : list) {
    if (auto st = link_.Status(); stop.stop_requested() || !st.Connected || st.Addr != addr) break;
    // What the unit reports also becomes its commanded state.
    auto real = reads_.readBack(u);
    if (real.kind == UnitReads::RealRead::Answered) {
      model_.setUnitLevel(u, real.level);
      model_.setUnitPower(u, real.on);
    }
    ++pass.Read;
    if (real.kind == UnitReads::RealRead::Silent) ++pass.Silent;
    live_.markDirty();
  }
  // A pass cut short by the link still tells what it read.
  if (pass.Read == 0) return;
  pass.At = util::DayClock(std::chrono::system_clock::now());
  model_.setVerified(std::move(pass));
  live_.markDirty();
}

}  // namespace web
