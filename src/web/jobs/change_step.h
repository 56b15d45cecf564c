// One group membership change as a job step, verified by a read-back: the
// matrix apply and the return to the baseline write through it.
#pragma once

#include <string>

#include "web/jobs/job_list.h"
#include "web/jobs/runner.h"

namespace web {

// StepEnd::ok once the unit shows the change; a refused change is recorded on the
// unit and logged (Membership); a link pointed elsewhere stops the job.
StepEnd applyChange(const JobTools& tools, const std::string& key, const MatrixChange& change);
// The same, uncounted without a write when the unit is known to show the change already.
StepEnd applyIfDiffers(const JobTools& tools, const std::string& key, const MatrixChange& change);

}  // namespace web
