// The live model of the installation: what the service last commanded, was
// told by controller events or read back, for every DALI unit, group and
// controller input the protocol addresses, and the bus. It holds no names
// and is never saved; the snapshot merges it with the stored records.
//
// Thread-safety: every operation takes the model's read-write lock for its
// whole run. The model lock is innermost: nothing else is locked or called
// while it is held (the pure name helpers excepted).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <vector>

#include "sqi/protocol.h"

namespace web {

using sqi::kDaliInput;
using sqi::kGroups;
using sqi::kInputs;
using sqi::kUnits;

struct UnitState {
  int Index = 0;
  std::string Name;
  std::string Note;
  bool On = false;
  int Level = 0;
  bool StateKnown = false;
  std::uint16_t Groups = 0;
  bool GroupsKnown = false;
  bool Scanned = false;
  bool Present = false;
  std::string Error;
  int Pending = 0;
  bool RealKnown = false;
  int RealLevel = 0;
  bool RealOn = false;
  bool RealSilent = false;
  // The stored baseline (never the model's own): the membership as built.
  bool InBaseline = false;
  std::uint16_t BaselineGroups = 0;

  bool operator==(const UnitState&) const = default;
};

// How a unit of the baseline stands against it: it no longer answers, or
// answers with other groups (typically a replaced driver).
enum class Drift { None, Silent, Groups };
Drift driftOf(const UnitState& u);

struct GroupState {
  int Index = 0;
  std::string Name;
  bool On = false;
  int Level = 0;
  bool StateKnown = false;
  int Members = 0;
  bool RealKnown = false;
  int RealLevel = 0;
  bool RealOn = false;
  bool RealMixed = false;
  bool RealSilent = false;

  bool operator==(const GroupState&) const = default;
};

// What the switch checklist found for an input: its target reacted as the
// controller reported, did not, or another target's event came instead.
enum class SwitchCheck { None, Works, NoReaction, OtherTarget };

struct SwitchState {
  int Port = 0;
  int Num = 0;
  std::string Name;
  int Mode = 0;
  std::string ModeName;
  bool ModeKnown = false;
  bool Bound = false;
  int CtrlObj = 0;
  int CtrlCh = 0;
  std::string Target;
  bool Reserved = false;
  std::string Error;
  // The checklist's last word on this binding; gone when the binding changes.
  SwitchCheck Check = SwitchCheck::None;
  std::string CheckText;  // for people: what was seen
  std::string CheckAt;    // local time, HH:MM:SS
  // From the settings in the snapshot: the old address of the lamp it drove
  // before a re-addressing, while no remap has bound it to that lamp anew.
  int BoundBefore = -1;

  bool operator==(const SwitchState&) const = default;
};

struct BusState {
  bool ModeKnown = false;
  int Mode = 0;
  bool IsDali = false;
  bool Ready = false;
  bool ReadyKnown = false;
  int Count = 0;
  bool CountKnown = false;
  std::string Firmware;
  std::string Serial;
  std::uint32_t Uptime = 0;
  std::string CheckedAt;
  // While a count and the search for the answering addresses run: when it
  // began, milliseconds since the epoch; 0 otherwise.
  std::int64_t CountingSince = 0;
};

// The last pass of the background verification: when it ended and how many
// units it asked and found silent. Each unit's own result is its read-back.
struct VerifyState {
  std::string At;  // local time, HH:MM:SS; empty before the first pass
  int Read = 0;
  int Silent = 0;

  bool operator==(const VerifyState&) const = default;
};

// The last pass of the drift watch: when it ended, how many units of the
// baseline it read and how many of them drifted.
struct DriftState {
  std::string At;  // local time, HH:MM:SS; empty before the first pass
  int Checked = 0;
  int Drifted = 0;

  bool operator==(const DriftState&) const = default;
};

// The switch binding as the controller reports it.
struct SwitchBindingInfo {
  int input = 0;  // not used by the model
  int object = 0;
  int channel = 0;
};

// Readable target of a switch binding ("группа DALI № 3").
std::string describeTarget(int object, int channel);

// Members of each group among units whose membership is known.
void recount(const std::array<UnitState, kUnits>& units, std::array<GroupState, kGroups>& groups);

class model {
 public:
  struct Data {
    std::array<UnitState, kUnits> units;
    std::array<GroupState, kGroups> groups;
    std::array<SwitchState, kInputs> switches;
    BusState bus;
    VerifyState verify;
    DriftState drift;
  };

  using Clock = std::chrono::steady_clock;

  model();  // in the reset state

  void reset();
  // What the service commanded or read back; it outdates every controller
  // event read before `at`. A command passes the moment its request went
  // out: the controller's own event of it may be read before its answer.
  void setUnitPower(int unit, bool on, Clock::time_point at = Clock::now());
  void setUnitLevel(int unit, int level, Clock::time_point at = Clock::now());
  void setGroupPower(int group, bool on, Clock::time_point at = Clock::now());
  void setGroupLevel(int group, int level, Clock::time_point at = Clock::now());
  // A controller event read at `read`: applied unless the service set the
  // unit's or group's state after that (an event of an earlier command can
  // be taken in after the answer to a later one). False when not applied.
  bool applyUnitPowerEvent(int unit, bool on, Clock::time_point read);
  bool applyUnitLevelEvent(int unit, int level, Clock::time_point read);
  bool applyGroupPowerEvent(int group, bool on, Clock::time_point read);
  bool applyGroupLevelEvent(int group, int level, Clock::time_point read);
  void setUnitReal(int unit, int level, bool on, bool silent);
  void setGroupReal(int group, int level, bool on, bool mixed, bool silent);
  void setUnitError(int unit, const std::string& text);
  void setUnitGroups(int unit, std::uint16_t mask, bool present, const std::string& error);
  // Whether the unit answered a query of its own, its groups unread.
  void setUnitPresence(int unit, bool present);
  void setCountingSince(std::int64_t since);
  void setUnitGroupBit(int unit, int group, bool member);
  // A membership change the controller reported: as setUnitGroupBit, but
  // the unit's error stays, since only a read-back shows the unit took it.
  void setReportedGroupBit(int unit, int group, bool member);
  // Units of the group (by the model's own membership) take the group's
  // command; returns their indexes in ascending order. level < 0: no level.
  std::vector<int> applyGroupToUnits(int group, int level, bool on);
  void setSwitch(int port, int mode, bool modeKnown, SwitchBindingInfo binding, bool bound, const std::string& error);
  void setSwitchCheck(int port, SwitchCheck check, const std::string& text, const std::string& at);

  // The bus record: the count that controller events report, and whole
  // records from probes.
  void setBusCount(int count);
  BusState bus() const;
  void setBus(BusState bus);
  void setVerified(VerifyState pass);
  void setDriftPass(DriftState pass);

  // Runs f(const Data&) under the read lock and returns its result. f must
  // not take the model lock again.
  template <class F>
  auto read(F&& f) const {
    std::shared_lock lock(mu_);
    return f(static_cast<const Data&>(data_));
  }

  Data copy() const;

 private:
  void resetLocked();
  void recountLocked();
  // The bit, the known and present flags, and the recount.
  void setGroupBitLocked(int unit, int group, bool member);
  void unitPowerLocked(int unit, bool on);
  void unitLevelLocked(int unit, int level);
  void groupPowerLocked(int group, bool on);
  void groupLevelLocked(int group, int level);

  mutable std::shared_mutex mu_;
  Data data_;  // guarded by mu_
  // When the service last set each unit's and group's state; guarded by mu_.
  std::array<Clock::time_point, kUnits> unitSetAt_{};
  std::array<Clock::time_point, kGroups> groupSetAt_{};
};

}  // namespace web
