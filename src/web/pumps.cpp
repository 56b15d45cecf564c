// The three pumps: link log entries become "log" messages, controller event
// frames change the model, and a dirty state becomes one "state" message
// per period.
#include "sqi/events.h"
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

void Server::applyEvent(const sqi::EventFrame& frame) {
  auto ev = sqi::DecodeEvent(frame);
  if (!ev) return;
  switch (ev->Kind) {
    case sqi::EventKind::BusCount:
      model_.setBusCount(ev->Value);
      break;
    case sqi::EventKind::UnitPower:
      model_.setUnitPower(ev->Unit, ev->Value != 0);
      scheduleVerifyUnit(ev->Unit);
      break;
    case sqi::EventKind::UnitLevel:
      model_.setUnitLevel(ev->Unit, ev->Value);
      scheduleVerifyUnit(ev->Unit);
      break;
    case sqi::EventKind::Membership:
      model_.setUnitGroupBit(ev->Unit, ev->Group, ev->Value != 0);
      st_->SetLampGroupBit(cli_->Addr(), ev->Unit, ev->Group, ev->Value != 0);
      break;
    case sqi::EventKind::GroupPower:
      model_.setGroupPower(ev->Group, ev->Value != 0);
      if (!model_.applyGroupToUnits(ev->Group, -1, ev->Value != 0).empty()) scheduleVerifyGroup(ev->Group);
      break;
    case sqi::EventKind::GroupLevel:
      model_.setGroupLevel(ev->Group, ev->Value);
      if (!model_.applyGroupToUnits(ev->Group, ev->Value, true).empty()) scheduleVerifyGroup(ev->Group);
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
