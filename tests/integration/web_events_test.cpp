// Controller events from the simulator change the live model and the store,
// and each one marks the state dirty. What they schedule for read-back is
// in web_verify_test.cpp.
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "web_fixture.h"

namespace {

using namespace std::chrono_literals;
using testkit::WaitUntil;
using webtest::Service;
using webtest::StreamReader;

class WebEvents : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(svc_.WaitProbed()); }

  // Sends the event and waits until the pump has handled it: events are
  // applied in order, so a bus count sent after it marks the moment.
  void Event(std::uint8_t cmd, std::vector<std::uint8_t> payload) {
    svc_.sim->SendEvent(cmd, payload);
    std::uint8_t mark = static_cast<std::uint8_t>(++marks_);
    svc_.sim->SendEvent(0x74, {mark});
    ASSERT_TRUE(WaitUntil([&] { return model().bus.Count == mark; })) << int(cmd);
  }

  web::model::Data model() { return svc_.server->live().liveModel().copy(); }

  Service svc_;
  int marks_ = 100;
};

TEST_F(WebEvents, UnitEventsSetState) {
  Event(0x76, {5, 200});
  auto u = model().units[5];
  EXPECT_EQ(u.Level, 200);
  EXPECT_TRUE(u.On);
  EXPECT_TRUE(u.StateKnown);
  Event(0x75, {5, 0});
  EXPECT_FALSE(model().units[5].On);
  EXPECT_EQ(model().units[5].Level, 200);
}

TEST_F(WebEvents, ShortOrUnknownEventsChangeNothing) {
  auto before = model();
  Event(0x75, {5});
  Event(0x77, {});
  Event(0x42, {1, 2, 3});
  Event(0x76, {64, 10});  // no unit 65: nothing to change or verify
  auto after = model();
  EXPECT_TRUE(after.units == before.units);
  EXPECT_TRUE(after.groups == before.groups);
  EXPECT_TRUE(after.switches == before.switches);
}

TEST_F(WebEvents, GroupMembershipEventsReachModelAndStore) {
  Event(0x77, {10, 3});
  auto u = model().units[10];
  EXPECT_EQ(u.Groups, 1 << 3);
  EXPECT_TRUE(u.GroupsKnown);
  EXPECT_TRUE(u.Present);
  EXPECT_EQ(model().groups[3].Members, 1);
  auto lamps = svc_.st->Lamps(svc_.cli->Addr());
  ASSERT_TRUE(lamps.contains(10));
  EXPECT_EQ(lamps[10].Groups, 1 << 3);
  Event(0x77, {10, 5});
  Event(0x78, {10, 3});
  EXPECT_EQ(model().units[10].Groups, 1 << 5);
  EXPECT_EQ(svc_.st->Lamps(svc_.cli->Addr())[10].Groups, 1 << 5);

  // What the events recorded is in the saved file under the device key.
  ASSERT_TRUE(svc_.st->Save());
  std::ifstream in(svc_.st->Path());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find(svc_.cli->Addr()), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("\"groups\": 32"), std::string::npos) << text.str();
}

TEST_F(WebEvents, GroupEventsSwitchTheGroupAndItsKnownMembers) {
  svc_.server->live().liveModel().setUnitGroups(1, 1 << 2, true, "");
  svc_.server->live().liveModel().setUnitGroups(2, 1 << 2, true, "");
  svc_.server->live().liveModel().setUnitGroups(3, 1 << 4, true, "");

  Event(0x7B, {2, 1});
  auto d = model();
  EXPECT_TRUE(d.groups[2].On);
  EXPECT_TRUE(d.groups[2].StateKnown);
  EXPECT_EQ(d.groups[2].Level, 0);
  EXPECT_TRUE(d.units[1].On);
  EXPECT_FALSE(d.units[3].StateKnown);

  Event(0x7A, {2, 0});
  EXPECT_FALSE(model().groups[2].On);
  EXPECT_FALSE(model().units[2].On);

  svc_.server->live().liveModel().setUnitReal(1, 5, true, false);
  Event(0x7B, {2, 100});
  d = model();
  EXPECT_EQ(d.groups[2].Level, 100);
  EXPECT_TRUE(d.groups[2].On);
  EXPECT_EQ(d.units[1].Level, 100);
  EXPECT_EQ(d.units[2].Level, 100);
  EXPECT_FALSE(d.units[1].RealKnown);

  Event(0x7B, {9, 100});
  EXPECT_TRUE(model().groups[9].On);
}

TEST_F(WebEvents, BusCountEvent) {
  svc_.sim->SendEvent(0x74, {7});
  ASSERT_TRUE(WaitUntil([&] { return model().bus.CountKnown; }));
  EXPECT_EQ(model().bus.Count, 7);
}

TEST_F(WebEvents, EveryEventMarksTheStateDirty) {
  StreamReader r(svc_.port);
  // Settles once nothing else is left to publish.
  std::size_t seen = 0;
  ASSERT_TRUE(WaitUntil([&] {
    std::size_t now = r.MessagesOfType("state").size();
    bool settled = now > 0 && now == seen;
    seen = now;
    if (!settled) std::this_thread::sleep_for(100ms);
    return settled;
  }));
  svc_.sim->SendEvent(0x75, {5});  // too short to change anything
  EXPECT_TRUE(WaitUntil([&] { return r.MessagesOfType("state").size() > seen; }));
  EXPECT_FALSE(model().units[5].StateKnown);
}

TEST_F(WebEvents, WallSwitchPressReachesTheModel) {
  // A real press on a bound input: the simulator sends what the controller would.
  ASSERT_TRUE(svc_.cli->SetSwitchBinding(3, 2, 6));
  ASSERT_TRUE(svc_.sim->PressSwitch(3));
  ASSERT_TRUE(WaitUntil([&] { return model().units[6].StateKnown; }));
  EXPECT_EQ(model().units[6].On, svc_.sim->UnitOn(6));
}

}  // namespace
