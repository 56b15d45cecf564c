// The plan's records in the store: the plan itself and where its lamps were
// found. A placement names its lamp's unit; the unit's name follows it.
#include <fmt/format.h>

#include "store/store.h"
#include "util/text.h"

namespace store {

store::Plan Store::Plan(const std::string& key) const {
  std::shared_lock lock(mu_);
  auto it = cfg_.Devices.find(key);
  return it == cfg_.Devices.end() ? store::Plan{} : it->second.Plan;
}

util::Status Store::SetPlan(const std::string& key, store::Plan plan) {
  {
    std::unique_lock lock(mu_);
    Device& dev = deviceLocked(key);
    plan.Placements.clear();
    for (const auto& [id, placed] : dev.Plan.Placements) {
      const PlanLamp* now = plan.FindLamp(id);
      if (now == nullptr) continue;
      plan.Placements[id] = placed;
      // A lamp renamed in the plan is renamed on its unit, unless the unit was named otherwise since.
      const PlanLamp* was = dev.Plan.FindLamp(id);
      auto record = dev.Lamps.find(std::to_string(placed.Unit));
      if (!placed.Before && was != nullptr && record != dev.Lamps.end() && record->second.Name == was->Name) {
        record->second.Name = now->Name;
        record->second.Note = now->Note;
      }
    }
    dev.Plan = std::move(plan);
  }
  return Save();
}

util::Status Store::PlacePlanLamp(const std::string& key, const std::string& lamp, int unit, bool move) {
  {
    std::unique_lock lock(mu_);
    Device& dev = deviceLocked(key);
    TRY(CheckPlacement(dev.Plan, lamp, unit, move));
    const PlanLamp* planned = dev.Plan.FindLamp(lamp);
    std::erase_if(dev.Plan.Placements, [&](const auto& entry) {
      return entry.first != lamp && entry.second.Unit == unit && !entry.second.Before;
    });
    // The unit a moved lamp leaves keeps no copy of its name.
    if (auto mine = dev.Plan.Placements.find(lamp); mine != dev.Plan.Placements.end() && !mine->second.Before) {
      auto left = dev.Lamps.find(std::to_string(mine->second.Unit));
      if (left != dev.Lamps.end() && left->second.Name == planned->Name) {
        left->second.Name.clear();
        left->second.Note.clear();
      }
    }
    Lamp& record = dev.Lamps[std::to_string(unit)];
    record.Name = planned->Name;
    record.Note = planned->Note;
    dev.Plan.Placements[lamp] = Placement{unit, false};
  }
  return Save();
}

util::Status Store::UnplacePlanLamp(const std::string& key, const std::string& lamp) {
  {
    std::unique_lock lock(mu_);
    if (deviceLocked(key).Plan.Placements.erase(lamp) == 0) {
      return util::Fail(fmt::format("светильник плана {} не размещён", util::Quote(lamp)));
    }
  }
  return Save();
}

}  // namespace store
