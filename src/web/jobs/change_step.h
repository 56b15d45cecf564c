// One group membership change as a job step, verified by a read-back: the
// matrix apply and the return to the baseline write through it.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include "web/jobs/job_list.h"
#include "web/jobs/runner.h"

namespace web {

// Ok once the unit shows the change; a refused change is recorded on the
// unit and logged; a link pointed elsewhere stops the job.
StepEnd applyChange(const JobTools& tools, const std::string& key, const MatrixChange& change);
// The same, uncounted without a write when the unit is known to show the change already.
StepEnd applyIfDiffers(const JobTools& tools, const std::string& key, const MatrixChange& change);

// How a unit's whole membership was written.
struct GroupsWrite {
  bool done = false;
  std::string error;  // why its groups are not as wanted; empty when done
  StepEnd end;        // how a step that writes them ends
};

// The unit's groups made exactly mask: read from the unit first, then each
// group that differs written, verified; nothing is written for a unit
// already right.
GroupsWrite writeGroups(const JobTools& tools, const std::string& key, int unit, std::uint16_t mask,
                        std::stop_token ends);

}  // namespace web
