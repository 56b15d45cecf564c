// Background verification: units and groups that controller events touched
// are collected until the events calm down, then the affected units are
// asked on the bus what they really do; units whose membership the
// controller reported changed have their groups read once no job runs.
// Between events, the drift pass compares the bus with its baseline.
//
// Thread-safety: the verify calls take any thread and never block (a
// request that finds the queue full is dropped); run is the one task that
// reads the queue, and the pending requests are owned by it. The queue's
// lock is innermost and nothing is called while it is held.
// References: the link, the store, the live state, the facts, the unit
// reads, the saves, the state document and the options; their owner keeps
// them alive and stops run before it lets them go.
#pragma once

#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "sqi/client.h"
#include "store/store.h"
#include "util/channel.h"
#include "web/core/facts.h"
#include "web/core/options.h"
#include "web/core/saves.h"
#include "web/core/state_publisher.h"
#include "web/core/unit_reads.h"
#include "web/state/live.h"

namespace web {

class Verifier {
 public:
  Verifier(sqi::Client& link, store::Store& st, LiveState& live, Facts& facts, UnitReads& reads, Saves& saves,
           const StatePublisher& publisher, const Options& options)
      : link_(link),
        st_(st),
        live_(live),
        model_(live.liveModel()),
        facts_(facts),
        reads_(reads),
        saves_(saves),
        publisher_(publisher),
        opts_(options) {}
  Verifier(const Verifier&) = delete;
  Verifier& operator=(const Verifier&) = delete;

  // A unit, or the members of a group, an event changed: read back once the
  // events calm down. The request is of the controller the link points at now.
  void verifyUnit(int unit);
  void verifyGroup(int group);
  // A unit whose membership the controller reported changed: its groups are
  // read once no job holds the bus.
  void readGroupsOf(int unit);

  // The loop: read-back passes after the debounce, and a drift pass every
  // drift period while no events come in, until stop is requested.
  void run(std::stop_token stop);

 private:
  // A request for background verification; -1 stands for none.
  struct verifyReq {
    int group = -1;
    int unit = -1;
    int groupsOf = -1;  // a unit whose membership is read once no job holds the bus
    std::string from;   // the link address when the event was taken in
  };

  // One read-back pass on the controller at addr, where the requests came
  // from; it ends early when stop is requested or the link is pointed elsewhere.
  void verifyGroups(const std::string& addr, const std::vector<int>& groups, const std::vector<int>& units,
                    std::stop_token stop);
  // Reads the membership of the units on the controller at addr and saves
  // it; false, leaving them waiting, while a job holds the bus.
  bool readMemberships(const std::string& addr, std::set<int>& units, std::stop_token stop);
  // Reads the membership of every unit of the baseline on the controller at
  // addr and records the pass; nothing when there is no baseline, and a pass
  // that a job, the stop or a link pointed elsewhere cut short records nothing
  // (drift_watch.cpp).
  void driftPass(const std::string& addr, std::stop_token stop);

  sqi::Client& link_;
  store::Store& st_;
  LiveState& live_;
  model& model_;
  Facts& facts_;
  UnitReads& reads_;
  Saves& saves_;
  const StatePublisher& publisher_;
  const Options& opts_;
  util::Channel<verifyReq> queue_{kVerifyQueue};
};

}  // namespace web
