// A wall switch bound to its target and the binding read back from the
// controller: only a read-back that shows the target counts as bound.
//
// Thread-safety: on a job's task; the parts of the tools guard themselves.
#pragma once

#include <cstdint>
#include <string>

#include "web/jobs/tools.h"

namespace web {

struct BindReadBack {
  enum class Outcome { Done, NotBound, NotRead, NotTaken };
  Outcome outcome = Outcome::Done;
  std::string error;  // the controller's refusal or the failed read; empty otherwise
};

BindReadBack bindReadBack(const JobTools& tools, int input, std::uint8_t object, std::uint8_t channel);

}  // namespace web
