// The drift watch: while the bus is idle, every unit of the baseline is
// asked its membership, so a unit that went silent or came back with other
// groups (typically a replaced driver) shows as drifted. Where the line has
// a plan, each placed lamp is held to its planned groups instead.
#include <fmt/format.h>

#include <cstdint>
#include <map>

#include "util/clock.h"
#include "web/core/core.h"

namespace web {
void Core::driftPass(const std::string& addr, std::stop_token stop) {
  if (addr.empty() || live_.jobSlot().running()) return;
  std::map<int, std::uint16_t> baseline;
  for (const auto& [unit, lamp] : st_->Lamps(addr)) {
    if (lamp.InBaseline && unit >= 0 && unit < kUnits) baseline[unit] = lamp.BaselineGroups;
  }
  const store::Plan plan = st_->Plan(addr);
  for (const auto& [id, placed] : plan.Placements) {
    if (const store::PlanLamp* lamp = plan.FindLamp(id); lamp != nullptr && !placed.Before) {
      baseline[placed.Unit] = lamp->Groups;
    }
  }
  if (baseline.empty()) return;
  auto pin = cli_->PinTo(addr);
  for (const auto& [unit, mask] : baseline) {
    auto st = cli_->Status();
    if (stop.stop_requested() || !st.Connected || st.Addr != addr || live_.jobSlot().running()) return;
    // One read is enough for a unit as built; anything else is confirmed by
    // repeated reads before it counts. The traffic log stays readable.
    auto read = cli_->UnitGroups(unit);
    if (read && *read == mask) {
      facts_.recordUnitGroups(addr, unit, mask, "");
    } else {
      (void)reads_.readUnitGroupsOnce(addr, unit);  // silence or the mask is recorded on the unit
    }
    live_.markDirty();
  }
  DriftState pass;
  pass.Checked = static_cast<int>(baseline.size());
  const auto units = facts_.knownUnits(addr);
  for (const auto& [unit, mask] : baseline) {
    const UnitState& u = units[static_cast<std::size_t>(unit)];
    if ((u.Scanned && !u.Present) || (u.GroupsKnown && u.Groups != mask)) ++pass.Drifted;
  }
  pass.At = util::DayClock(std::chrono::system_clock::now());
  // A change in the count is worth a line in the traffic log; the same count again is not.
  if (pass.Drifted != model_.read([](const model::Data& d) { return d.drift.Drifted; })) {
    cli_->Info(fmt::format("Сверка со схемой сдачи: отличаются светильников: {} из {}", pass.Drifted, pass.Checked));
  }
  model_.setDriftPass(std::move(pass));
  saves_.saveSettings();
  live_.markDirty();
}

}  // namespace web
