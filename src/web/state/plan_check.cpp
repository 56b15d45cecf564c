/*
 * Compares a stored plan with the state of units and inputs and produces counts, rows and readable
 * deviations. checkPlan walks the lamps first, noting which addresses they occupy, then the
 * switches, and last the units, where those notes reveal lamps the plan lacks. plannedBinding
 * turns a planned switch into the object and channel that checkSwitch looks for. Nothing is shared
 * between calls, but the units must already carry their stored names, or the name comparison has
 * nothing to match. Numbers are zero-based in the fields and one-based in the texts.
 */
#include "web/state/plan_check.h"

#include <fmt/format.h>

#include "sqi/protocol.h"
#include "util/text.h"

namespace web {
namespace {

// An empty list would leave a gap in the sentence, so a unit in no group reads "нет".
std::string groupsText(std::uint16_t groups) {
  std::string text = store::GroupsText(groups);
  return text.empty() ? "нет" : text;
}

PlanLampCheck checkLamp(const store::Plan& plan, const store::PlanLamp& lamp,
                        const std::array<UnitState, kUnits>& units) {
  PlanLampCheck row;
  row.Lamp = lamp.Id;
  auto placed = plan.Placements.find(lamp.Id);
  // Both early returns leave Unit at -1, which is how checkPlan knows not to count the lamp as
  // placed.
  if (placed == plan.Placements.end()) {
    row.Text = "не найден на шине";
    return row;
  }
  // The stored address dates from before the re-addressing and may now belong to another lamp, so
  // the unit there is not examined. The text still names it, to help find the lamp.
  if (placed->second.Before) {
    row.Text = fmt::format("был на адресе {} до переадресации, ждёт переназначения", placed->second.Unit + 1);
    return row;
  }
  row.Unit = placed->second.Unit;
  // The address is used as it stands, so a placement must hold a value from 0 to kUnits - 1.
  const UnitState& u = units[static_cast<std::size_t>(row.Unit)];
  row.Present = u.Present;
  row.GroupsKnown = u.GroupsKnown;
  row.Groups = u.Groups;
  // The masks must be equal, not merely overlap: a unit in groups 0 and 2 fails a plan that asks
  // for group 0 alone. A silent unit fails even if its last known mask matches.
  row.GroupsOk = u.Present && u.GroupsKnown && u.Groups == lamp.Groups;
  row.NameOk = u.Name == lamp.Name;
  // The first obstacle gives the text: without an answer the groups say nothing current, and
  // unread groups cannot be compared.
  if (!u.Present) {
    row.Text = fmt::format("адрес {} не отвечает", row.Unit + 1);
  } else if (!u.GroupsKnown) {
    row.Text = fmt::format("адрес {}, группы не прочитаны", row.Unit + 1);
  } else if (!row.GroupsOk) {
    row.Text =
        fmt::format("адрес {}, группы {} вместо {}", row.Unit + 1, groupsText(u.Groups), groupsText(lamp.Groups));
  } else {
    row.Text = fmt::format("адрес {}, группы как по плану", row.Unit + 1);
  }
  // A wrong name is added to the text rather than replacing it, because groups and name can both
  // differ. For a silent unit it is left out, though NameOk still records it.
  if (u.Present && !row.NameOk)
    row.Text += fmt::format(", имя на адресе {}", u.Name.empty() ? "пусто" : util::Quote(u.Name));
  return row;
}

std::string targetText(const store::Plan& plan, const store::PlanSwitch& sw) {
  if (sw.Group >= 0) return fmt::format("группа {}", sw.Group + 1);
  const store::PlanLamp* lamp = plan.FindLamp(sw.Lamp);
  // If the plan no longer holds the lamp, its id stands in for the name.
  return fmt::format("светильник {}", util::Quote(lamp != nullptr ? lamp->Name : sw.Lamp));
}

PlanSwitchCheck checkSwitch(const store::Plan& plan, const store::PlanSwitch& sw,
                            const std::array<SwitchState, kInputs>& switches) {
  PlanSwitchCheck row;
  row.Input = sw.Input;
  const SwitchState& s = switches[static_cast<std::size_t>(sw.Input)];
  auto wanted = plannedBinding(plan, sw);
  std::string target = targetText(plan, sw);
  // Both object and channel must match: unit 3 and group 3 share a channel number but are
  // different targets.
  row.Bound = wanted && s.Bound && s.CtrlObj == wanted->object && s.CtrlCh == wanted->channel;
  // A passed check counts only for the planned binding; a switch that works on some other target
  // stays unchecked.
  row.Checked = row.Bound && s.Check == SwitchCheck::Works;
  if (!wanted) {
    row.Text = fmt::format("{} не размещён", target);
  } else if (!row.Bound) {
    row.Text =
        s.Bound ? fmt::format("привязан: {}, по плану: {}", s.Target, target) : fmt::format("не привязан: {}", target);
  } else if (!row.Checked) {
    row.Text = fmt::format("{}, не проверен", target);
  } else {
    row.Text = fmt::format("{}, проверен", target);
  }
  return row;
}

}  // namespace

std::optional<PlannedBinding> plannedBinding(const store::Plan& plan, const store::PlanSwitch& sw) {
  // A group takes precedence over a lamp and needs no placement, so such a switch can be bound
  // before any lamp is placed.
  if (sw.Group >= 0) return PlannedBinding{sqi::kObjGroup, static_cast<std::uint8_t>(sw.Group)};
  auto placed = plan.Placements.find(sw.Lamp);
  if (placed == plan.Placements.end() || placed->second.Before) return std::nullopt;
  return PlannedBinding{sqi::kObjUnit, static_cast<std::uint8_t>(placed->second.Unit)};
}

PlanCheck checkPlan(const store::Plan& plan, const std::array<UnitState, kUnits>& units,
                    const std::array<SwitchState, kInputs>& switches) {
  PlanCheck check;
  std::array<bool, kUnits> planned{};
  for (const auto& lamp : plan.Lamps) {
    PlanLampCheck row = checkLamp(plan, lamp, units);
    if (row.Unit >= 0) {
      ++check.Placed;
      planned[static_cast<std::size_t>(row.Unit)] = true;
    }
    check.GroupsOk += row.GroupsOk ? 1 : 0;
    // Unplaced lamps land here too, since their GroupsOk is still false. The text is copied before
    // the row is moved into the list below.
    if (!row.GroupsOk || !row.NameOk) {
      check.Deviations.push_back(fmt::format("{}: {}", lamp.Name, row.Text));
    }
    check.Lamps.push_back(std::move(row));
  }
  for (const auto& sw : plan.Switches) {
    PlanSwitchCheck row = checkSwitch(plan, sw, switches);
    check.SwitchesBound += row.Bound ? 1 : 0;
    check.SwitchesChecked += row.Checked ? 1 : 0;
    // Checked implies Bound, so this one test catches unplaced, unbound, wrongly bound and
    // untested switches.
    if (!row.Checked) {
      std::string name = sw.Name.empty() ? "" : fmt::format(" {}", util::Quote(sw.Name));
      check.Deviations.push_back(fmt::format("Выключатель входа {}{}: {}", sw.Input + 1, name, row.Text));
    }
    check.Switches.push_back(std::move(row));
  }
  for (const auto& u : units) {
    // A lamp still waiting after a re-addressing marks no address, so the unit it now answers on
    // is listed as unplanned until it is placed anew.
    if (!u.Present || planned[static_cast<std::size_t>(u.Index)]) continue;
    check.Unplanned.push_back(u.Index);
    std::string name = u.Name.empty() ? "" : fmt::format(" {}", util::Quote(u.Name));
    check.Deviations.push_back(fmt::format("Светильник {}{}: на шине, нет в плане", u.Index + 1, name));
  }
  return check;
}

void writePlanCheck(util::JsonWriter& w, const PlanCheck& check) {
  w.BeginObject();
  w.Key("placed").Int(check.Placed);
  w.Key("groups_ok").Int(check.GroupsOk);
  w.Key("switches_bound").Int(check.SwitchesBound);
  w.Key("switches_checked").Int(check.SwitchesChecked);
  w.Key("lamps").BeginArray();
  for (const auto& row : check.Lamps) {
    // Unit is written as it is held: 4 here is "адрес 5" in the text, and -1 means not placed.
    w.BeginObject().Key("lamp").String(row.Lamp).Key("unit").Int(row.Unit);
    w.Key("present").Bool(row.Present).Key("groups_known").Bool(row.GroupsKnown);
    w.Key("groups").Uint(row.Groups).Key("groups_ok").Bool(row.GroupsOk).Key("name_ok").Bool(row.NameOk);
    w.Key("text").String(row.Text);
    w.EndObject();
  }
  w.EndArray();
  w.Key("switches").BeginArray();
  for (const auto& row : check.Switches) {
    w.BeginObject().Key("input").Int(row.Input).Key("bound").Bool(row.Bound).Key("checked").Bool(row.Checked);
    w.Key("text").String(row.Text).EndObject();
  }
  w.EndArray();
  w.Key("unplanned").BeginArray();
  for (int unit : check.Unplanned) w.Int(unit);
  w.EndArray();
  w.Key("deviations").BeginArray();
  for (const auto& text : check.Deviations) w.String(text);
  w.EndArray();
  w.EndObject();
}

}  // namespace web
