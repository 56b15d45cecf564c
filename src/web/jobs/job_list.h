// The jobs the service can start. Each takes the job slot and runs on a
// task of its own; the value says it started, the error why not (the
// slot's busy text, or the job's own refusal). Each keeps the tools until
// the job ends: the core's Stop waits for it.
#pragma once

#include <vector>

#include "util/error.h"

namespace web {

struct JobTools;

// The kinds of the jobs that wait on the installer: they name what such a
// job asks about at the live state's prompt desk.
inline constexpr const char* kWalkJob = "walk";
inline constexpr const char* kSwitchCheckJob = "switch_check";
inline constexpr const char* kRemapJob = "remap";

// One wanted group membership change of the matrix apply.
struct MatrixChange {
  int Unit = 0;
  int Group = 0;
  bool Member = false;
};

// The membership of units first..last (clamped to the bus), each confirmed
// by repeated reads, into the model and the settings.
util::Status scanGroups(const JobTools& tools, int first, int last);
// The changes, each verified by a read-back; a repeated unit/group pair
// counts once, as its last change.
util::Status applyMatrix(const JobTools& tools, std::vector<MatrixChange> changes);
// The unit's membership written back to the baseline: read first, then each
// group that differs, verified; refused for a unit outside the baseline.
util::Status restoreBaseline(const JobTools& tools, int unit);
// Re-addressing of the whole bus; the units forget their groups.
util::Status reinitBus(const JobTools& tools);
// The mode of every controller input and the bindings of wall switches.
util::Status scanSwitches(const JobTools& tools);
// The commanded and real state of every unit and group.
util::Status refreshStates(const JobTools& tools);
// Every unit on at level (full when 0), or off.
util::Status allUnits(const JobTools& tools, bool on, int level);
// The naming walk over the units that answered, in address order: each
// blinks until the installer answers through the live state's walk desk
// (a name, which the answer saves, a skip or "не видно"); with darkOthers
// every other one is off meanwhile. Every lamp ends as it was found.
util::Status walkNames(const JobTools& tools, bool darkOthers);
// The remap after a re-addressing: the units that answer blink one after
// another, and for each the installer picks through the prompt desk which
// lamp of the snapshot it was (or skips it); then the chosen lamps get their
// names back and their groups written, verified. Refused without a snapshot.
util::Status remapNames(const JobTools& tools, bool darkOthers);
// The switch checklist over the inputs bound to a lamp or a group: for each
// the installer presses the switch, and the target's event and read-back
// give the input's check in the model; a skip through the live state's
// prompt desk moves on. With only, just those inputs among them.
util::Status checkSwitches(const JobTools& tools, const std::vector<int>& only = {});
// The line's plan applied: the planned groups of every placed lamp, read
// from the unit first and written only where they differ, each write
// verified; then every planned switch bound and read back. Refused without
// a plan or with nothing placed and no switch planned.
util::Status applyPlan(const JobTools& tools);

}  // namespace web
