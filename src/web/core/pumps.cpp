// The three pumps: link log entries become "log" messages, controller event
// frames change the model, and a dirty state becomes one "state" message
// per period.
#include <fmt/format.h>

#include "sqi/events.h"
#include "util/task_group.h"
#include "web/core/core.h"

namespace web {

void Core::pumpLog(std::stop_token stop, std::shared_ptr<sqi::LogQueue> queue, sqi::CancelFunc cancel) {
  while (auto entry = queue->Receive(stop)) {
    live_.streams().send("log", sqi::EncodeLogEntry(*entry));
    if (entry->Kind == "info" || entry->Kind == "error") live_.markDirty();
  }
  cancel();
}

void Core::pumpEvents(std::stop_token stop, std::shared_ptr<sqi::EventQueue> queue, sqi::CancelFunc cancel) {
  while (auto ev = queue->Receive(stop)) {
    applyEvent(*ev);
    live_.markDirty();
  }
  cancel();
}

void Core::applyEvent(const sqi::EventFrame& frame) {
  auto ev = sqi::DecodeEvent(frame);
  if (!ev) return;
  switch (ev->Kind) {
    case sqi::EventKind::BusCount: model_.setBusCount(ev->Value); break;
    case sqi::EventKind::UnitPower:
      if (model_.applyUnitPowerEvent(ev->Unit, ev->Value != 0, frame.Received)) scheduleVerifyUnit(ev->Unit);
      break;
    case sqi::EventKind::UnitLevel:
      if (model_.applyUnitLevelEvent(ev->Unit, ev->Value, frame.Received)) scheduleVerifyUnit(ev->Unit);
      break;
    case sqi::EventKind::Membership: applyMembershipEvent(ev->Unit, ev->Group, ev->Value != 0, frame.Received); break;
    case sqi::EventKind::GroupPower:
      if (!model_.applyGroupPowerEvent(ev->Group, ev->Value != 0, frame.Received)) break;
      if (!model_.applyGroupToUnits(ev->Group, -1, ev->Value != 0).empty()) scheduleVerifyGroup(ev->Group);
      break;
    case sqi::EventKind::GroupLevel:
      if (!model_.applyGroupLevelEvent(ev->Group, ev->Value, frame.Received)) break;
      if (!model_.applyGroupToUnits(ev->Group, ev->Value, true).empty()) scheduleVerifyGroup(ev->Group);
      break;
  }
}

// The controller reports every group write it put on the bus, also one the
// unit ignored: a verified write decides by its read-back, and any other
// report is checked by reading the unit's groups once the bus is free.
void Core::applyMembershipEvent(int unit, int group, bool member, groupWrites::clock::time_point received) {
  if (unit < 0 || unit >= kUnits || group < 0 || group >= kGroups) return;
  if (writes_.covers(unit, group, received)) {
    cli_->Info(fmt::format("Светильник {}, группа {}: сообщение контроллера не учтено — запись проверяется чтением",
                           unit + 1, group + 1));
    return;
  }
  facts_.recordReportedGroupBit(cli_->Addr(), unit, group, member);
  saves_.saveSettings();
  scheduleGroupsRead(unit);
}

void Core::pumpState(std::stop_token stop) {
  using clock = std::chrono::steady_clock;
  auto next = clock::now() + opts_.statePeriod;
  while (util::SleepUntil(next, stop)) {
    next += opts_.statePeriod;
    if (auto now = clock::now(); next < now) next = now + opts_.statePeriod;  // after a stall, no burst
    // Nobody listens: a new stream starts with a full state of its own.
    if (live_.takeDirty() && live_.openStreams() > 0) document_.pushState();
  }
}

}  // namespace web
