/*
 * Answers request frames as a DALI controller would, on an in-memory model of inputs, groups and
 * lamp units. Handle ignores what is not a request, lets refusal pick an error, and only then
 * calls the handler for the command, so the DALI handlers index by payload bytes without testing
 * them again. A handler returns the reply and the event frames the change causes. Press and Dim
 * enter from the switch inputs and use the same setters. A group's record keeps what was last sent
 * to the group, while each unit keeps its lamp's own state, so the two can differ.
 */
#include "sim/controller.h"

#include <algorithm>

namespace sim::detail {

namespace {

// Error numbers the controller answers with.
constexpr std::uint8_t kErrUnknownCommand = 0xBB;
constexpr std::uint8_t kErrVersion = 0xE9;
constexpr std::uint8_t kErrLength = 0xEB;
constexpr std::uint8_t kErrBusDown = 0x46;
constexpr std::uint8_t kErrRange = 0xF0;
constexpr std::uint8_t kErrNoAnswer = 0xF1;
constexpr std::uint8_t kErrMixed = 0xF2;
constexpr std::uint8_t kErrFlag = 0xFE;
// The same mistake has a different number per command: an input out of range is 0x07 for 0x01 and
// 0x08, 0x12 for 0xF6 and 0xA1 for 0x09, so these constants cannot be merged.
constexpr std::uint8_t kErrPortRange = 0x07;
constexpr std::uint8_t kErrPortNotDali = 0x09;
constexpr std::uint8_t kErrPortLength = 0x10;
constexpr std::uint8_t kErrSwitchPort = 0xA1;
constexpr std::uint8_t kErrSwitchMode = 0xA2;
constexpr std::uint8_t kErrSwitchChannel = 0xA3;
constexpr std::uint8_t kErrSwitchApply = 0xA4;
constexpr std::uint8_t kErrReadOnly = 0x11;
constexpr std::uint8_t kErrModePort = 0x12;

constexpr std::size_t kDiscretePayload = 7;
constexpr std::uint8_t kMask = 255;  // DALI "no change" level
constexpr std::uint8_t kMaxLevel = 254;

// The reply starts with the status byte 0x00 and the data follows, so ok({5, 1}) sends 00 05 01;
// the events travel beside the reply, not in it.
Outcome ok(sqi::Bytes data = {}, std::vector<sqi::EventFrame> events = {}) {
  sqi::Bytes reply{0x00};
  reply.insert(reply.end(), data.begin(), data.end());
  return Outcome{std::move(reply), std::move(events)};
}

Outcome refuse(std::uint8_t errNum) { return Outcome{Controller::Refusal(errNum), {}}; }

std::uint8_t byte(bool b) { return b ? 1 : 0; }

// Event frames and unknown flags are not requests.
bool isRequest(const sqi::Frame& request) { return request.Flag == sqi::kFlagGet || request.Flag == sqi::kFlagSet; }

// Which flags each DALI command accepts.
bool daliFlagAllowed(std::uint8_t cmd, std::uint8_t flag) {
  switch (cmd) {
    case 0x77:
    case 0x78: return flag == sqi::kFlagSet;
    case 0x79:
    case 0x7C:
    case 0x7D:
    case 0x7E:
    case 0x7F: return flag == sqi::kFlagGet;
    default: return true;
  }
}

bool isGroupAddressed(std::uint8_t cmd) { return cmd == 0x7A || cmd == 0x7B || cmd == 0x7E || cmd == 0x7F; }

// Payload length and address range of a DALI command: the controller checks
// them before it puts anything on the bus.
std::optional<std::uint8_t> daliArgumentError(const sqi::Frame& request) {
  if (request.Cmd == 0x74) return std::nullopt;
  const auto& p = request.Payload;
  const bool set = request.Flag == sqi::kFlagSet;
  // The handlers read p[0], and p[1] on a set, on the strength of this test. Longer payloads pass,
  // and the surplus is ignored.
  if (p.size() < (set ? 2u : 1u)) return kErrLength;
  if (p[0] >= (isGroupAddressed(request.Cmd) ? kGroups : kUnits)) return kErrRange;
  if ((request.Cmd == 0x77 || request.Cmd == 0x78) && p[1] >= kGroups) return kErrRange;
  return std::nullopt;
}

// Bus time of a DALI command on a 1200-baud line: a forward frame of 19 bits
// (15.8 ms) and the settling time before the next one; a query adds the wait
// for the answer (about 8 ms) and its 11-bit backward frame (9.2 ms).
constexpr std::chrono::milliseconds kSendTime{30};
constexpr std::chrono::milliseconds kQueryTime{47};

std::chrono::milliseconds daliTime(const sqi::Frame& request) {
  const bool set = request.Flag == sqi::kFlagSet;
  switch (request.Cmd) {
    case 0x75:
    case 0x76: return set ? kSendTime : kQueryTime;
    case 0x77:
    case 0x78: return 2 * kSendTime;   // configuration commands are sent twice
    case 0x79: return 2 * kQueryTime;  // groups 0-7 and groups 8-15
    case 0x7A:
    case 0x7B: return set ? kSendTime : std::chrono::milliseconds{};  // GET: the controller's own memory
    default:                                                          // 0x7C..0x7F
      return kQueryTime;
  }
}

}  // namespace

bool IsDali(std::uint8_t cmd) { return cmd >= 0x74 && cmd <= 0x7F; }

Controller::Controller(const Options& options)
    : units(kUnits),
      groups(kGroups),
      ports(kPorts),
      countTime_(options.countTime),
      reinitTime_(options.reinitTime),
      busTiming_(options.busTiming),
      firmware_(options.firmware),
      serial_(options.serial),
      started_(std::chrono::steady_clock::now()),
      rng_(options.seed),
      readdressTo_(options.readdressTo) {
  // The lamp number names the physical lamp. It equals the address only at the start, since
  // readdress moves it along with the unit.
  for (int u = 0; u < kUnits; ++u) units[u].lamp = u;
  for (int u : options.present) {
    if (u >= 0 && u < kUnits) units[u].present = true;
  }
  if (options.busUp) ports[kDaliPort].mode = kModeDali;
}

// A restart loses what the controller itself holds: the state of the bus input, the group records
// and the uptime. The units, the other inputs and the faults stay, and the busUp option is not
// applied again.
void Controller::Restart() {
  ports[kDaliPort] = Port{};
  groups.assign(kGroups, Group{});
  started_ = std::chrono::steady_clock::now();
}

sqi::Bytes Controller::Refusal(std::uint8_t errNum) { return {sqi::kStatusRefused, errNum}; }

// The first test that fails names the error, so the order is part of the behaviour: a 0x79 sent as
// a set while the bus is down gives 0xFE, not 0x46. Commands outside the DALI range leave early
// because their handlers check their own payload.
std::optional<std::uint8_t> Controller::refusal(const sqi::Frame& request) const {
  if (request.Raw.size() > 1 && request.Raw[1] != sqi::kVersion) return kErrVersion;
  if (auto it = faults.refusals.find(request.Cmd); it != faults.refusals.end()) return it->second;
  if (!IsDali(request.Cmd)) return std::nullopt;
  if (!daliFlagAllowed(request.Cmd, request.Flag)) return kErrFlag;
  if (!BusEnabled()) return kErrBusDown;
  return daliArgumentError(request);
}

// Changes nothing and charges only requests that get past refusal. A level read of an absent unit
// still costs its 47 ms when bus timing is on, because 0xF1 comes from the handler and not from
// refusal.
std::chrono::milliseconds Controller::BusTime(const sqi::Frame& request) const {
  if (!isRequest(request) || !IsDali(request.Cmd) || refusal(request)) return {};
  if (request.Cmd == 0x74) return request.Flag == sqi::kFlagGet ? countTime_ : reinitTime_;
  return busTiming_ ? daliTime(request) : std::chrono::milliseconds{};
}

Outcome Controller::Handle(const sqi::Frame& request) {
  if (!isRequest(request)) return {};  // the controller ignores them
  if (auto err = refusal(request)) return refuse(*err);
  switch (request.Cmd) {
    case 0x01:
    case 0x08:
    case 0xF6: return handleInput(request);
    case 0x09: return handleSwitch(request);
    case 0x74: return handleBus(request);
    case 0x75:
    case 0x76:
    case 0x77:
    case 0x78:
    case 0x79:
    case 0x7C:
    case 0x7D: return handleUnit(request);
    case 0x7A:
    case 0x7B: return handleGroup(request);
    case 0x7E:
    case 0x7F: return handleRealGroup(request);
    case 0xFB:
    case 0xFD:
    case 0xFE: return handleInfo(request);
    default: return refuse(kErrUnknownCommand);
  }
}

Outcome Controller::handleInput(const sqi::Frame& request) {
  const auto& p = request.Payload;
  if (request.Cmd == 0xF6) {
    if (request.Flag != sqi::kFlagGet) return refuse(kErrReadOnly);
    if (p.empty()) return refuse(kErrLength);
    if (p[0] >= kPorts) return refuse(kErrModePort);
    return ok({p[0], ports[p[0]].mode});
  }
  if (request.Flag != sqi::kFlagSet) return refuse(kErrUnknownCommand);
  if (request.Cmd == 0x01) {
    if (p.size() != kDiscretePayload) return refuse(kErrPortLength);
    if (p[0] >= kPorts) return refuse(kErrPortRange);
    ports[p[0]] = Port{};
    return ok();
  }
  // 0x08: only input 16 can carry the bus.
  if (p.size() < 2) return refuse(kErrLength);
  if (p[0] >= kPorts) return refuse(kErrPortRange);
  if (p[0] != kDaliPort) return refuse(kErrPortNotDali);
  ports[kDaliPort] = Port{p[1] != 0 ? kModeDali : kModeDiscrete, std::nullopt};
  return ok();
}

Outcome Controller::handleSwitch(const sqi::Frame& request) {
  const auto& p = request.Payload;
  if (request.Flag == sqi::kFlagGet) {
    if (p.empty()) return refuse(kErrLength);
    if (p[0] >= kPorts) return refuse(kErrSwitchPort);
    const Port& port = ports[p[0]];
    if (!port.binding) return refuse(kErrSwitchMode);
    return ok({p[0], port.binding->object, port.binding->channel});
  }
  if (p.size() < 3) return refuse(kErrLength);
  const std::uint8_t input = p[0], object = p[1], channel = p[2];
  if (input >= kPorts) return refuse(kErrSwitchPort);
  if (ports[input].mode != kModeDiscrete && ports[input].mode != kModeSwitch) return refuse(kErrSwitchMode);
  int channels = 0;
  switch (object) {
    case kObjTriac:
    case kObjPwm: channels = 5; break;
    case kObjUnit: channels = kUnits; break;
    case kObjGroup: channels = kGroups; break;
    default: return refuse(kErrSwitchMode);
  }
  if (channel >= channels) return refuse(kErrSwitchChannel);
  // PWM channel 1 is the bus transmit line while the bus is up.
  if (object == kObjPwm && channel == 0 && BusEnabled()) return refuse(kErrSwitchApply);
  ports[input] = Port{kModeSwitch, Binding{object, channel}};
  return ok();
}

// Both forms end in count, so both leave the lamps off. A get returns the number in the reply and
// in the event, a set in the event alone.
Outcome Controller::handleBus(const sqi::Frame& request) {
  if (request.Flag == sqi::kFlagGet) {
    auto n = static_cast<std::uint8_t>(count());
    return ok({n}, {{0x74, {n}}});
  }
  // Has to come before the count: lamps that readdressTo leaves without an address turn absent and
  // are not counted.
  readdress();
  auto n = static_cast<std::uint8_t>(count());
  return ok({}, {{0x74, {n}}});
}

Outcome Controller::handleUnit(const sqi::Frame& request) {
  const auto& p = request.Payload;
  const bool set = request.Flag == sqi::kFlagSet;
  const std::uint8_t u = p[0];
  Unit& unit = units[u];

  if (set) {
    switch (request.Cmd) {
      case 0x75: return ok({}, setUnitOn(u, p[1] != 0));
      case 0x76: return ok({}, setUnitLevel(u, p[1]));
      default: {  // 0x77, 0x78
        const std::uint8_t g = p[1];
        // A scripted loss leaves the mask alone but still sends the event. With 2 losses set, the
        // first write leaves 1, the second reaches 0 and removes the entry, and the third takes
        // effect.
        auto lost = faults.ignoredWrites.find(u);
        if (lost != faults.ignoredWrites.end()) {
          if (--lost->second <= 0) faults.ignoredWrites.erase(lost);
        } else if (unit.present) {
          const auto bit = static_cast<std::uint16_t>(1u << g);
          unit.groups = request.Cmd == 0x77 ? (unit.groups | bit) : (unit.groups & ~bit);
        }
        // The controller reports what it sent; it cannot tell whether the unit took it.
        return ok({}, {{request.Cmd, {u, g}}});
      }
    }
  }

  // Reads ask the unit itself, so an absent unit leaves them unanswered.
  if (!unit.present) return refuse(kErrNoAnswer);
  switch (request.Cmd) {
    case 0x75:
    case 0x7D: return ok({u, byte(unit.on)});
    case 0x76: return ok({u, unit.level});
    // The actual output, unlike 0x76, which reads the stored level: a lamp at 120 that is switched
    // off gives 120 there and 0 here.
    case 0x7C: return ok({u, unit.on ? unit.level : std::uint8_t{0}});
    default: {  // 0x79
      std::uint16_t mask = unit.groups;
      // A script overrides one read per entry and leaves the unit's own mask as it is. front needs
      // a non-empty list, so the entry is erased with its last mask, and later reads show the real
      // one.
      auto script = faults.groupScripts.find(u);
      if (script != faults.groupScripts.end()) {
        mask = script->second.front();
        script->second.pop_front();
        if (script->second.empty()) faults.groupScripts.erase(script);
      }
      // High byte first: a unit in groups 1 and 8 has the mask 0x0102 and sends 01 02.
      return ok({u, static_cast<std::uint8_t>(mask >> 8), static_cast<std::uint8_t>(mask & 0xFF)});
    }
  }
}

Outcome Controller::handleGroup(const sqi::Frame& request) {
  const auto& p = request.Payload;
  const bool set = request.Flag == sqi::kFlagSet;
  const std::uint8_t g = p[0];
  if (request.Cmd == 0x7A) return set ? ok({}, setGroupOn(g, p[1] != 0)) : ok({g, byte(groups[g].on)});
  return set ? ok({}, setGroupLevel(g, p[1])) : ok({g, groups[g].level});
}

// Gives a value only when all present members agree. Lamps on at 100 and 200 are mixed for 0x7E,
// which compares levels, but both count as 1 for 0x7F. With no present member the answer is 0xF1.
Outcome Controller::handleRealGroup(const sqi::Frame& request) {
  const std::uint8_t g = request.Payload[0];
  std::optional<std::uint8_t> value;
  for (const Unit& unit : units) {
    if (!unit.present || (unit.groups & (1u << g)) == 0) continue;
    std::uint8_t v = request.Cmd == 0x7E ? (unit.on ? unit.level : std::uint8_t{0}) : byte(unit.on);
    if (value && *value != v) return refuse(kErrMixed);
    value = v;
  }
  if (!value) return refuse(kErrNoAnswer);
  return ok({g, *value});
}

Outcome Controller::handleInfo(const sqi::Frame& request) {
  if (request.Flag != sqi::kFlagGet) return refuse(kErrUnknownCommand);
  switch (request.Cmd) {
    case 0xFB: return ok(serial_);
    case 0xFD: return ok(firmware_);
    default: {  // 0xFE
      auto up = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_);
      // Sent as four bytes, highest first: 3661 seconds are 0x0E4D and go out as 00 00 0E 4D.
      auto s = static_cast<std::uint32_t>(up.count());
      return ok({static_cast<std::uint8_t>(s >> 24), static_cast<std::uint8_t>(s >> 16),
                 static_cast<std::uint8_t>(s >> 8), static_cast<std::uint8_t>(s)});
    }
  }
}

std::vector<sqi::EventFrame> Controller::setUnitOn(int u, bool on) {
  Unit& unit = units[u];
  if (unit.present) {
    unit.on = on;
    // A lamp dimmed to 0 has no level to return to, so it comes on at 254; otherwise the stored
    // level is used, which switching off does not clear.
    if (on && unit.level == 0) unit.level = kMaxLevel;
  }
  return {{0x75, {static_cast<std::uint8_t>(u), byte(on)}}};
}

std::vector<sqi::EventFrame> Controller::setUnitLevel(int u, std::uint8_t level) {
  // 255 leaves the lamp alone and causes no event, yet the request is still answered as done.
  if (level == kMask) return {};
  Unit& unit = units[u];
  if (unit.present) {
    unit.level = level;
    unit.on = level > 0;
  }
  return {{0x76, {static_cast<std::uint8_t>(u), level}}};
}

std::vector<sqi::EventFrame> Controller::setGroupOn(int g, bool on) {
  groups[g].on = on;
  for (Unit& unit : units) {
    if (!unit.present || (unit.groups & (1u << g)) == 0) continue;
    unit.on = on;
    if (on && unit.level == 0) unit.level = kMaxLevel;
  }
  return {{0x7A, {static_cast<std::uint8_t>(g), byte(on)}}};
}

std::vector<sqi::EventFrame> Controller::setGroupLevel(int g, std::uint8_t level) {
  if (level == kMask) return {};
  groups[g] = Group{level > 0, level};
  for (Unit& unit : units) {
    if (!unit.present || (unit.groups & (1u << g)) == 0) continue;
    unit.level = level;
    unit.on = level > 0;
  }
  return {{0x7B, {static_cast<std::uint8_t>(g), level}}};
}

int Controller::count() {
  // Polling flashes every unit that answers and leaves it off.
  int n = 0;
  for (Unit& unit : units) {
    if (!unit.present) continue;
    unit.on = false;
    ++n;
  }
  return n;
}

void Controller::readdress() {
  // Physical units keep their lamp state but get the short addresses 0..n-1
  // (or those of readdressTo) in the random order of the search, and lose
  // every group membership.
  // The lamps not placed (absent, or beyond readdressTo) take the free
  // addresses, absent, so every physical lamp stays behind one address.
  std::vector<Unit> found, rest;
  for (const Unit& unit : units) {
    if (unit.present) {
      found.push_back(unit);
    } else {
      rest.push_back(Unit{.lamp = unit.lamp});
    }
  }
  std::shuffle(found.begin(), found.end(), rng_);
  std::vector<bool> taken(kUnits, false);
  std::vector<Unit> placed(kUnits);
  for (std::size_t i = 0; i < found.size(); ++i) {
    // The i-th lamp found gets address i, or entry i of readdressTo. With {5, 5, 2} and four lamps
    // found, the first goes to 5, the second finds 5 taken, the third goes to 2 and the fourth has
    // no entry, so the second and fourth join rest as absent.
    const int to = readdressTo_.empty() ? static_cast<int>(i) : i < readdressTo_.size() ? readdressTo_[i] : -1;
    if (to < 0 || to >= kUnits || taken[to]) {
      rest.push_back(Unit{.lamp = found[i].lamp});
      continue;
    }
    placed[to] = found[i];
    placed[to].groups = 0;
    taken[to] = true;
  }
  // next cannot run past the end: every unit is either placed or in rest, so there are as many
  // free addresses as entries.
  auto next = rest.begin();
  for (int u = 0; u < kUnits; ++u) {
    if (taken[u]) continue;
    placed[u] = Unit{.lamp = next->lamp};
    ++next;
  }
  // Bindings and scripted faults go by address and are not moved, so a switch bound to unit 3 now
  // drives whatever lamp holds address 3.
  units = std::move(placed);
}

// Toggles the bound unit or group. No value means the press did nothing: the input is out of range
// or unbound, the bus is down, or the binding is to neither a unit nor a group.
std::optional<std::vector<sqi::EventFrame>> Controller::Press(int input) {
  if (input < 0 || input >= kPorts || !ports[input].binding || !BusEnabled()) return std::nullopt;
  const Binding b = *ports[input].binding;
  if (b.object == kObjUnit) return setUnitOn(b.channel, !units[b.channel].on);
  // A group toggles by its record, not by its lamps: if the last group command was on and each
  // lamp was then switched off singly, the press sends off.
  if (b.object == kObjGroup) return setGroupOn(b.channel, !groups[b.channel].on);
  return std::nullopt;
}

// Level 255 returns an empty list, which still counts as handled, unlike no value.
std::optional<std::vector<sqi::EventFrame>> Controller::Dim(int input, std::uint8_t level) {
  if (input < 0 || input >= kPorts || !ports[input].binding || !BusEnabled()) return std::nullopt;
  const Binding b = *ports[input].binding;
  if (b.object == kObjUnit) return setUnitLevel(b.channel, level);
  if (b.object == kObjGroup) return setGroupLevel(b.channel, level);
  return std::nullopt;
}

}  // namespace sim::detail
