#include "sqi/events.h"

#include "sqi/protocol.h"

namespace sqi {
namespace {

bool validUnit(int unit) { return unit < kUnits; }
bool validGroup(int group) { return group < kGroups; }

}  // namespace

std::optional<Event> DecodeEvent(const EventFrame& frame) {
  const auto& p = frame.Payload;
  if (frame.Cmd == kCmdBus) {
    if (p.empty()) return std::nullopt;
    return Event{EventKind::BusCount, -1, -1, p[0]};
  }
  // Every other event is an index byte and a value byte.
  if (p.size() < 2) return std::nullopt;
  const int index = p[0];
  const int value = p[1];
  switch (frame.Cmd) {
    case kCmdUnitEna:
      if (!validUnit(index)) return std::nullopt;
      return Event{EventKind::UnitPower, index, -1, value != 0 ? 1 : 0};
    case kCmdUnitLevel:
      if (!validUnit(index)) return std::nullopt;
      return Event{EventKind::UnitLevel, index, -1, value};
    case kCmdAddToGroup:
    case kCmdRemoveFromGroup:
      if (!validUnit(index) || !validGroup(value)) return std::nullopt;
      return Event{EventKind::Membership, index, value, frame.Cmd == kCmdAddToGroup ? 1 : 0};
    case kCmdGroupEna:
    case kCmdGroupLevel:
      // Both report 0 and 1 as off and on, and any other value as a level.
      if (!validGroup(index)) return std::nullopt;
      if (value == 0 || value == 1) return Event{EventKind::GroupPower, -1, index, value};
      return Event{EventKind::GroupLevel, -1, index, value};
    default: return std::nullopt;
  }
}

}  // namespace sqi
