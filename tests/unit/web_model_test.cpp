// The live model's operations, the readable switch targets and the merge of
// stored records into the snapshot.
#include <gtest/gtest.h>

#include "sqi/errors.h"
#include "web/state/model.h"
#include "web/state/snapshot_record.h"

namespace {

using web::model;

// Several kinds of record are filled first so that reset() has something to clear. Known flags
// must drop, while the fixed numbering stays: each unit, group and switch still carries its own
// array index.
TEST(Model, ResetStateNumbersEveryRecord) {
  model m;
  m.setUnitLevel(3, 100);
  m.setSwitch(4, 9, true, {0, 2, 7}, true, "");
  m.setBusCount(12);
  m.setVerified({"12:00:00", 3, 1});
  m.reset();
  auto d = m.copy();
  for (int i = 0; i < web::kUnits; ++i) {
    EXPECT_EQ(d.units[i].Index, i);
    EXPECT_FALSE(d.units[i].StateKnown);
  }
  for (int i = 0; i < web::kGroups; ++i) EXPECT_EQ(d.groups[i].Index, i);
  for (int i = 0; i < web::kInputs; ++i) {
    // Port counts from 0 and Num from 1, so port 15 is input 16. It is the one reserved input, and
    // i is streamed so that a failure names the port.
    EXPECT_EQ(d.switches[i].Port, i);
    EXPECT_EQ(d.switches[i].Num, i + 1);
    EXPECT_EQ(d.switches[i].Reserved, i == 15) << i;
    EXPECT_FALSE(d.switches[i].Bound);
  }
  EXPECT_FALSE(d.bus.CountKnown);
  EXPECT_EQ(d.bus.Count, 0);
  EXPECT_EQ(d.verify, web::VerifyState{});
}

// An event of an earlier command may be taken in after the answer to a later
// one: what was read before the service's own setting does not undo it.
TEST(Model, EventsReadBeforeTheServicesOwnStateChangeNothing) {
  model m;
  // One millisecond older than the two settings below, which pass no time of their own. All four
  // events carry this stamp, so each must be refused and return false.
  const auto before = model::Clock::now() - std::chrono::milliseconds(1);
  m.setUnitLevel(3, 254);
  m.setGroupLevel(2, 254);
  EXPECT_FALSE(m.applyUnitPowerEvent(3, false, before));
  EXPECT_FALSE(m.applyUnitLevelEvent(3, 0, before));
  EXPECT_FALSE(m.applyGroupPowerEvent(2, false, before));
  EXPECT_FALSE(m.applyGroupLevelEvent(2, 0, before));
  auto d = m.copy();
  // A power event and a level event are both refused, so both fields are checked: a level of 0 let
  // through could also have cleared On.
  EXPECT_EQ(d.units[3].Level, 254);
  EXPECT_TRUE(d.units[3].On);
  EXPECT_EQ(d.groups[2].Level, 254);
  EXPECT_TRUE(d.groups[2].On);

  // Taken after the settings, so the same kinds of event now count: unit 3 falls from 254 to 10
  // and group 2 goes off.
  const auto after = model::Clock::now();
  EXPECT_TRUE(m.applyUnitLevelEvent(3, 10, after));
  EXPECT_TRUE(m.applyGroupPowerEvent(2, false, after));
  EXPECT_TRUE(m.applyUnitPowerEvent(9, true, before));  // a unit the service never set
  // Index 64 is one past the last unit. The newer stamp does not help, as the index alone makes
  // the call return false.
  EXPECT_FALSE(m.applyUnitLevelEvent(64, 1, after));
  d = m.copy();
  EXPECT_EQ(d.units[3].Level, 10);
  EXPECT_FALSE(d.groups[2].On);
  EXPECT_TRUE(d.units[9].On);
}

// A command counts from the moment its request went out: the controller's
// own event of it, read while the answer was on its way and applied after the
// command was recorded, still counts. A command recorded late with an
// earlier stamp does not move the mark back.
TEST(Model, ACommandsOwnEventReadBeforeItsAnswerCounts) {
  model m;
  const auto sent = model::Clock::now();
  // The event is 50 microseconds younger than the request. The setters are given the sending time
  // explicitly; if they took the time of their own call instead, the mark could land after
  // eventRead and the command's own event would be dropped.
  const auto eventRead = sent + std::chrono::microseconds(50);
  m.setGroupLevel(2, 254, sent);
  m.setUnitPower(3, true, sent);
  EXPECT_TRUE(m.applyGroupLevelEvent(2, 254, eventRead));
  EXPECT_TRUE(m.applyUnitPowerEvent(3, true, eventRead));

  // Unit 4's mark goes to +50 µs here and must stay there when the next call brings the earlier
  // stamp. The level still follows the later call, giving 120, and an event read at +10 µs is
  // refused because 10 is less than 50.
  m.setUnitLevel(4, 100, eventRead);
  m.setUnitLevel(4, 120, sent);
  EXPECT_FALSE(m.applyUnitLevelEvent(4, 0, sent + std::chrono::microseconds(10)));
  EXPECT_EQ(m.copy().units[4].Level, 120);
}

// Setting a level also decides On: 0 means off and 1 is already on. Level 0 still makes the state
// known, so "off" and "not known" stay apart. Setting power alone leaves the level as it was, so
// unit 5 is on with level 0.
TEST(Model, LevelsSetOnAndStateKnown) {
  model m;
  m.setUnitLevel(1, 0);
  m.setUnitLevel(2, 1);
  m.setGroupLevel(3, 0);
  m.setGroupLevel(4, 200);
  m.setUnitPower(5, true);
  auto d = m.copy();
  EXPECT_FALSE(d.units[1].On);
  EXPECT_TRUE(d.units[1].StateKnown);
  EXPECT_TRUE(d.units[2].On);
  EXPECT_FALSE(d.groups[3].On);
  EXPECT_TRUE(d.groups[4].On);
  EXPECT_EQ(d.groups[4].Level, 200);
  EXPECT_TRUE(d.units[5].On);
  EXPECT_EQ(d.units[5].Level, 0);
}

// The second call for each record brings level 0 without a usable reading. It may only raise the
// silent or mixed flag; the earlier 120 and 80 must stay, or a missed answer would look like a
// lamp that went dark.
TEST(Model, SilentOrMixedReadBackKeepsLastValues) {
  model m;
  m.setUnitReal(7, 120, true, false);
  m.setUnitReal(7, 0, false, true);
  m.setGroupReal(2, 80, true, false, false);
  m.setGroupReal(2, 0, false, true, false);
  auto d = m.copy();
  EXPECT_TRUE(d.units[7].RealKnown);
  EXPECT_TRUE(d.units[7].RealSilent);
  EXPECT_EQ(d.units[7].RealLevel, 120);
  EXPECT_TRUE(d.units[7].RealOn);
  EXPECT_TRUE(d.groups[2].RealMixed);
  EXPECT_EQ(d.groups[2].RealLevel, 80);
}

TEST(Model, AbsentUnitKeepsItsMask) {
  model m;
  m.setUnitGroups(9, 0b101, true, "");
  // The mask passed along with a failed read is ignored: 0xFFFF must not replace 0b101, which is
  // groups 0 and 2. The unit counts as scanned but not present, and the error text is kept.
  m.setUnitGroups(9, 0xFFFF, false, "нет ответа");
  auto u = m.copy().units[9];
  EXPECT_EQ(u.Groups, 0b101);
  EXPECT_TRUE(u.GroupsKnown);
  EXPECT_TRUE(u.Scanned);
  EXPECT_FALSE(u.Present);
  EXPECT_EQ(u.Error, "нет ответа");
}

TEST(Model, GroupBitOnUnknownUnitGivesOnlyThatBitAndRecounts) {
  model m;
  // The old error shows that a successful bit change clears it and marks the unit present, even
  // though its full mask was never read.
  m.setUnitError(10, "старая ошибка");
  m.setUnitGroupBit(10, 3, true);
  // Unit 11 joins group 3 and leaves again, so the member count has to go down as well as up: 1,
  // then 2, then 1. Its mask ends as 0.
  m.setUnitGroupBit(11, 3, true);
  m.setUnitGroupBit(11, 3, false);
  auto d = m.copy();
  EXPECT_EQ(d.units[10].Groups, 1 << 3);
  EXPECT_TRUE(d.units[10].GroupsKnown);
  EXPECT_TRUE(d.units[10].Present);
  EXPECT_EQ(d.units[10].Error, "");
  EXPECT_EQ(d.units[11].Groups, 0);
  EXPECT_EQ(d.groups[3].Members, 1);
}

TEST(Model, GroupCommandReachesOnlyKnownMembers) {
  model m;
  // Units 1 and 5 carry bit 2; unit 6 carries only bit 0 and must stay untouched. The result lists
  // the reached units in ascending order.
  m.setUnitGroups(1, 1 << 2, true, "");
  m.setUnitGroups(5, (1 << 2) | 1, true, "");
  m.setUnitGroups(6, 1, true, "");
  m.setUnitReal(5, 10, true, false);
  EXPECT_EQ(m.applyGroupToUnits(2, 100, true), (std::vector<int>{1, 5}));
  auto d = m.copy();
  EXPECT_EQ(d.units[5].Level, 100);
  EXPECT_TRUE(d.units[5].On);
  // The level read back earlier, 10, no longer describes the lamp after the group command, so
  // RealKnown drops until a new reading.
  EXPECT_FALSE(d.units[5].RealKnown);
  EXPECT_FALSE(d.units[6].StateKnown);

  // A level of -1 changes power only: the units go off but keep level 100.
  EXPECT_EQ(m.applyGroupToUnits(2, -1, false), (std::vector<int>{1, 5}));
  d = m.copy();
  EXPECT_FALSE(d.units[1].On);
  EXPECT_EQ(d.units[1].Level, 100);
  // Group 16 is outside the range and group 9 has no known members; both give an empty list.
  EXPECT_TRUE(m.applyGroupToUnits(16, 10, true).empty());
  EXPECT_TRUE(m.applyGroupToUnits(9, 10, true).empty());
}

TEST(Model, SwitchBindingAndReservedInput) {
  model m;
  // The second and third values in the braces are object type and channel. Type 2 with channel 4
  // reads as lamp 5, since channels are shown counting from 1.
  m.setSwitch(15, 8, true, {0, 2, 4}, true, "");
  auto s = m.copy().switches[15];
  EXPECT_TRUE(s.Reserved);
  EXPECT_EQ(s.ModeName, sqi::PortModeName(8));
  EXPECT_EQ(s.Target, "светильник DALI № 5");
  // A failed read treats the two halves differently: the mode keeps its last value and only loses
  // ModeKnown, while the binding is cleared together with its target text.
  m.setSwitch(15, 0, false, {}, false, "нет ответа");
  s = m.copy().switches[15];
  EXPECT_FALSE(s.ModeKnown);
  EXPECT_EQ(s.Mode, 8);  // an unread mode keeps the last one
  EXPECT_EQ(s.ModeName, sqi::PortModeName(8));
  EXPECT_FALSE(s.Bound);
  EXPECT_EQ(s.CtrlObj, 0);
  EXPECT_EQ(s.CtrlCh, 0);
  EXPECT_EQ(s.Target, "");
  EXPECT_EQ(s.Error, "нет ответа");
}

TEST(Model, IndexesOutsideTheArraysChangeNothing) {
  model m;
  // Indexes just past the end, far past it and below zero are tried. In the group bit call the
  // unit is valid and only the group is not, so unit 3 must not become GroupsKnown.
  m.setUnitPower(64, true);
  m.setUnitLevel(-1, 10);
  m.setGroupPower(16, true);
  m.setUnitGroupBit(3, 16, true);
  m.setUnitGroups(200, 1, true, "");
  m.setSwitch(35, 9, true, {}, true, "");
  auto after = m.copy();
  for (int i = 0; i < web::kUnits; ++i) EXPECT_FALSE(after.units[i].StateKnown || after.units[i].GroupsKnown);
  for (int i = 0; i < web::kGroups; ++i) EXPECT_FALSE(after.groups[i].StateKnown);
  for (int i = 0; i < web::kInputs; ++i) EXPECT_FALSE(after.switches[i].ModeKnown);
}

// Channels are stored from 0 and shown from 1. Type 7 has no wording of its own here, so it falls
// back to the plain object name without a channel.
TEST(DescribeTarget, ObjectTypes) {
  EXPECT_EQ(web::describeTarget(0, 0), "диммер, канал 1");
  EXPECT_EQ(web::describeTarget(1, 3), "ШИМ, канал 4");
  EXPECT_EQ(web::describeTarget(2, 4), "светильник DALI № 5");
  EXPECT_EQ(web::describeTarget(3, 15), "группа DALI № 16");
  EXPECT_EQ(web::describeTarget(7, 0), sqi::CtrlObjName(7));
}

TEST(MergeStored, StoredMembershipFillsWhatTheModelDoesNotKnow) {
  model m;
  m.setUnitGroups(2, 1 << 4, true, "");  // the model's own read wins
  web::Snapshot s;
  auto d = m.copy();
  s.Units = d.units;
  s.Groups = d.groups;
  s.Switches = d.switches;
  std::map<int, store::Lamp> lamps;
  // The mask is followed by three flags: groups known, scanned, present. Lamp 3 has bit 0 in its
  // mask but its groups are not known, so that bit must not be used.
  lamps[1] = store::Lamp{"Коридор", "у двери", 0b11, true, true, true};
  lamps[2] = store::Lamp{"", "", 0b1, true, true, true};
  lamps[3] = store::Lamp{"Склад", "", 0b1, false, true, false};
  std::map<int, store::Group> groups{{0, {"Все"}}};
  std::map<int, store::Switch> switches{{4, {"У входа"}}};
  web::mergeStored(s, lamps, groups, switches);

  EXPECT_EQ(s.Units[1].Name, "Коридор");
  EXPECT_EQ(s.Units[1].Note, "у двери");
  EXPECT_TRUE(s.Units[1].GroupsKnown);
  EXPECT_EQ(s.Units[1].Groups, 0b11);
  EXPECT_TRUE(s.Units[1].Scanned);
  EXPECT_TRUE(s.Units[1].Present);
  // Stored records bring membership and presence but no on/off state, so the lamp's state stays
  // unknown after the merge.
  EXPECT_FALSE(s.Units[1].StateKnown);
  EXPECT_EQ(s.Units[2].Groups, 1 << 4);
  EXPECT_FALSE(s.Units[3].GroupsKnown);
  EXPECT_TRUE(s.Units[3].Scanned);
  EXPECT_FALSE(s.Units[3].Present);
  EXPECT_EQ(s.Groups[0].Name, "Все");
  // Members are counted after the merge. Group 0 has only unit 1: unit 2's stored bit 0 lost to
  // the model's own mask, and unit 3's is not known. Unit 2 counts in group 4 instead.
  EXPECT_EQ(s.Groups[0].Members, 1);
  EXPECT_EQ(s.Groups[1].Members, 1);
  EXPECT_EQ(s.Groups[4].Members, 1);
  EXPECT_EQ(s.Switches[4].Name, "У входа");
}

}  // namespace
