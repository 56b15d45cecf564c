/*
 * Turns time points into local calendar text, and RFC 3339 text back into calendar fields. The
 * formatters take their parts from one helper, which splits the time into whole seconds and
 * milliseconds and asks localtime_r for the zone. The parser is separate: it walks the text with a
 * single position and leaves the fields in the offset they were written in, without converting
 * them to a time point.
 */
#include "util/clock.h"

#include <fmt/format.h>

#include <cctype>
#include <ctime>

namespace util {
namespace {

struct LocalParts {
  std::tm tm;
  long offsetSeconds;
  int millis;
};

LocalParts local(SystemTime t) {
  auto since = t.time_since_epoch();
  // Rounds down rather than towards zero, so a time before 1970 keeps a remainder of 0 to 999: -1
  // ms becomes second -1 and 999 ms.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  std::time_t tt = secs.count();
  LocalParts p{};
  localtime_r(&tt, &p.tm);
  p.offsetSeconds = p.tm.tm_gmtoff;
  p.millis = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(since - secs).count());
  return p;
}

}  // namespace

std::string Rfc3339(SystemTime t) {
  LocalParts p = local(t);
  std::string zone = "Z";
  if (p.offsetSeconds != 0) {
    long off = p.offsetSeconds;
    char sign = off < 0 ? '-' : '+';
    // The sign is taken off before the division so that it is printed once: -12600 seconds gives
    // -03:30.
    if (off < 0) off = -off;
    zone = fmt::format("{}{:02}:{:02}", sign, off / 3600, (off / 60) % 60);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", p.tm.tm_year + 1900, p.tm.tm_mon + 1, p.tm.tm_mday,
                     p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec, zone);
}

std::string ClockMillis(SystemTime t) {
  LocalParts p = local(t);
  return fmt::format("{:02}:{:02}:{:02}.{:03}", p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec, p.millis);
}

std::string Clock(SystemTime t) {
  LocalParts p = local(t);
  return fmt::format("{:02}:{:02}:{:02}", p.tm.tm_hour, p.tm.tm_min, p.tm.tm_sec);
}

std::string Day(SystemTime t) {
  LocalParts p = local(t);
  return fmt::format("{:02}.{:02}.{:04}", p.tm.tm_mday, p.tm.tm_mon + 1, p.tm.tm_year + 1900);
}

std::string DayClock(SystemTime t) { return Day(t) + " " + Clock(t); }

std::optional<ZonedMoment> ParseRfc3339(std::string_view s) {
  std::size_t pos = 0;
  auto number = [&](std::size_t digits, int& out) {
    if (pos + digits > s.size()) return false;
    out = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      char c = s[pos + i];
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      out = out * 10 + (c - '0');
    }
    pos += digits;
    return true;
  };
  // An uppercase c also matches its lowercase letter, so t and z pass. A mismatch leaves pos
  // alone, which lets the zone try Z first and then read a sign at the same place.
  auto literal = [&](char c) {
    if (pos >= s.size() || (s[pos] != c && std::toupper(static_cast<unsigned char>(s[pos])) != c)) return false;
    ++pos;
    return true;
  };
  ZonedMoment m{};
  if (!number(4, m.year) || !literal('-') || !number(2, m.month) || !literal('-') || !number(2, m.day) ||
      !literal('T') || !number(2, m.hour) || !literal(':') || !number(2, m.minute) || !literal(':') ||
      !number(2, m.second)) {
    return std::nullopt;
  }
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) ++pos;
    // A dot needs at least one digit after it; the fraction itself is skipped and not kept.
    if (pos == start) return std::nullopt;
  }
  if (literal('Z')) {
    m.offsetMinutes = 0;
  } else {
    if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return std::nullopt;
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!number(2, oh) || !literal(':') || !number(2, om) || oh > 23 || om > 59) return std::nullopt;
    m.offsetMinutes = sign * (oh * 60 + om);
  }
  if (pos != s.size()) return std::nullopt;
  // February has 29 here so that the leap day passes the range check; the year decides below. The
  // month is checked before it indexes the table.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m.month < 1 || m.month > 12 || m.day < 1 || m.day > kDays[m.month - 1] || m.hour > 23 || m.minute > 59 ||
      m.second > 59) {
    return std::nullopt;
  }
  bool leap = (m.year % 4 == 0 && m.year % 100 != 0) || m.year % 400 == 0;
  if (m.month == 2 && m.day == 29 && !leap) return std::nullopt;
  return m;
}

}  // namespace util
