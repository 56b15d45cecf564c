/*
 * Builds the version line, with the build time down to the minute if it parses and a source-build
 * note otherwise.
 */
#include <fmt/format.h>

#include "cli/cli.h"
#include "util/clock.h"

namespace cli {

std::string banner(std::string_view buildTime) {
  auto m = util::ParseRfc3339(buildTime);
  if (!m) return fmt::format("RUX DALI {} (сборка из исходников)", version);
  return fmt::format("RUX DALI {}, сборка от {:02}.{:02}.{:04} {:02}:{:02}", version, m->day, m->month, m->year,
                     m->hour, m->minute);
}

}  // namespace cli
