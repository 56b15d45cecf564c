// Command names and frame descriptions for the traffic log, and the typed
// unit, group and bus operations. Each operation is one Request with a
// fixed flag, command, payload layout and timeout.
#include <algorithm>
#include <array>
#include <map>

#include "sqi/checks.h"
#include "sqi/client.h"
#include "sqi/protocol.h"

namespace sqi {
namespace {

using detail::checkGroup;
using detail::checkUnit;

// These time-outs go to Request, which holds the request lock for the whole exchange, so other
// callers can be kept waiting behind a DaliReinit for as long as 150 s.
constexpr auto kShort = 3s;
constexpr auto kGroupWrite = 10s;
constexpr auto kBusRead = 10s;
constexpr auto kCount = 90s;
constexpr auto kReinit = 150s;

// Keeps only the low eight bits, so 300 would become 44; the operations therefore check the unit
// or group and clamp the level before they build a payload.
std::uint8_t u8(int v) { return static_cast<std::uint8_t>(v); }
// Returned by value: get and set view the array through a span, and the temporary lives until the
// calling expression ends, by which time the request is over.
std::array<std::uint8_t, 1> one(int a) { return {u8(a)}; }
std::array<std::uint8_t, 2> two(int a, int b) { return {u8(a), u8(b)}; }

}  // namespace

std::string CmdName(std::uint8_t cmd) {
  // Built once, on the first call; the language makes that initialisation safe when several
  // threads log at the same time.
  static const std::map<std::uint8_t, const char*> kNames = {
      {kCmdPortDiscrete, "0x01 дискретный вход"},
      {kCmdDaliInputMode, "0x08 режим входа DALI"},
      {kCmdSwitchBinding, "0x09 привязка выключателя"},
      {kCmdConfigID, "0x14 Config ID"},
      {kCmdBus, "0x74 шина DALI"},
      {kCmdUnitEna, "0x75 светильник вкл/выкл"},
      {kCmdUnitLevel, "0x76 яркость светильника"},
      {kCmdAddToGroup, "0x77 добавить в группу"},
      {kCmdRemoveFromGroup, "0x78 убрать из группы"},
      {kCmdUnitGroups, "0x79 группы светильника"},
      {kCmdGroupEna, "0x7A группа вкл/выкл"},
      {kCmdGroupLevel, "0x7B яркость группы"},
      {kCmdUnitRealLevel, "0x7C уровень лампы с шины"},
      {kCmdUnitRealOn, "0x7D лампа горит (с шины)"},
      {kCmdGroupRealLevel, "0x7E уровень группы с шины"},
      {kCmdGroupRealOn, "0x7F группа горит (с шины)"},
      {kCmdPortMode, "0xF6 режим входа"},
      {kCmdSerial, "0xFB серийный номер"},
      {kCmdFirmware, "0xFD версия прошивки"},
      {kCmdUptime, "0xFE uptime"},
  };
  if (auto it = kNames.find(cmd); it != kNames.end()) return it->second;
  // A byte without a name still shows in the log, 0x2A as "0x2A".
  return fmt::format("0x{:02X}", cmd);
}

// Events and replies lay out their payload differently: an event's data starts at byte 0, while a
// reply has its status there and its data after it. The flag must therefore be tested before any
// byte is interpreted.
std::string describe(const Frame& frame) {
  std::string name = CmdName(frame.Cmd);
  const auto& p = frame.Payload;
  if (frame.Flag == kFlagEvent) {
    // An empty payload fails this test and falls through the switch to the bare name.
    if (frame.Cmd == kCmdBus && !p.empty()) return fmt::format("{}: на шине {} светильн.", name, p[0]);
    switch (frame.Cmd) {
      case kCmdUnitEna:
      case kCmdUnitLevel:
      case kCmdAddToGroup:
      case kCmdRemoveFromGroup:
      case kCmdGroupEna:
      case kCmdGroupLevel:
        // The first byte is the 0-based unit or group; 255 shows as 0.
        if (p.size() >= 2) return fmt::format("{}: №{} = {}", name, static_cast<std::uint8_t>(p[0] + 1), p[1]);
        break;
      default: break;
    }
    return name;
  }
  // Tested before the OK texts, because a refusal may also be a single byte long.
  if (frame.IsErr()) {
    return fmt::format("{} → ОШИБКА {} (0x{:02X})", name, errText(frame.Cmd, frame.ErrNum()), frame.ErrNum());
  }
  // One byte is the status alone. Payload 00 05 takes the last line instead and shows only 05 as
  // data.
  if (p.size() == 1) return name + " → OK";
  return fmt::format("{} → OK, данные {}", name, Hex(frame.Data()));
}

// Out-of-range levels are pulled to the nearest end instead of refused: -5 is sent as 0 and 300 as
// 254.
std::uint8_t clampLevel(int level) { return u8(std::clamp(level, 0, kMaxLevel)); }

// Every typed read passes through here. The length check lets callers index Data() directly;
// minData counts the bytes after the status, so 2 demands a payload of at least three bytes. On a
// refusal only the error is passed on and the reply frame is dropped.
util::Result<Frame> Client::get(std::uint8_t cmd, std::span<const std::uint8_t> payload,
                                std::chrono::nanoseconds timeout, std::size_t minData) {
  Reply r = Request(kFlagGet, cmd, payload, timeout);
  if (r.error) return util::Fail(std::move(*r.error));
  if (r.frame.Data().size() < minData) {
    // Prints the whole payload, status byte included, so the text shows one byte more than the
    // length that was compared.
    return util::Fail(fmt::format("короткий ответ 0x{:02X}: {}", cmd, Hex(r.frame.Payload)));
  }
  return std::move(r.frame);
}

util::Status Client::set(std::uint8_t cmd, std::span<const std::uint8_t> payload, std::chrono::nanoseconds timeout) {
  Reply r = Request(kFlagSet, cmd, payload, timeout);
  if (r.error) return util::Fail(std::move(*r.error));
  return {};
}

// Bus and controller.

util::Status Client::EnableDaliBus(bool on) { return set(kCmdDaliInputMode, two(kDaliInput, on ? 1 : 0), kShort); }

// Shares its command byte with DaliReinit; the GET or SET flag alone decides which of the two the
// controller is asked for.
util::Result<int> Client::DaliCount() {
  TRY_ASSIGN(Frame f, get(kCmdBus, {}, kCount, 1));
  return f.Data()[0];
}

util::Status Client::DaliReinit() { return set(kCmdBus, {}, kReinit); }

util::Result<Firmware> Client::FirmwareVersion() {
  TRY_ASSIGN(Frame f, get(kCmdFirmware, {}, kShort, 8));
  // A view into the payload of f, so f must stay alive and unchanged while d is read.
  auto d = f.Data();
  Firmware fw;
  fw.Major = static_cast<std::uint16_t>(d[0] << 8 | d[1]);
  fw.Minor = static_cast<std::uint16_t>(d[2] << 8 | d[3]);
  fw.Day = d[4];
  fw.Month = d[5];
  fw.Year = d[6];
  return fw;
}

util::Result<std::string> Client::Serial() {
  // No minimum length: a reply with nothing after its status counts as success.
  TRY_ASSIGN(Frame f, get(kCmdSerial, {}, kShort, 0));
  return Hex(f.Data());
}

util::Result<std::uint32_t> Client::Uptime() {
  TRY_ASSIGN(Frame f, get(kCmdUptime, {}, kShort, 4));
  auto d = f.Data();
  // The bytes are widened before shifting, since a plain byte promotes to signed int and would
  // reach the sign bit at 24. Data 00 01 51 80 gives 86400.
  return std::uint32_t{d[0]} << 24 | std::uint32_t{d[1]} << 16 | std::uint32_t{d[2]} << 8 | d[3];
}

// Units.

util::Status Client::SetUnitEna(int unit, bool on) {
  TRY(checkUnit(unit));
  return set(kCmdUnitEna, two(unit, on ? 1 : 0), kShort);
}

util::Result<bool> Client::UnitEna(int unit) {
  TRY(checkUnit(unit));
  TRY_ASSIGN(Frame f, get(kCmdUnitEna, one(unit), kShort, 2));
  // The value is the second data byte, which the minimum of 2 guarantees; the first is not
  // examined.
  return f.Data()[1] != 0;
}

// A bad unit is an error and sends nothing, whereas a bad level is clamped and sent.
util::Status Client::SetUnitLevel(int unit, int level) {
  TRY(checkUnit(unit));
  return set(kCmdUnitLevel, two(unit, clampLevel(level)), kShort);
}

util::Result<std::uint8_t> Client::UnitLevel(int unit) {
  TRY(checkUnit(unit));
  TRY_ASSIGN(Frame f, get(kCmdUnitLevel, one(unit), kShort, 2));
  return f.Data()[1];
}

util::Status Client::AddToGroup(int unit, int group) {
  TRY(checkUnit(unit));
  // Both numbers are checked before the request, so a bad group cannot leave a half-valid command
  // on the wire.
  TRY(checkGroup(group));
  return set(kCmdAddToGroup, two(unit, group), kGroupWrite);
}

util::Status Client::RemoveFromGroup(int unit, int group) {
  TRY(checkUnit(unit));
  TRY(checkGroup(group));
  return set(kCmdRemoveFromGroup, two(unit, group), kGroupWrite);
}

util::Result<std::uint16_t> Client::UnitGroups(int unit) {
  TRY(checkUnit(unit));
  TRY_ASSIGN(Frame f, get(kCmdUnitGroups, one(unit), kGroupWrite, 3));
  auto d = f.Data();
  // The mask follows the first data byte, high byte first: 01 04 gives 0x0104, bits 2 and 8.
  return static_cast<std::uint16_t>(d[1] << 8 | d[2]);
}

// Reads until some mask has been seen twice, not necessarily in a row: A, B, A returns A as stable
// after the third read. Without a repeat it returns the first mask with stable false. A failed
// read ends the whole call with its error. Each read is its own request, so other threads'
// requests may run in between.
util::Result<Client::StableMask> Client::UnitGroupsStable(int unit, int reads) {
  // A single read can never confirm itself, so 0 or 1 is raised to 2.
  reads = std::max(reads, 2);
  std::map<std::uint16_t, int> seen;
  std::uint16_t first = 0;
  for (int i = 0; i < reads; ++i) {
    TRY_ASSIGN(std::uint16_t mask, UnitGroups(unit));
    if (i == 0) first = mask;
    if (++seen[mask] == 2) return StableMask{mask, true};
  }
  return StableMask{first, false};
}

util::Result<std::uint8_t> Client::UnitRealLevel(int unit) {
  TRY(checkUnit(unit));
  TRY_ASSIGN(Frame f, get(kCmdUnitRealLevel, one(unit), kBusRead, 2));
  return f.Data()[1];
}

util::Result<bool> Client::UnitRealOn(int unit) {
  TRY(checkUnit(unit));
  TRY_ASSIGN(Frame f, get(kCmdUnitRealOn, one(unit), kBusRead, 2));
  return f.Data()[1] != 0;
}

// Groups.

util::Status Client::SetGroupEna(int group, bool on) {
  TRY(checkGroup(group));
  return set(kCmdGroupEna, two(group, on ? 1 : 0), kShort);
}

util::Result<bool> Client::GroupEna(int group) {
  TRY(checkGroup(group));
  TRY_ASSIGN(Frame f, get(kCmdGroupEna, one(group), kShort, 2));
  return f.Data()[1] != 0;
}

util::Status Client::SetGroupLevel(int group, int level) {
  TRY(checkGroup(group));
  return set(kCmdGroupLevel, two(group, clampLevel(level)), kShort);
}

util::Result<std::uint8_t> Client::GroupLevel(int group) {
  TRY(checkGroup(group));
  TRY_ASSIGN(Frame f, get(kCmdGroupLevel, one(group), kShort, 2));
  return f.Data()[1];
}

// A mixed group arrives as a refusal, so mixed and error are set together and value stays 0.
// Callers must look at mixed before treating the error as a failure.
Client::MaybeMixed<std::uint8_t> Client::groupReal(std::uint8_t cmd, int group) {
  MaybeMixed<std::uint8_t> out;
  if (auto ok = checkGroup(group); !ok) {
    out.error = ok.error();
    return out;
  }
  auto f = get(cmd, one(group), kBusRead, 2);
  if (!f) {
    out.mixed = IsMixed(f.error());
    out.error = f.error();
    return out;
  }
  out.value = f->Data()[1];
  return out;
}

Client::MaybeMixed<std::uint8_t> Client::GroupRealLevel(int group) { return groupReal(kCmdGroupRealLevel, group); }

Client::MaybeMixed<bool> Client::GroupRealOn(int group) {
  auto r = groupReal(kCmdGroupRealOn, group);
  // After an error value is false as well, so it means off only when error is empty.
  return {r.value != 0, r.mixed, std::move(r.error)};
}

}  // namespace sqi
