// The typed meaning of the controller's event frames: which unit or group
// an event names, what changed and the new value. The payload layouts live
// here and nowhere else. Pure; thread-safe.
#pragma once

#include <optional>

#include "sqi/frame.h"

namespace sqi {

// What an event reports.
enum class EventKind {
  BusCount,    // units answering on the bus after a scan
  UnitPower,   // a unit switched on or off
  UnitLevel,   // a unit's level set
  Membership,  // a unit added to or removed from a group
  GroupPower,  // a group switched on or off
  GroupLevel,  // a group's level set
};

struct Event {
  EventKind Kind = EventKind::BusCount;
  int Unit = -1;   // 0-based; -1 when the event names no unit
  int Group = -1;  // 0-based; -1 when the event names no group
  int Value = 0;   // the count, the level, or 1 for on (member) and 0 for off

  bool operator==(const Event&) const = default;
};

// Nothing for a command that reports no change, a payload too short for its
// layout, or a unit or group the controller does not address.
std::optional<Event> DecodeEvent(const EventFrame& frame);

}  // namespace sqi
