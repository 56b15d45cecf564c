// The plan's records in the store: the plan itself and where its lamps were
// found. A placement names its lamp's unit; the unit's name follows it.
#include <fmt/format.h>

#include "store/store.h"
#include "util/text.h"

namespace store {
namespace {

// The placement on the unit now, other than of lamp; end when there is none.
auto placedOn(store::Plan& plan, int unit, const std::string& lamp) {
  return std::find_if(plan.Placements.begin(), plan.Placements.end(), [&](const auto& entry) {
    return entry.first != lamp && entry.second.Unit == unit && !entry.second.Before;
  });
}

}  // namespace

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
      if (plan.FindLamp(id) != nullptr) plan.Placements[id] = placed;
    }
    dev.Plan = std::move(plan);
  }
  return Save();
}

util::Status Store::PlacePlanLamp(const std::string& key, const std::string& lamp, int unit, bool move) {
  {
    std::unique_lock lock(mu_);
    Device& dev = deviceLocked(key);
    const PlanLamp* planned = dev.Plan.FindLamp(lamp);
    if (planned == nullptr) return util::Fail(fmt::format("в плане нет светильника {}", util::Quote(lamp)));
    auto mine = dev.Plan.Placements.find(lamp);
    bool elsewhere = mine != dev.Plan.Placements.end() && (mine->second.Unit != unit || mine->second.Before);
    auto other = placedOn(dev.Plan, unit, lamp);
    if (!move && elsewhere) {
      return util::Fail(
          fmt::format("светильник {} уже размещён на адресе {}", util::Quote(planned->Name), mine->second.Unit + 1));
    }
    if (!move && other != dev.Plan.Placements.end()) {
      const PlanLamp* there = dev.Plan.FindLamp(other->first);
      return util::Fail(fmt::format("на адресе {} уже светильник плана {}", unit + 1,
                                    util::Quote(there != nullptr ? there->Name : other->first)));
    }
    if (other != dev.Plan.Placements.end()) dev.Plan.Placements.erase(other);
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
