// The web service: one Server over the one link and the one settings store.
// It owns the live model, the hub of open event streams, the job slot, the
// verify queue and the router; its background tasks turn link traffic,
// controller events and state changes into stream messages.
//
// Thread-safety: handlers, pumps, jobs and probes run concurrently; shared
// state is guarded where it lives (model, hub, job slot, store, link) and
// dirty_ is a lone atomic. Every lock is innermost: the model, the link
// status, the job slot, the store and saveMu_ are each taken alone. The
// router is built in NewServer and only read afterwards.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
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
#include "web/http/router.h"
#include "web/job_runner.h"
#include "web/request_bodies.h"
#include "web/state/group_writes.h"
#include "web/state/hub.h"
#include "web/state/identify_queue.h"
#include "web/state/jobs.h"
#include "web/state/model.h"
#include "web/state/snapshot.h"

namespace web {

using namespace std::chrono_literals;

// Periods that are behaviour; tests shorten them.
struct Options {
  std::chrono::milliseconds statePeriod = 200ms;    // state messages are coalesced per period
  std::chrono::milliseconds keepAlivePeriod = 20s;  // comment line on every open stream
  std::chrono::milliseconds identifyBlink = 350ms;  // each half of an identify blink
  std::chrono::milliseconds verifyDebounce = 1500ms;  // quiet time after the last event before a read-back pass
  std::chrono::milliseconds applyPause = 30ms;      // between the changes of a matrix apply, so it does not flood the controller
  std::chrono::milliseconds saveRetry = 30s;        // how often settings that could not be saved are tried again
};

// A request for background verification; -1 stands for none.
struct verifyReq {
  int group = -1;
  int unit = -1;
  int groupsOf = -1;  // a unit whose membership is read once no job holds the bus
  std::string from;   // the link address when the event was taken in
};

inline constexpr std::size_t kVerifyQueue = 64;
// Group members stop joining a read-back pass once it holds this many units.
inline constexpr std::size_t kVerifyCap = 24;

class Server : public std::enable_shared_from_this<Server> {
 public:
  static std::shared_ptr<Server> NewServer(std::shared_ptr<sqi::Client> cli, std::shared_ptr<store::Store> st,
                                           std::string ver, std::string built, Options options = {});
  // Stop().
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Starts the pumps and, when the stored controller asks for it, connects.
  // Returns at once; calling it again does nothing.
  void Start();
  // Asks the background tasks to stop and waits for them: a running job
  // ends before its next step and does its final step. A request waiting
  // for the controller holds this up; disconnecting the link first ends it.
  void Stop();
  // The router to serve; it keeps this Server alive while it is held.
  std::shared_ptr<const Router> Routes() const { return {shared_from_this(), &mux_}; }

  // Shared by handlers, jobs and pumps.
  void markDirty() { dirty_.store(true); }
  void pushJob();
  void toast(std::string_view kind, std::string_view text);
  void pushState();
  Snapshot snapshot() const;
  // Resets the model and points the link at addr; the bus is probed once
  // the connection is up (probeConnections).
  void connectTo(const std::string& addr);
  // Reads the controller and bus state into a fresh bus record; a probe
  // during which the link was pointed at another controller changes nothing.
  void probeBus(bool withCount);
  void scheduleVerifyUnit(int unit);
  void scheduleVerifyGroup(int group);
  void scheduleGroupsRead(int unit);
  // Writes the settings file and tells how it went (noteSave); false when it failed.
  bool saveSettings();
  // A failed save is written to the traffic log, sent as an error toast and
  // kept as the state's save_error until a save succeeds; saves are tried
  // again every saveRetry meanwhile. Returns whether the save succeeded.
  bool noteSave(const util::Status& saved);
  // Why the last save failed; empty when every change is saved.
  std::string saveError() const;

  // The owned parts, for the jobs and for tests.
  web::model& liveModel() { return model_; }
  web::jobs& jobSlot() { return jobs_; }
  std::size_t openStreams() const { return hub_.count(); }

 private:
  Server(std::shared_ptr<sqi::Client> cli, std::shared_ptr<store::Store> st, std::string ver, std::string built,
         Options options);

  using method = void (Server::*)(httplib::Response&, const Request&);
  void route(std::string_view pattern, method handler);
  void routes();

  // Answer helpers that need the link or the dirty flag.
  bool requireConn(httplib::Response& w);
  void ok(httplib::Response& w, const util::Status& result);

  // Handlers.
  void hPage(httplib::Response& w, const Request& r);
  void hState(httplib::Response& w, const Request& r);
  void hLog(httplib::Response& w, const Request& r);
  void hStream(httplib::Response& w, const Request& r);
  void hJobCancel(httplib::Response& w, const Request& r);

  // Connection, bus, unit, group and switch operations.
  void hConnect(httplib::Response& w, const Request& r);
  void hDisconnect(httplib::Response& w, const Request& r);
  void hBusProbe(httplib::Response& w, const Request& r);
  void hBusEnable(httplib::Response& w, const Request& r);
  void hUnitPower(httplib::Response& w, const Request& r);
  void hUnitLevel(httplib::Response& w, const Request& r);
  void hUnitIdentify(httplib::Response& w, const Request& r);
  void hUnitName(httplib::Response& w, const Request& r);
  void hNames(httplib::Response& w, const Request& r);
  void hGroupPower(httplib::Response& w, const Request& r);
  void hGroupLevel(httplib::Response& w, const Request& r);
  void hGroupName(httplib::Response& w, const Request& r);
  void hSwitchBind(httplib::Response& w, const Request& r);
  void hSwitchUnbind(httplib::Response& w, const Request& r);
  void hSwitchName(httplib::Response& w, const Request& r);
  // The path index within limit, then the connection where needConn; on
  // failure the answer is written and nullopt returned.
  std::optional<int> target(httplib::Response& w, const Request& r, int limit, bool needConn);
  // The answer of a naming handler after its store operation.
  void saved(httplib::Response& w, const util::Status& result);
  // Blinks the queued units one after another until none waits.
  void blinkQueued(std::stop_token stop);
  // The blink sequence of one unit of the controller at addr, back to the level it had.
  void identify(std::stop_token stop, int unit, const std::string& addr);

  // Background tasks.
  void pumpLog(std::stop_token stop, std::shared_ptr<sqi::LogQueue> queue, sqi::CancelFunc cancel);
  void pumpEvents(std::stop_token stop, std::shared_ptr<sqi::EventQueue> queue, sqi::CancelFunc cancel);
  void pumpState(std::stop_token stop);
  void applyEvent(const sqi::EventFrame& ev);
  // A probe without count for each connection the link establishes.
  void probeConnections(std::stop_token stop, std::shared_ptr<sqi::ConnQueue> queue, sqi::CancelFunc cancel);
  void applyMembershipEvent(int unit, int group, bool member, groupWrites::clock::time_point received);
  void retrySaves(std::stop_token stop);

  // Jobs.
  // Takes the job slot for the plan and runs it on a task of its own; the
  // slot's refusal otherwise (job_runner.cpp).
  util::Status runJob(JobPlan plan);
  void runSteps(std::stop_token stop, std::stop_token cancel, JobPlan& plan);
  // Group scan (job_scan.cpp).
  util::Status scanGroups(int first, int last);
  StepEnd scanUnit(const std::string& key, int unit);
  // The unit's membership, confirmed by repeated reads, into the model and
  // the store under key; the read's error otherwise (also recorded).
  util::Status readUnitGroups(const std::string& key, int unit);
  void hScan(httplib::Response& w, const Request& r);
  void hUnitRead(httplib::Response& w, const Request& r);
  // Verified group writes and the matrix apply (job_apply.cpp).
  struct Verified {
    bool confirmed = false;
    int attempts = 0;
    std::optional<util::Error> error;
  };
  Verified writeGroupVerified(int unit, int group, bool member);
  util::Status applyMatrix(std::vector<MatrixChange> changes);
  StepEnd applyChange(const std::string& key, const MatrixChange& change);
  void hApply(httplib::Response& w, const Request& r);
  void hUnitGroup(httplib::Response& w, const Request& r);
  // Re-addressing of the bus (job_reinit.cpp).
  util::Status reinitBus();
  void hBusReinit(httplib::Response& w, const Request& r);

  // Background verification, switch scan, refresh and all-units.
  void verifyLoop(std::stop_token stop);
  // One read-back pass on the controller at addr, where the requests came
  // from; it ends early when stop is requested or the link is pointed elsewhere.
  void verifyGroups(const std::string& addr, const std::vector<int>& groups, const std::vector<int>& units,
                    std::stop_token stop);
  // Reads the membership of the units on the controller at addr and saves
  // it; false, leaving them waiting, while a job holds the bus.
  bool readMemberships(const std::string& addr, std::set<int>& units, std::stop_token stop);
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
  // Switch scan (job_switches.cpp).
  void hSwitchScan(httplib::Response& w, const Request& r);
  util::Status scanSwitches();
  StepEnd scanSwitch(int port, int& configured);
  // State refresh (job_refresh.cpp).
  void hRefresh(httplib::Response& w, const Request& r);
  util::Status refreshStates();
  StepEnd refreshUnit(int unit, int& silent);
  void refreshGroup(int group);
  // All units on or off (job_all.cpp).
  void hAll(httplib::Response& w, const Request& r);
  util::Status allUnits(bool on, int level);

  // The state document, and the stream event {"type":"state","data":...}.
  std::string encodeSnapshot(const Snapshot& s) const;
  std::string encodeStateEvent(const Snapshot& s) const;

  // Constant after construction.
  const std::shared_ptr<sqi::Client> cli_;
  const std::shared_ptr<store::Store> st_;
  const std::string ver_;
  const std::string built_;
  const Options opts_;

  web::model model_;
  web::hub hub_;
  web::jobs jobs_;
  Router mux_;  // built by the constructor, read-only afterwards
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
