// Prints a job record as its JSON, so a failed comparison of whole
// records shows every field of both.
#pragma once

#include <ostream>

#include "util/json.h"
#include "web/state/jobs.h"

namespace web {

inline void PrintTo(const JobState& job, std::ostream* os) {
  util::JsonWriter w;
  writeJobState(w, job);
  *os << w.View();
}

}  // namespace web
