#include "web/core/event_pump.h"

#include <fmt/format.h>

#include "sqi/events.h"

namespace web {

void EventPump::run(std::stop_token stop, std::shared_ptr<sqi::EventQueue> queue, sqi::CancelFunc cancel) {
  while (auto ev = queue->Receive(stop)) {
    applyEvent(*ev);
    live_.markDirty();
  }
  cancel();
}

void EventPump::applyEvent(const sqi::EventFrame& frame) {
  auto ev = sqi::DecodeEvent(frame);
  if (!ev) return;
  switch (ev->Kind) {
    case sqi::EventKind::BusCount: model_.setBusCount(ev->Value); break;
    case sqi::EventKind::UnitPower:
      if (model_.applyUnitPowerEvent(ev->Unit, ev->Value != 0, frame.Received)) verifier_.verifyUnit(ev->Unit);
      break;
    case sqi::EventKind::UnitLevel:
      if (model_.applyUnitLevelEvent(ev->Unit, ev->Value, frame.Received)) verifier_.verifyUnit(ev->Unit);
      break;
    case sqi::EventKind::Membership: applyMembershipEvent(ev->Unit, ev->Group, ev->Value != 0, frame.Received); break;
    case sqi::EventKind::GroupPower:
      if (!model_.applyGroupPowerEvent(ev->Group, ev->Value != 0, frame.Received)) break;
      if (!model_.applyGroupToUnits(ev->Group, -1, ev->Value != 0).empty()) verifier_.verifyGroup(ev->Group);
      break;
    case sqi::EventKind::GroupLevel:
      if (!model_.applyGroupLevelEvent(ev->Group, ev->Value, frame.Received)) break;
      if (!model_.applyGroupToUnits(ev->Group, ev->Value, true).empty()) verifier_.verifyGroup(ev->Group);
      break;
  }
}

// The controller reports every group write it put on the bus, also one the
// unit ignored: a verified write decides by its read-back, and any other
// report is checked by reading the unit's groups once the bus is free.
void EventPump::applyMembershipEvent(int unit, int group, bool member, GroupWrites::Clock::time_point received) {
  if (unit < 0 || unit >= kUnits || group < 0 || group >= kGroups) return;
  if (writes_.covers(unit, group, received)) {
    link_.Info(fmt::format("Светильник {}, группа {}: сообщение контроллера не учтено — запись проверяется чтением",
                           unit + 1, group + 1));
    return;
  }
  facts_.recordReportedGroupBit(link_.Addr(), unit, group, member);
  saves_.saveSettings();
  verifier_.readGroupsOf(unit);
}

}  // namespace web
