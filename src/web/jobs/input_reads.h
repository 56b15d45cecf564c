// One controller input read into the live model: its mode and, for a wall
// switch, what it is bound to. The switch scan reads every input with it,
// the checklist the inputs the model does not know.
#pragma once

#include "web/jobs/runner.h"

namespace web {

// configured counts the inputs found in wall-switch mode with a binding.
StepEnd readInput(const JobTools& tools, int port, int& configured);

}  // namespace web
