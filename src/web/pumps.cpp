// The three pumps: link log entries become "log" messages, controller event
// frames change the model, and a dirty state becomes one "state" message
// per period.
#include "util/task_group.h"
#include "web/server.h"

namespace web {

void Server::pumpLog(std::stop_token stop, std::shared_ptr<sqi::LogQueue> queue, sqi::CancelFunc cancel) {
  while (auto entry = queue->Receive(stop)) {
    hub_.send("log", sqi::EncodeLogEntry(*entry));
    if (entry->Kind == "info" || entry->Kind == "error") markDirty();
  }
  cancel();
}

void Server::pumpEvents(std::stop_token stop, std::shared_ptr<sqi::EventQueue> queue, sqi::CancelFunc cancel) {
  while (auto ev = queue->Receive(stop)) {
    applyEvent(*ev);
    markDirty();
  }
  cancel();
}

void Server::applyEvent(const sqi::EventFrame& ev) {
  const auto& p = ev.Payload;
  switch (ev.Cmd) {
    case 0x74:  // bus count
      if (p.size() >= 1) model_.setBusCount(p[0]);
      break;
    case 0x75:  // unit on/off
      if (p.size() >= 2) {
        model_.setUnitPower(p[0], p[1] != 0);
        scheduleVerifyUnit(p[0]);
      }
      break;
    case 0x76:  // unit level
      if (p.size() >= 2) {
        model_.setUnitLevel(p[0], p[1]);
        scheduleVerifyUnit(p[0]);
      }
      break;
    case 0x77:    // added to a group
    case 0x78: {  // removed from a group
      if (p.size() < 2) break;
      bool member = ev.Cmd == 0x77;
      model_.setUnitGroupBit(p[0], p[1], member);
      // Out-of-range indexes would only file junk records.
      if (p[0] < kUnits && p[1] < kGroups) st_->SetLampGroupBit(cli_->Addr(), p[0], p[1], member);
      break;
    }
    case 0x7A:    // group on/off
    case 0x7B: {  // group level; both carry 0/1 for off/on and a level otherwise
      if (p.size() < 2) break;
      int value = p[1];
      int level = -1;
      bool on = true;
      if (value == 0 || value == 1) {
        on = value == 1;
        model_.setGroupPower(p[0], on);
      } else {
        level = value;
        model_.setGroupLevel(p[0], value);
      }
      if (!model_.applyGroupToUnits(p[0], level, on).empty()) scheduleVerifyGroup(p[0]);
      break;
    }
    default:
      break;
  }
}

void Server::pumpState(std::stop_token stop) {
  using clock = std::chrono::steady_clock;
  auto next = clock::now() + opts_.statePeriod;
  while (util::SleepUntil(next, stop)) {
    next += opts_.statePeriod;
    if (auto now = clock::now(); next < now) next = now + opts_.statePeriod;  // after a stall, no burst
    // Nobody listens: a new stream starts with a full state of its own.
    if (dirty_.exchange(false) && hub_.count() > 0) pushState();
  }
}

}  // namespace web
