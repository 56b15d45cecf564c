// The simulator's answer to UDP discovery: one UDP socket (port 1901 by
// default) that answers the controller probe with the controller's JSON
// self-description, password included as the controller sends it, and, when
// asked, the Ebyte search probe with FD 06 and a module's MAC. Replies go
// back to the probe's source port or to a fixed port such as 1902. It
// notes every datagram it hears, with the address it was sent to, so a test
// can tell a directed broadcast from the limited one.
//
// Thread-safety: every public operation may be called from any thread; one
// thread of its own reads the socket. Settings and the notes live under one
// mutex, which is never held while sending.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discover/device.h"
#include "util/error.h"

namespace sim {

using MAC = std::array<std::uint8_t, 6>;

// Node name rux-dali-sim, serial RUX-001024, firmware 1.12, Debian 12.
discover::ControllerInfo DefaultControllerInfo();

struct DiscoveryOptions {
  // "0.0.0.0:1901"; empty: no responder.
  std::string listen;
  // 0: back to the probe's source port.
  int replyPort = 0;
  // Answers the controller probe with info and password.
  bool controller = true;
  discover::ControllerInfo info = DefaultControllerInfo();
  std::string password = "sim-password";
  // Answers the Ebyte probe as a module with this MAC.
  std::optional<MAC> ebyte;
  // Answers every datagram with these bytes instead (an odd device, or one
  // that echoes a probe back).
  std::optional<std::string> fixedReply;
};

// One datagram the responder heard.
struct HeardDatagram {
  std::string from;     // "ip:port"
  std::string to;       // the destination address it was sent to
  std::string payload;  // its bytes
};

class DiscoveryResponder {
 public:
  // Binds and starts answering; the error says which address failed.
  static util::Result<std::unique_ptr<DiscoveryResponder>> Start(DiscoveryOptions options);
  ~DiscoveryResponder();
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  int Port() const;
  void SetReplyPort(int port);  // 0: the probe's source port
  // nullopt: as the controller; a MAC: as an Ebyte module with it.
  void AnswerAs(std::optional<MAC> module);
  void SetFixedReply(std::optional<std::string> bytes);
  // Every datagram heard so far, oldest first (the last 1000).
  std::vector<HeardDatagram> Heard() const;

 private:
  struct Impl;
  explicit DiscoveryResponder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "01:02:03:04:05:06" (hex digits of either case).
std::optional<MAC> ParseMAC(std::string_view text);

}  // namespace sim
