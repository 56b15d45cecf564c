// The state document: the link status, the live model merged with the
// stored names and membership of the current controller, the job record,
// the stored controller settings and the build texts. It is the answer of
// GET /api/state and the data of every "state" stream message.
//
// Pure data and encoders; safe from any thread on distinct values.
#pragma once

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "sqi/client.h"
#include "store/store.h"
#include "util/json.h"
#include "web/state/jobs.h"
#include "web/state/model.h"
#include "web/state/plan_check.h"

namespace web {

struct Snapshot {
  sqi::Status Status;
  BusState Bus;
  std::array<UnitState, kUnits> Units;
  std::array<GroupState, kGroups> Groups;
  std::array<SwitchState, kInputs> Switches;
  VerifyState Verify;      // left out of JSON before the first pass
  DriftState Drift;        // left out of JSON before the first pass
  std::string BaselineAt;  // of the current controller; left out of JSON when empty
  // The current controller's bus before a re-addressing not yet remapped; left out of JSON when none.
  std::optional<store::BusSnapshot> Readdress;
  std::optional<JobState> Job;  // none before the first job
  store::Plan Plan;             // of the current controller; left out of JSON when empty
  PlanCheck AgainstPlan;        // the plan against the merged units; left out with the plan
  store::Controller Controller;
  std::string ConfigPath;
  bool PasswordSet = false;  // the page shows "Выйти"; left out of JSON when false
  std::string SaveError;     // why the last save failed, while changes are unsaved; left out of JSON when empty
  std::string Version;
  std::string BuildTime;  // left out of JSON when empty
};

// Fills the gaps of the live model from the stored records: names and
// notes always, membership and scan results where the model knows none,
// then recounts the group members over the merged units.
void mergeStored(Snapshot& s, const std::map<int, store::Lamp>& lamps, const std::map<int, store::Group>& groups,
                 const std::map<int, store::Switch>& switches);
// Then the plan, when there is one, checked against the merged units and switches.
void checkStoredPlan(Snapshot& s, store::Plan plan);

void writeStatus(util::JsonWriter& w, const sqi::Status& st);
void writeBus(util::JsonWriter& w, const BusState& bus);
void writeUnit(util::JsonWriter& w, const UnitState& u);
void writeGroup(util::JsonWriter& w, const GroupState& g);
void writeSwitch(util::JsonWriter& w, const SwitchState& s);
void writeSnapshot(util::JsonWriter& w, const Snapshot& s);

// Writes state documents like writeSnapshot, reusing the encoded form of
// every unit, group and input record that is unchanged since the last
// document: most records stay the same between documents, and encoding
// them is most of a document's cost.
// Thread-safety: write may be called from any thread; mu_ is held for the
// whole document.
class SnapshotEncoder {
 public:
  void write(util::JsonWriter& w, const Snapshot& s);

 private:
  template <class Record>
  struct cached {
    std::optional<Record> record;
    std::string json;
  };

  // The cache of each record list; the caller holds mu_.
  auto& cacheOf(const std::array<UnitState, kUnits>&) { return units_; }
  auto& cacheOf(const std::array<GroupState, kGroups>&) { return groups_; }
  auto& cacheOf(const std::array<SwitchState, kInputs>&) { return switches_; }

  std::mutex mu_;
  std::array<cached<UnitState>, kUnits> units_;        // guarded by mu_
  std::array<cached<GroupState>, kGroups> groups_;     // guarded by mu_
  std::array<cached<SwitchState>, kInputs> switches_;  // guarded by mu_
};

// Room for a whole encoded state document, so encoding never reallocates.
inline constexpr std::size_t kSnapshotReserve = 40 * 1024;

}  // namespace web
