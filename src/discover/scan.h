// The discovery scan: finds lighting controllers and Ebyte network modules
// on the local IPv4 networks by UDP broadcast. One call opens a socket on
// every usable local address plus a shared receiver on port 1902, sends the
// probes in three passes 300 ms apart, collects every reply until its
// deadline and returns one Device per answering address, sorted by
// address. It keeps no state between calls and needs no controller link.
//
// A scan broadcasts on every interface of the network namespace of the
// thread that calls it.
//
// Thread-safety: scans may run on several threads at once, each with its
// own sockets. One scan runs wholly on its caller's thread: one loop sends
// the passes and reads every socket, so the Log and Warn callbacks are
// called on that thread only, and every socket is closed after its last use.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "discover/device.h"
#include "discover/targets.h"
#include "util/error.h"

namespace discover {

using namespace std::chrono_literals;

inline constexpr int kDefaultDstPort = 1901;
inline constexpr int kDefaultSrcPort = 1902;
inline constexpr std::chrono::nanoseconds kDefaultTimeout = 3s;
inline constexpr int kDefaultRepeats = 3;
// The pause after every sending pass.
inline constexpr std::chrono::nanoseconds kPassGap = 300ms;
// A scan logs the first answers one line each and the rest in one summary
// line, so that a network full of answers cannot push the rest of a log out.
inline constexpr std::size_t kLoggedReplies = 32;

using LineFunc = std::function<void(const std::string& line)>;

// The settings of one scan; zero values take the defaults.
struct Options {
  int DstPort = 0;                     // probes go to this port; 1901
  int SrcPort = 0;                     // the shared receiver's port; 1902
  std::chrono::nanoseconds Timeout{};  // total listening time; 3 s
  int Repeats = 0;                     // sending passes; 3
  std::vector<std::string> Payloads;   // each sent as one datagram; DefaultPayloads()
  std::string Iface;                   // interface-name filter; empty: all
  bool Verbose = false;                // the detailed lines too
  LineFunc Log;                        // informational lines; may be empty
  LineFunc Warn;                       // warnings; may be empty

  template <class... A>
  void logf(fmt::format_string<A...> format, A&&... args) const {
    if (Log) Log(fmt::format(format, std::forward<A>(args)...));
  }
  template <class... A>
  void warnf(fmt::format_string<A...> format, A&&... args) const {
    if (Warn) Warn(fmt::format(format, std::forward<A>(args)...));
  }
  template <class... A>
  void vlogf(fmt::format_string<A...> format, A&&... args) const {
    if (Verbose && Log) Log(fmt::format(format, std::forward<A>(args)...));
  }
};

// The options with every zero value replaced by its default.
Options applyDefaults(Options o);

// Runs one scan for about Timeout and returns the answering devices in
// address order (an empty list when none answered). The first
// kLoggedReplies new addresses get a Log line each; when more answered, one
// summary line follows at the end. An error only when the
// interfaces cannot be listed, none is usable or no socket can be opened.
// When stop is requested sending ends; listening goes on to the deadline.
// No reply, device, log line or warning carries the controller's password.
util::Result<std::vector<Device>> Scan(std::stop_token stop, Options options);

// The interface and local address a reply from source is attributed to:
// the probe's own target when it was read on a target's socket, else the
// first target whose network holds source, else ("—", "").
std::pair<std::string, std::string> attribute(const IPv4& source, const std::vector<Target>& targets,
                                              const Target* probeTarget);

}  // namespace discover
