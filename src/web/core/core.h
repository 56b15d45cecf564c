// The service without HTTP: the one link, the one settings store, the live
// state and the parts that work on them (facts, saves, unit reads,
// commands, the state publisher), the background parts (the verifier, the
// event pump) and the identify queue. Its tasks turn link traffic and state
// changes into stream messages, run the event pump and the verifier, probe
// the bus of every connection and retry failed saves. Handlers and jobs
// take the parts they need; the core itself is for connecting, probing and
// blinking.
//
// Thread-safety: handlers, pumps, jobs and probes call it concurrently;
// shared state is guarded where it lives.
// Lock order: the hub's order lock comes first; every other lock is
// innermost. The model, the hub's table, the job slot, the group writes, the
// identify queue, the verifier's queue, the link status, the store and the
// saves' error are each taken alone, and nothing is called out (log, save,
// send) while one is held. The order lock is held only while a job record or
// a whole state is read and offered to the streams, and is never taken under
// another lock.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "sqi/client.h"
#include "store/store.h"
#include "util/error.h"
#include "util/task_group.h"
#include "web/core/commands.h"
#include "web/core/event_pump.h"
#include "web/core/facts.h"
#include "web/core/membership.h"
#include "web/core/names.h"
#include "web/core/options.h"
#include "web/core/put_backs.h"
#include "web/core/saves.h"
#include "web/core/state_publisher.h"
#include "web/core/unit_reads.h"
#include "web/core/verifier.h"
#include "web/state/group_writes.h"
#include "web/state/identify_queue.h"
#include "web/state/live.h"

namespace web {

class Core : public std::enable_shared_from_this<Core> {
 public:
  static std::shared_ptr<Core> New(std::shared_ptr<sqi::Client> cli, std::shared_ptr<store::Store> st, std::string ver,
                                   std::string built, Options options = {});
  // stop().
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Starts the pumps, the event pump and the verifier and, when the stored
  // controller asks for it, connects.
  // Returns at once; calling it again does nothing.
  void Start();
  // Asks the background tasks to stop and waits for them: a running job
  // ends before its next step and does its final step. A request waiting
  // for the controller holds this up; disconnecting the link first ends it.
  void stop();

  // The owned parts. The references live as long as the Core.
  sqi::Client& link() const { return *cli_; }
  store::Store& store() const { return *st_; }
  const Options& options() const { return opts_; }
  LiveState& live() { return live_; }
  Facts& facts() { return facts_; }
  Saves& saves() { return saves_; }
  UnitReads& reads() { return reads_; }
  Membership& membership() { return membership_; }
  Names& names() { return names_; }
  Commands& commands() { return commands_; }
  PutBacks& putBacks() { return putBacks_; }
  StatePublisher& publisher() { return publisher_; }
  // The tasks stop waits for: a job runs on one, and Spawn is refused once the service stops.
  util::TaskGroup& tasks() { return tasks_; }

  // Resets the model and points the link at addr; the bus is probed once
  // the connection is up.
  void connectTo(const std::string& addr);
  // Keeps ctrl as the chosen controller in the settings (a failed save is
  // told, and the connection goes ahead) and connects to it.
  void chooseController(const store::Controller& ctrl);
  // Drops the connection at the user's word, logged and shown.
  void disconnect();
  // Reads the controller and bus state into a fresh bus record; a probe
  // during which the link was pointed at another controller changes nothing.
  void probeBus(bool withCount);
  // Asks each of the 64 addresses once which answer (one query each, about
  // 3 s on a real bus) and records the answer as the unit's presence.
  void findLamps(const std::string& addr);
  // A bus probe with count on a task of its own, ending with a toast; one
  // asked for while a count runs joins it.
  void countBus();
  // Puts the DALI input into DALI mode, then probes the bus on a task of its own.
  util::Status enableBus();

  // Blinks the unit so that it can be found in the ceiling (identify.cpp);
  // units asked for while one blinks take their turn.
  void identifyUnit(int unit);

 private:
  Core(std::shared_ptr<sqi::Client> cli, std::shared_ptr<store::Store> st, std::string ver, std::string built,
       Options options);

  // The stream pumps (pumps.cpp).
  void pumpLog(std::stop_token stop, std::shared_ptr<sqi::LogQueue> queue, sqi::CancelFunc cancel);
  void pumpState(std::stop_token stop);
  // A probe without count for each connection the link establishes.
  void probeConnections(std::stop_token stop, std::shared_ptr<sqi::ConnQueue> queue, sqi::CancelFunc cancel);
  // Blinks the queued units one after another until none waits.
  void blinkQueued(std::stop_token stop);
  // The blink sequence of one unit of the controller at addr, back to the level it had.
  void identify(std::stop_token stop, int unit, const std::string& addr);

  // Constant after construction.
  const std::shared_ptr<sqi::Client> cli_;
  const std::shared_ptr<store::Store> st_;
  const Options opts_;

  LiveState live_;
  model& model_{live_.liveModel()};
  GroupWrites writes_;
  Facts facts_{model_, *st_};
  Saves saves_{*st_, *cli_, live_};
  UnitReads reads_{*cli_, model_, facts_};
  Membership membership_{*cli_, reads_, writes_, facts_, saves_, live_};
  Names names_{*cli_, *st_, saves_, live_};
  Commands commands_{*cli_, model_, *st_, saves_};
  PutBacks putBacks_{*cli_, *st_, reads_, commands_, live_, saves_};
  StatePublisher publisher_;
  // The background parts: Start runs them on tasks_, which Stop joins
  // before either goes; the event pump hands the verifier its requests.
  Verifier verifier_{*cli_, *st_, live_, facts_, reads_, saves_, publisher_, opts_};
  EventPump events_{*cli_, live_, facts_, saves_, writes_, verifier_};
  std::atomic<bool> started_{false};
  std::atomic<bool> counting_{false};  // a bus probe with count runs
  IdentifyQueue identifying_;

  // Last: its tasks use everything above.
  util::TaskGroup tasks_;
};

}  // namespace web
