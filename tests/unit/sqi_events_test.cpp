/*
 * Checks how an event frame from the controller becomes a typed change. DecodeEvent picks the
 * payload layout by command, checks length and address range, and returns an Event, or nothing
 * when there is no change to report. The two tests cover these outcomes separately, and show()
 * renders either one for failure messages.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sqi/events.h"
#include "sqi/protocol.h"

namespace {

using sqi::Event;
using sqi::EventKind;

// The kind is cast to int because fmt does not format a scoped enum by itself.
std::string show(const std::optional<Event>& ev) {
  if (!ev) return "nothing";
  return fmt::format("kind {} unit {} group {} value {}", static_cast<int>(ev->Kind), ev->Unit, ev->Group, ev->Value);
}

}  // namespace

TEST(DecodeEvent, PayloadLayouts) {
  // In want, -1 fills the unit or group that the event does not concern. Addresses stay zero-based
  // as sent, and power values are reduced to 0 or 1, so {63, 254} gives value 1. For groups the
  // value picks the kind: 120 under 0x7A is a level, and 1 under 0x7B is power.
  struct Case {
    std::uint8_t cmd;
    sqi::Bytes payload;
    std::optional<Event> want;
  } cases[] = {
      {0x74, {12}, Event{EventKind::BusCount, -1, -1, 12}},
      {0x74, {0, 9}, Event{EventKind::BusCount, -1, -1, 0}},
      {0x75, {5, 1}, Event{EventKind::UnitPower, 5, -1, 1}},
      {0x75, {5, 0}, Event{EventKind::UnitPower, 5, -1, 0}},
      {0x75, {63, 254}, Event{EventKind::UnitPower, 63, -1, 1}},  // any non-zero is on
      {0x76, {0, 200}, Event{EventKind::UnitLevel, 0, -1, 200}},
      {0x76, {7, 0}, Event{EventKind::UnitLevel, 7, -1, 0}},
      {0x76, {7, 1, 99}, Event{EventKind::UnitLevel, 7, -1, 1}},  // extra bytes ignored
      {0x77, {10, 3}, Event{EventKind::Membership, 10, 3, 1}},
      {0x78, {10, 15}, Event{EventKind::Membership, 10, 15, 0}},
      // Group power and level events both carry 0/1 for off/on and a level otherwise.
      {0x7A, {2, 1}, Event{EventKind::GroupPower, -1, 2, 1}},
      {0x7A, {2, 0}, Event{EventKind::GroupPower, -1, 2, 0}},
      {0x7A, {2, 120}, Event{EventKind::GroupLevel, -1, 2, 120}},
      {0x7B, {15, 254}, Event{EventKind::GroupLevel, -1, 15, 254}},
      {0x7B, {4, 1}, Event{EventKind::GroupPower, -1, 4, 1}},
      {0x7B, {4, 0}, Event{EventKind::GroupPower, -1, 4, 0}},
  };
  for (const auto& c : cases) {
    auto got = sqi::DecodeEvent(sqi::EventFrame{c.cmd, c.payload});
    // The command and payload are printed because several rows share a command.
    EXPECT_EQ(got, c.want) << fmt::format("0x{:02X} {}: {}", c.cmd, sqi::Hex(c.payload), show(got));
  }
}

TEST(DecodeEvent, NothingForShortUnknownOrOutOfRange) {
  // kUnits and kGroups are the first numbers out of range, since addresses start at zero; the test
  // above accepts unit 63 and group 15. For membership events both bytes are checked, so a valid
  // unit with a bad group is still dropped.
  struct Case {
    std::uint8_t cmd;
    sqi::Bytes payload;
  } cases[] = {
      // Too short for the layout.
      {0x74, {}},
      {0x75, {5}},
      {0x76, {}},
      {0x77, {10}},
      {0x7B, {2}},
      // Commands that report no change.
      {0x79, {1, 0, 8}},
      {0x7C, {1, 200}},
      {0x08, {15, 1}},
      {0x42, {1, 2, 3}},
      // Units and groups the controller does not address.
      {0x75, {sqi::kUnits, 1}},
      {0x76, {255, 10}},
      {0x77, {sqi::kUnits, 3}},
      {0x78, {10, sqi::kGroups}},
      {0x7A, {sqi::kGroups, 1}},
      {0x7B, {255, 200}},
  };
  for (const auto& c : cases) {
    auto got = sqi::DecodeEvent(sqi::EventFrame{c.cmd, c.payload});
    // If something was decoded after all, show() tells what it was.
    EXPECT_EQ(got, std::nullopt) << fmt::format("0x{:02X} {}: {}", c.cmd, sqi::Hex(c.payload), show(got));
  }
}
