// The service's periods and queue sizes: the ones that are behaviour are
// options, so tests run them in milliseconds. Plain values; any thread.
#pragma once

#include <chrono>
#include <cstddef>

namespace web {

using namespace std::chrono_literals;

// Periods that are behaviour; tests shorten them.
struct Options {
  std::chrono::milliseconds statePeriod = 200ms;      // state messages are coalesced per period
  std::chrono::milliseconds keepAlivePeriod = 20s;    // comment line on every open stream
  std::chrono::milliseconds identifyBlink = 350ms;    // each half of an identify blink
  std::chrono::milliseconds verifyDebounce = 1500ms;  // quiet time after the last event before a read-back pass
  std::chrono::milliseconds applyPause =
      30ms;  // between the changes of a matrix apply, so it does not flood the controller
  std::chrono::milliseconds saveRetry = 30s;        // how often settings that could not be saved are tried again
  std::chrono::milliseconds sessionIdle = 12h;      // with a password, a login lasts this long after its last use
  std::chrono::milliseconds walkBlink = 250ms;      // each half of a naming walk's blink: about twice a second
  std::chrono::milliseconds walkLinkWait = 30s;     // after a lost link, how long the walk waits to put the lamps back
  std::chrono::milliseconds switchPressWait = 60s;  // how long the switch checklist waits for one switch to be pressed
  std::chrono::milliseconds driftEvery = 15min;     // how often an idle bus is compared with the baseline
  bool findLamps = true;  // a count, and a first connection to a bus, ask every address whether it answers
};

inline constexpr std::size_t kVerifyQueue = 64;
// Group members stop joining a read-back pass once it holds this many units.
inline constexpr std::size_t kVerifyCap = 24;

}  // namespace web
