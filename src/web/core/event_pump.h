// The event pump: the controller's event frames change the live model, and
// what an event says of the bus is handed to the verifier to be read back.
// A membership report the controller makes of a verified write under way is
// left to that write's read-back.
//
// Thread-safety: run is one task, the only caller of everything else here;
// the parts it calls guard themselves, and it holds no lock of its own.
// References: the link, the live state, the facts, the saves, the group
// writes and the verifier; their owner keeps them alive and stops run before
// it lets them go.
#pragma once

#include <memory>
#include <stop_token>

#include "sqi/client.h"
#include "web/core/facts.h"
#include "web/core/saves.h"
#include "web/core/verifier.h"
#include "web/state/group_writes.h"
#include "web/state/live.h"

namespace web {

class EventPump {
 public:
  EventPump(sqi::Client& link, LiveState& live, Facts& facts, Saves& saves, const GroupWrites& writes,
            Verifier& verifier)
      : link_(link),
        live_(live),
        model_(live.liveModel()),
        facts_(facts),
        saves_(saves),
        writes_(writes),
        verifier_(verifier) {}
  EventPump(const EventPump&) = delete;
  EventPump& operator=(const EventPump&) = delete;

  // Takes in the frames of queue until stop is requested or it closes, then
  // cancels the subscription.
  void run(std::stop_token stop, std::shared_ptr<sqi::EventQueue> queue, sqi::CancelFunc cancel);

 private:
  void applyEvent(const sqi::EventFrame& frame);
  void applyMembershipEvent(int unit, int group, bool member, GroupWrites::Clock::time_point received);

  sqi::Client& link_;
  LiveState& live_;
  model& model_;
  Facts& facts_;
  Saves& saves_;
  const GroupWrites& writes_;
  Verifier& verifier_;
};

}  // namespace web
