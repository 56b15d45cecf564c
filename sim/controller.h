// The controller's behaviour without any transport: the units, groups and
// inputs, the answer to each request, the event frames each change sends,
// and the faults that bend the answers. Not thread-safe: the simulator
// holds its mutex around every call.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include "sim/simulator.h"
#include "sqi/frame.h"

namespace sim::detail {

// Commands 0x74..0x7F, which go out on the DALI bus.
bool IsDali(std::uint8_t cmd);

struct Unit {
  int lamp = 0;  // the physical lamp behind the address, which re-addressing moves elsewhere
  bool present = false;
  std::uint8_t level = 254;  // arc level the lamp shows when on
  bool on = false;
  std::uint16_t groups = 0;
};

// What the controller last commanded to a group (its own memory, not a bus read).
struct Group {
  bool on = false;
  std::uint8_t level = 0;
};

struct Port {
  std::uint8_t mode = kModeDiscrete;
  std::optional<Binding> binding;  // set exactly when mode is kModeSwitch
};

struct Faults {
  std::map<int, std::deque<std::uint16_t>> groupScripts;  // unit -> masks still to answer
  std::map<int, int> ignoredWrites;                       // unit -> writes still to lose
  std::chrono::milliseconds replyDelay{0};
  int dropReplies = 0;
  sqi::Bytes replyGarbage;
  bool noChecksum = false;
  std::map<std::uint8_t, std::uint8_t> refusals;  // cmd -> error number
};

// The answer to one request: the reply payload (status byte first) unless
// the request gets none, and the event frames the change sends.
struct Outcome {
  std::optional<sqi::Bytes> reply;
  std::vector<sqi::EventFrame> events;
};

class Controller {
 public:
  explicit Controller(const Options& options);

  // How long the command holds the bus before the controller answers: the
  // count and re-addressing times, and with timed DALI the line time of every
  // other DALI command; zero for what never reaches the bus.
  std::chrono::milliseconds BusTime(const sqi::Frame& request) const;
  Outcome Handle(const sqi::Frame& request);
  // A refusal for a frame whose checksum did not match.
  static sqi::Bytes Refusal(std::uint8_t errNum);

  // Wall switch actions; nullopt when the input drives no DALI target or the
  // bus is down.
  std::optional<std::vector<sqi::EventFrame>> Press(int input);
  std::optional<std::vector<sqi::EventFrame>> Dim(int input, std::uint8_t level);

  bool BusEnabled() const { return ports[kDaliPort].mode == kModeDali; }

  // A power cycle: input 16 is a discrete input again (the bus is down), the
  // memory of the last group commands is gone and the uptime starts anew.
  // The units keep their state, the other inputs their modes and bindings.
  void Restart();

  std::vector<Unit> units;    // kUnits entries
  std::vector<Group> groups;  // kGroups entries
  std::vector<Port> ports;    // kPorts entries
  Faults faults;

 private:
  // The error number of a request refused before it is acted on (nothing
  // reaches the bus), or nullopt.
  std::optional<std::uint8_t> refusal(const sqi::Frame& request) const;
  // Run only after refusal(): a DALI payload has its length and numbers checked.
  Outcome handleBus(const sqi::Frame& request);
  Outcome handleUnit(const sqi::Frame& request);
  Outcome handleGroup(const sqi::Frame& request);
  Outcome handleRealGroup(const sqi::Frame& request);
  Outcome handleSwitch(const sqi::Frame& request);
  Outcome handleInput(const sqi::Frame& request);
  Outcome handleInfo(const sqi::Frame& request);

  std::vector<sqi::EventFrame> setUnitOn(int unit, bool on);
  std::vector<sqi::EventFrame> setUnitLevel(int unit, std::uint8_t level);
  std::vector<sqi::EventFrame> setGroupOn(int group, bool on);
  std::vector<sqi::EventFrame> setGroupLevel(int group, std::uint8_t level);
  int count();
  void readdress();

  std::chrono::milliseconds countTime_;
  std::chrono::milliseconds reinitTime_;
  bool busTiming_;
  sqi::Bytes firmware_;
  sqi::Bytes serial_;
  std::chrono::steady_clock::time_point started_;
  std::mt19937 rng_;
  std::vector<int> readdressTo_;  // empty: 0..n-1
};

}  // namespace sim::detail
