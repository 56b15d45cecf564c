// Placing a lamp of the snapshot kept before a re-addressing on the unit
// that holds it now (the remap and the naming walk do it): its name and
// note, then its groups, read first so only those that differ are written,
// each verified; the lamp counts as placed in the snapshot once all of it
// went through. Then each wall switch that drove a lamp placed is bound to
// its new address and read back from the controller.
//
// Thread-safety: on a job's task; the parts of the tools guard themselves.
#pragma once

#include <map>
#include <stop_token>
#include <string>
#include <vector>

#include "store/store.h"
#include "web/jobs/runner.h"

namespace web {

struct LampPlacement {
  bool placed = false;
  bool usedUp = false;  // placing it used the snapshot up
  std::string error;    // why its groups are not as before; empty: they are (or were not known)
  StepEnd end;          // how the step that places it ends
};

LampPlacement placeLamp(const JobTools& tools, const std::string& key, int unit, int old,
                        const store::SnapshotLamp& was, std::stop_token ends);

struct SwitchMove {
  int input = 0;
  std::string name;     // the switch's name; empty: none
  int now = 0;          // the lamp's new address
  std::string outcome;  // "выключатель 1: светильник 2 → 4", or why it is not
  bool done = false;
};

// The switches marked as driving a lamp of moved (old address → new) follow it.
std::vector<SwitchMove> moveSwitches(const JobTools& tools, const std::string& key, const std::map<int, int>& moved,
                                     std::stop_token ends);

}  // namespace web
