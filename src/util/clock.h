// Local-time texts used in logs, the settings file and the state document.
// Pure functions over the process's time zone; safe from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace util {

using SystemTime = std::chrono::system_clock::time_point;

// RFC 3339 with whole seconds and the zone offset, Z when the offset is 0.
std::string Rfc3339(SystemTime t);
// HH:MM:SS.mmm
std::string ClockMillis(SystemTime t);
// HH:MM:SS
std::string Clock(SystemTime t);
// DD.MM.YYYY, as dates are written in Russian
std::string Day(SystemTime t);
// DD.MM.YYYY HH:MM:SS
std::string DayClock(SystemTime t);

// A moment as written in an RFC 3339 timestamp, in its own zone offset.
struct ZonedMoment {
  int year, month, day, hour, minute, second;
  int offsetMinutes;
};
// Parses YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM); nullopt for anything else.
std::optional<ZonedMoment> ParseRfc3339(std::string_view text);

}  // namespace util
