/*
 * Remembers how lamps stood before a job changed them and sends them back. The found states live
 * in the store, while held_ counts the jobs still using each lamp. putBack restores one lamp and
 * drops its record, and onConnection does the same for every recorded lamp that has no hold.
 * fromBefore_ only decides whether such a return is announced as following a crash or a lost link.
 */
#include "web/core/put_backs.h"

#include <fmt/format.h>

#include "web/state/unit_numbers.h"

namespace web {

void PutBacks::noteLeftFromBefore() {
  std::map<std::string, std::set<int>> left;
  for (const auto& [key, device] : st_.Config().Devices) {
    for (const auto& [unit, found] : st_.FoundLamps(key)) left[key].insert(unit);
  }
  std::lock_guard lock(mu_);
  fromBefore_ = std::move(left);
}

std::optional<store::FoundLamp> PutBacks::readFound(int unit) {
  auto fromModel = [&] { return live_.liveModel().read([unit](const model::Data& d) { return d.units[unit]; }); };
  const UnitState before = fromModel();
  store::FoundLamp f{before.On, before.Level, true, before.StateKnown, before.On, before.Level};
  // A lamp known to be lit above level 0 is fully described by the model, so no request is sent.
  if (before.StateKnown && before.On && before.Level > 0) return f;
  const auto commanded = reads_.readCommanded(unit);
  // An on state alone is not enough: without a level read or an earlier known state there is
  // nothing to restore.
  if (!commanded.level && !before.StateKnown) return std::nullopt;
  const UnitState now = fromModel();
  // readCommanded has just updated the model, so Level and On are taken afresh, while the
  // commanded fields of f keep what stood before.
  f.Level = now.Level;
  f.On = now.On;
  if (!commanded.onKnown) {
    // The lamp's own on read tells what the commanded reads could not.
    const auto real = reads_.readBack(unit);
    f.OnKnown = real.kind == UnitReads::RealRead::Answered;
    f.On = f.OnKnown && real.on;
  }
  return f;
}

std::map<int, store::FoundLamp> PutBacks::keep(const std::string& key, const std::map<int, store::FoundLamp>& lamps) {
  const auto kept = st_.FoundLamps(key);
  std::map<int, store::FoundLamp> fresh, inForce;
  for (const auto& [unit, found] : lamps) {
    auto older = kept.find(unit);
    // The older record wins: a lamp kept at 80 and found at 0 in the middle of another job's blink
    // still goes back to 80.
    inForce[unit] = older != kept.end() ? older->second : found;
    if (older == kept.end()) fresh[unit] = found;
  }
  {
    std::lock_guard lock(mu_);
    // Holds are counted, not flagged: with two jobs on one unit the count is 2, and the first
    // release leaves it held.
    for (const auto& [unit, found] : inForce) ++held_[key][unit];
  }
  if (!fresh.empty()) {
    st_.KeepFoundLamps(key, fresh);
    saves_.saveSettings();
  }
  return inForce;
}

util::Status PutBacks::putBack(const std::string& key, int unit) {
  const auto kept = st_.FoundLamps(key);
  auto it = kept.find(unit);
  if (it == kept.end()) return {};
  const store::FoundLamp& was = it->second;
  if (was.On && was.Level > 0) {
    TRY(commands_.dimUnit(unit, was.Level));
  } else if (was.On) {
    TRY(commands_.switchUnit(unit, true));
  } else {
    // A lamp that is off keeps its level for the next switch-on.
    TRY(commands_.dimUnit(unit, was.Level));
    // Found off at level 40, the lamp is dimmed to 40 and then switched off; found at level 0, the
    // dim is the only command.
    if (was.Level > 0) TRY(commands_.switchUnit(unit, false));
  }
  if (was.Commanded) {
    model& m = live_.liveModel();
    m.setUnitLevel(unit, was.CommandedLevel);
    m.setUnitPower(unit, was.CommandedOn);
  }
  // Reached only when the commands succeeded; after a failure the record stays for a later
  // attempt.
  st_.ForgetFoundLamp(key, unit);
  std::lock_guard lock(mu_);
  fromBefore_[key].erase(unit);
  return {};
}

void PutBacks::release(const std::string& key, const std::set<int>& units) {
  {
    std::lock_guard lock(mu_);
    auto& holds = held_[key];
    for (int unit : units) {
      if (auto it = holds.find(unit); it != holds.end() && --it->second == 0) holds.erase(it);
    }
  }
  saves_.saveSettings();
}

void PutBacks::onConnection(const std::string& addr) {
  std::map<int, int> held;
  std::set<int> before;
  {
    // Copies are taken because putBack locks mu_ itself and erases the unit from fromBefore_,
    // which the crash test below still has to see.
    std::lock_guard lock(mu_);
    if (auto it = held_.find(addr); it != held_.end()) held = it->second;
    if (auto it = fromBefore_.find(addr); it != fromBefore_.end()) before = it->second;
  }
  auto pin = link_.PinTo(addr);
  std::vector<int> back, crashed, left;
  for (const auto& [unit, found] : st_.FoundLamps(addr)) {
    if (held.contains(unit)) continue;
    if (!putBack(addr, unit)) {
      left.push_back(unit);
    } else {
      (before.contains(unit) ? crashed : back).push_back(unit);
    }
  }
  if (back.empty() && crashed.empty() && left.empty()) return;
  saves_.saveSettings();
  live_.markDirty();
  if (!crashed.empty()) {
    const std::string text = "после сбоя возвращены как были светильники " + unitNumbers(crashed);
    link_.Info(text);
    live_.toast("warn", text);
  }
  if (!back.empty()) {
    const std::string text = "связь вернулась: возвращены как были светильники " + unitNumbers(back);
    link_.Info(text);
    live_.toast("info", text);
  }
  if (!left.empty()) {
    link_.Error(fmt::format("не удалось вернуть как были светильники {} — повторим при следующем соединении",
                            unitNumbers(left)));
  }
}

}  // namespace web
