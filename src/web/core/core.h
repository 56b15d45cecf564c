// The service without HTTP: the one link, the one settings store and the
// live state (model, hub of open streams, job slot, group writes, identify
// queue), the dirty flag, the verify queue and the save error. Its tasks
// turn link traffic, controller events and state changes into stream
// messages, probe the bus of every connection, verify what events touched
// and retry failed saves. It is also the one place that writes a fact to
// both the model and the store (group bits, read memberships, silence).
//
// Thread-safety: handlers, pumps, jobs and probes call it concurrently;
// shared state is guarded where it lives and dirty_ is a lone atomic.
// Lock order: there is none to keep, because every lock is innermost. The
// model, the hub, the job slot, the group writes, the identify queue, the
// link status, the store and saveMu_ are each taken alone, and nothing is
// called out (log, save, send) while one is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "sqi/client.h"
#include "store/store.h"
#include "util/channel.h"
#include "util/error.h"
#include "util/task_group.h"
#include "web/core/options.h"
#include "web/state/group_writes.h"
#include "web/state/hub.h"
#include "web/state/identify_queue.h"
#include "web/state/jobs.h"
#include "web/state/model.h"
#include "web/state/snapshot.h"

namespace web {

// What the controller's report of a group write is worth when the unit does not show it.
inline constexpr const char* kGroupNotTaken = "светильник не принял изменение группы за 3 попытки";

class Core : public std::enable_shared_from_this<Core> {
 public:
  static std::shared_ptr<Core> New(std::shared_ptr<sqi::Client> cli, std::shared_ptr<store::Store> st,
                                   std::string ver, std::string built, Options options = {});
  // Stop().
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Starts the pumps and, when the stored controller asks for it, connects.
  // Returns at once; calling it again does nothing.
  void Start();
  // Asks the background tasks to stop and waits for them: a running job
  // ends before its next step and does its final step. A request waiting
  // for the controller holds this up; disconnecting the link first ends it.
  void Stop();

  // The owned parts. The references live as long as the Core.
  sqi::Client& link() const { return *cli_; }
  store::Store& store() const { return *st_; }
  const Options& options() const { return opts_; }
  web::model& liveModel() { return model_; }
  web::jobs& jobSlot() { return jobs_; }
  web::hub& streams() { return hub_; }
  std::size_t openStreams() const { return hub_.count(); }
  // Runs body on a task that Stop waits for; false once the service stops.
  bool spawn(std::string name, std::function<void(std::stop_token)> body);

  // What the pages see.
  void markDirty() { dirty_.store(true); }
  void pushJob();
  void toast(std::string_view kind, std::string_view text);
  void pushState();
  Snapshot snapshot() const;
  // The state document, and the stream event {"type":"state","data":...}.
  std::string encodeSnapshot(const Snapshot& s) const;
  std::string encodeStateEvent(const Snapshot& s) const;

  // Resets the model and points the link at addr; the bus is probed once
  // the connection is up.
  void connectTo(const std::string& addr);
  // Reads the controller and bus state into a fresh bus record; a probe
  // during which the link was pointed at another controller changes nothing.
  void probeBus(bool withCount);
  // A bus probe with count on a task of its own, ending with a toast; one
  // asked for while a count runs joins it.
  void countBus();
  // Puts the DALI input into DALI mode, then probes the bus on a task of its own.
  util::Status enableBus();

  // Writes the settings file and tells how it went (noteSave); false when it failed.
  bool saveSettings();
  // A failed save is written to the traffic log, sent as an error toast and
  // kept as the state's save_error until a save succeeds; saves are tried
  // again every saveRetry meanwhile. Returns whether the save succeeded.
  bool noteSave(const util::Status& saved);
  // Why the last save failed; empty when every change is saved.
  std::string saveError() const;

  // Facts that live in both the model and the store, filed under the
  // controller key the caller read them on.
  // The membership mask confirmed by reads; error is shown beside it.
  void recordUnitGroups(const std::string& key, int unit, std::uint16_t mask, const std::string& error);
  // A unit that did not answer its membership read.
  void recordUnitSilent(const std::string& key, int unit);
  // A membership read that failed otherwise: the groups are unknown, the error shown (model only).
  void recordGroupsUnread(int unit, const std::string& error);
  // A group write the unit did not take (model only).
  void recordUnitError(int unit, const std::string& error);
  // A group bit the unit showed in a read-back after a write.
  void recordGroupBit(const std::string& key, int unit, int group, bool member);
  // A group bit the controller reported writing.
  void recordReportedGroupBit(const std::string& key, int unit, int group, bool member);
  // After re-addressing: the units forgot their groups and may have new addresses.
  void forgetGroups(const std::string& key);

  // Commands to lamps and inputs, sent and recorded as commanded
  // (commands.cpp). The level is one the link sends, already clamped.
  util::Status switchUnit(int unit, bool on);
  util::Status dimUnit(int unit, int level);
  util::Status switchGroup(int group, bool on);
  util::Status dimGroup(int group, int level);
  // Binds a controller input as a wall switch to a target, or returns it to
  // a plain discrete input; either is written to the traffic log.
  util::Status bindSwitch(int input, std::uint8_t object, std::uint8_t channel);
  util::Status releaseSwitch(int input);

  // Unit reads (unit_reads.cpp).
  // The unit's membership, confirmed by repeated reads, into the model and
  // the store under key; the read's error otherwise (recorded on the unit).
  util::Status readUnitGroups(const std::string& key, int unit);
  // As readUnitGroups, but an error other than silence is left to the
  // caller to record; the value says whether the reads agreed.
  util::Result<bool> readUnitGroupsOnce(const std::string& key, int unit);
  // What a unit reports on the bus, recorded as its read-back: a unit that
  // does not answer is marked silent; other failures change nothing.
  struct RealRead {
    enum Kind { Answered, Silent, Failed } kind = Failed;
    int level = 0;
    bool on = false;
  };
  RealRead readBack(int unit);
  // The controller's commanded level and on state of a unit, into the model;
  // false when the level could not be read.
  bool readCommanded(int unit);

  // A group membership change that counts only once the unit shows it in a
  // read-back (group_write.cpp); a confirmed one is recorded under key.
  struct Verified {
    bool confirmed = false;
    int attempts = 0;
    std::optional<util::Error> error;
  };
  Verified writeGroupVerified(const std::string& key, int unit, int group, bool member);

  // Blinks the unit so that it can be found in the ceiling (identify.cpp);
  // units asked for while one blinks take their turn.
  void identifyUnit(int unit);

 private:
  Core(std::shared_ptr<sqi::Client> cli, std::shared_ptr<store::Store> st, std::string ver, std::string built,
       Options options);

  // A request for background verification; -1 stands for none.
  struct verifyReq {
    int group = -1;
    int unit = -1;
    int groupsOf = -1;  // a unit whose membership is read once no job holds the bus
    std::string from;   // the link address when the event was taken in
  };

  void scheduleVerifyUnit(int unit);
  void scheduleVerifyGroup(int group);
  void scheduleGroupsRead(int unit);

  // Background tasks.
  void pumpLog(std::stop_token stop, std::shared_ptr<sqi::LogQueue> queue, sqi::CancelFunc cancel);
  void pumpEvents(std::stop_token stop, std::shared_ptr<sqi::EventQueue> queue, sqi::CancelFunc cancel);
  void pumpState(std::stop_token stop);
  void applyEvent(const sqi::EventFrame& ev);
  // A probe without count for each connection the link establishes.
  void probeConnections(std::stop_token stop, std::shared_ptr<sqi::ConnQueue> queue, sqi::CancelFunc cancel);
  void applyMembershipEvent(int unit, int group, bool member, groupWrites::clock::time_point received);
  void retrySaves(std::stop_token stop);
  void verifyLoop(std::stop_token stop);
  // One read-back pass on the controller at addr, where the requests came
  // from; it ends early when stop is requested or the link is pointed elsewhere.
  void verifyGroups(const std::string& addr, const std::vector<int>& groups, const std::vector<int>& units,
                    std::stop_token stop);
  // Reads the membership of the units on the controller at addr and saves
  // it; false, leaving them waiting, while a job holds the bus.
  bool readMemberships(const std::string& addr, std::set<int>& units, std::stop_token stop);
  // Blinks the queued units one after another until none waits.
  void blinkQueued(std::stop_token stop);
  // The blink sequence of one unit of the controller at addr, back to the level it had.
  void identify(std::stop_token stop, int unit, const std::string& addr);

  // Constant after construction.
  const std::shared_ptr<sqi::Client> cli_;
  const std::shared_ptr<store::Store> st_;
  const std::string ver_;
  const std::string built_;
  const Options opts_;

  web::model model_;
  web::hub hub_;
  web::jobs jobs_;
  mutable SnapshotEncoder encoder_;
  std::atomic<bool> dirty_{false};
  util::Channel<verifyReq> verify_{kVerifyQueue};
  groupWrites writes_;
  mutable std::mutex saveMu_;
  std::string saveError_;  // guarded by saveMu_
  std::atomic<bool> started_{false};
  std::atomic<bool> counting_{false};  // a bus probe with count runs
  identifyQueue identifying_;

  // Last: its tasks use everything above.
  util::TaskGroup tasks_;
};

}  // namespace web
