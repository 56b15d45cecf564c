// The text of a system error number for people: Russian for the errors a
// network operation commonly meets, the system's own text for the rest.
// Pure function; safe from any thread.
#pragma once

#include <string>

namespace util {

std::string ErrnoText(int err);

}  // namespace util
