// A DALI lighting controller in software: it speaks the controller's framed
// protocol over TCP, keeps 64 DALI units, 16 groups and 35 inputs, refuses
// what the controller refuses, sends event frames for every change, and lets
// tests inject faults and read its state. It is the peer of the link, the
// web service and the demo; sim/README.md says what it models and what not.
//
// Thread-safety: every public operation may be called from any thread while
// the simulator's own threads serve clients. State and fault switches live
// under one mutex; frames are written by one writer thread per connection
// from its own queue, so nothing is written to a socket under that mutex.
// With timed DALI a connection holds the bus line for a DALI command's whole
// bus time, so commands from all connections take their turns.
// Lock order (Impl): chaosMu (starting and stopping the random fault
// driver, whose own thread never takes it), then the bus line, then mu
// (state and faults), then connsMu (connection lists and the boot time),
// then a connection's queue; Stop never holds a lock while joining, except
// chaosMu while the fault driver ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/discovery.h"
#include "sqi/frame.h"
#include "util/error.h"

namespace sim {

using namespace std::chrono_literals;

inline constexpr int kUnits = 64;
inline constexpr int kGroups = 16;
inline constexpr int kPorts = 35;
inline constexpr int kDaliPort = 15;  // input 16 carries the bus receive line

// Input modes as the controller reports them.
inline constexpr std::uint8_t kModeDiscrete = 0;
inline constexpr std::uint8_t kModeDali = 8;
inline constexpr std::uint8_t kModeSwitch = 9;

// Control objects a wall switch can drive.
inline constexpr std::uint8_t kObjTriac = 0;
inline constexpr std::uint8_t kObjPwm = 1;
inline constexpr std::uint8_t kObjUnit = 2;
inline constexpr std::uint8_t kObjGroup = 3;

struct Options {
  // Controller protocol; port 0 picks a free one (see Port()).
  std::string listen = "127.0.0.1:0";
  // Line-based control interface for other processes; empty: none.
  std::string control;
  // Short addresses of the units on the bus.
  std::vector<int> present = {0, 1, 2, 3, 4, 5, 6, 7};
  // Input 16 already in DALI mode at start.
  bool busUp = false;
  // Drives the order in which re-addressing hands out short addresses.
  std::uint32_t seed = 1;
  // The short addresses re-addressing hands out, in that order (gaps as a
  // real bus may leave them); units beyond the list get no address and
  // leave the bus. Empty: 0..n-1.
  std::vector<int> readdressTo;
  // Whole duration of a bus count (all 64 addresses) and of re-addressing.
  std::chrono::milliseconds countTime = 20ms;
  std::chrono::milliseconds reinitTime = 20ms;
  // Every DALI command holds the bus for the time a 1200-baud line needs
  // (sim/README.md), one command at a time across all connections.
  bool busTiming = false;
  // Reply data of 0xFD (1.12 from 05.03.2024) and 0xFB.
  std::vector<std::uint8_t> firmware = {0x00, 0x01, 0x00, 0x0C, 0x05, 0x03, 0x18, 0x00};
  std::vector<std::uint8_t> serial = {0x52, 0x55, 0x58, 0x00, 0x10, 0x24};
  // The answer to UDP discovery probes; off unless discovery.listen is set.
  DiscoveryOptions discovery;
};

// The random fault driver (Simulator::StartChaos): every tick, at about
// period apart (half to one and a half of it), one fault drawn from the seed:
// an event, a reply delay or garbage before replies for a few ticks, dropped
// replies, dropped connections or a restart (sim/README.md gives the shares).
struct ChaosOptions {
  std::uint32_t seed = 1;
  std::chrono::milliseconds period = 500ms;
};

// A wall-switch binding of one input.
struct Binding {
  std::uint8_t object = 0;
  std::uint8_t channel = 0;
  bool operator==(const Binding&) const = default;
};

class Simulator {
 public:
  // Binds the listeners and starts serving; the error says which address failed.
  static util::Result<std::unique_ptr<Simulator>> Start(Options options);
  ~Simulator();  // Stop()
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  int Port() const;          // controller protocol port
  std::string Addr() const;  // "127.0.0.1:port" (the listen host and port)
  int ControlPort() const;   // 0 without a control interface
  std::string ControlAddr() const;
  // The discovery responder, null when it is off; valid until Stop.
  DiscoveryResponder* Discovery() const;

  // Closes the listeners and every connection and joins all threads. Idempotent.
  void Stop();

  // State (unit 0..63, group 0..15, input 0..34; others give neutral values).
  bool UnitPresent(int unit) const;
  std::uint8_t UnitLevel(int unit) const;  // stored arc level
  bool UnitOn(int unit) const;
  std::uint16_t UnitGroups(int unit) const;
  bool GroupOn(int group) const;
  std::uint8_t GroupLevel(int group) const;
  std::uint8_t PortMode(int input) const;
  std::optional<Binding> SwitchBinding(int input) const;
  bool BusEnabled() const;
  int Connections() const;  // connected protocol clients

  void SetUnitPresent(int unit, bool present);
  void SetUnitState(int unit, std::uint8_t level, bool on);
  void SetUnitGroups(int unit, std::uint16_t mask);
  void SetPortMode(int input, std::uint8_t mode);  // clears a binding unless 9

  // Bus time of the commands that have run so far: counts, re-addressing and,
  // with timed DALI, every other DALI command that reached the bus.
  std::chrono::milliseconds ChargedBusTime() const;
  void ResetChargedBusTime();

  // Every decoded frame received from clients, oldest first (last 10000).
  std::vector<sqi::Frame> Received() const;
  void ClearReceived();

  // A wall switch on a bound input: a press toggles the bound unit or group,
  // a dim sets its level; both send the event frames. False when the input
  // is not bound to a DALI unit or group.
  bool PressSwitch(int input);
  bool DimSwitch(int input, std::uint8_t level);

  // Faults; each holds until changed, ClearFaults() resets them all.
  // The next UnitGroups reads of unit answer these masks, one each.
  void SetGroupReadScript(int unit, std::vector<std::uint16_t> masks);
  // The next n AddToGroup/RemoveFromGroup for unit are acknowledged but lost.
  void IgnoreGroupWrites(int unit, int n);
  // Each request is answered this much later (0: at once).
  void SetReplyDelay(std::chrono::milliseconds delay);
  // While held, a bus count is answered only once released: a test's
  // window in which a count is surely running.
  void HoldBusCounts(bool held);
  // The next n requests get no reply at all.
  void DropReplies(int n);
  // These bytes precede every reply (empty: none).
  void SetReplyGarbage(std::vector<std::uint8_t> bytes);
  // Replies carry the checksum field 0x0000.
  void ReplyWithoutChecksum(bool on);
  // Every request with cmd is refused with errNum; nullopt lifts it.
  void SetRefusal(std::uint8_t cmd, std::optional<std::uint8_t> errNum);
  void ClearFaults();

  // Drops every protocol connection now (the listener stays open).
  void CloseConnections();
  // Off the network: every protocol connection drops and the port refuses
  // new ones (a dial fails, as with a controller unplugged); false opens the
  // same port again. An error when the port cannot be opened again.
  util::Status SetUnreachable(bool unreachable);
  // A power cycle: every protocol connection drops, input 16 returns to
  // discrete mode (the bus is down), the group command memory is cleared and
  // the uptime starts anew; for boot, new connections are closed at once.
  void Restart(std::chrono::milliseconds boot);

  // Random faults until StopChaos, from the seed; a running driver is replaced.
  void StartChaos(ChaosOptions options);
  // Ends the driver, clears every fault (ClearFaults) and returns how many
  // faults of each kind it injected ("event", "delay", "garbage", "reset",
  // "drop", "restart"; kinds it never drew are left out); empty when none ran.
  std::map<std::string, int> StopChaos();
  // An event frame (flag 2, id 0) or raw bytes to every connected client.
  void SendEvent(std::uint8_t cmd, std::vector<std::uint8_t> payload);
  void SendRaw(std::vector<std::uint8_t> bytes);

  // One command of the control interface (sim/README.md) and its one-line
  // answer: "ok", a JSON document, or "error: ...".
  std::string Control(std::string_view line);
  // The whole state as one compact JSON object.
  std::string StateJson() const;

 private:
  struct Impl;
  explicit Simulator(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
