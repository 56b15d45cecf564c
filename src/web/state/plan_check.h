// The plan against the bus: for each planned lamp where it was placed and
// whether the unit there answers with the planned groups (as read back from
// the unit, never as commanded), for each planned switch whether it is bound
// as planned and passed the checklist, and the lamps on the bus the plan
// does not hold. The page's plan view and the handover report show it.
//
// Pure functions over copies; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "store/plan.h"
#include "util/json.h"
#include "web/state/model.h"

namespace web {

struct PlanLampCheck {
  std::string Lamp;  // the planned lamp's id
  int Unit = -1;     // -1: not placed
  bool Present = false;
  bool GroupsKnown = false;
  std::uint16_t Groups = 0;  // as read back
  bool GroupsOk = false;
  bool NameOk = false;  // the unit carries the planned name
  std::string Text;     // for people: "адрес 5, группы как по плану", or what differs
  bool operator==(const PlanLampCheck&) const = default;
};

struct PlanSwitchCheck {
  int Input = 0;
  bool Bound = false;    // bound to the planned target
  bool Checked = false;  // and the checklist saw it work
  std::string Text;
  bool operator==(const PlanSwitchCheck&) const = default;
};

struct PlanCheck {
  int Placed = 0;
  int GroupsOk = 0;
  int SwitchesBound = 0;
  int SwitchesChecked = 0;
  std::vector<PlanLampCheck> Lamps;       // in the plan's order
  std::vector<PlanSwitchCheck> Switches;  // in the plan's order
  std::vector<int> Unplanned;             // present units no planned lamp is placed on
  std::vector<std::string> Deviations;    // every difference, for people, lamps first
  bool operator==(const PlanCheck&) const = default;
};

PlanCheck checkPlan(const store::Plan& plan, const std::array<UnitState, kUnits>& units,
                    const std::array<SwitchState, kInputs>& switches);

// The binding a planned switch is to have; nullopt when its lamp is not placed.
struct PlannedBinding {
  std::uint8_t object = 0;
  std::uint8_t channel = 0;
};
std::optional<PlannedBinding> plannedBinding(const store::Plan& plan, const store::PlanSwitch& sw);

void writePlanCheck(util::JsonWriter& w, const PlanCheck& check);

}  // namespace web
