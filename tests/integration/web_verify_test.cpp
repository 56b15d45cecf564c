// Background verification: controller events for units and groups lead,
// once they calm down, to one pass that reads the affected units back on
// the bus and records what they report.
#include <functional>
#include <regex>

#include "web_fixture.h"

namespace {

using namespace std::chrono_literals;
using testkit::WaitUntil;
using webtest::Service;

constexpr std::uint8_t kEvUnitLevel = 0x76;
constexpr std::uint8_t kEvGroupLevel = 0x7B;
constexpr std::uint8_t kReadRealLevel = 0x7C;
constexpr std::uint8_t kReadRealOn = 0x7D;
constexpr auto kDebounce = 300ms;

webtest::Config withDebounce(std::chrono::milliseconds quiet) {
  webtest::Config c;
  c.options.verifyDebounce = quiet;
  return c;
}

webtest::Config shortDebounce() { return withDebounce(kDebounce); }

std::uint8_t u8(int v) { return static_cast<std::uint8_t>(v); }

// Units whose read-back of cmd the simulator received, in order.
std::vector<int> readsOf(const sim::Simulator& sim, std::uint8_t cmd) {
  std::vector<int> out;
  for (const auto& f : sim.Received()) {
    if (f.Cmd == cmd && !f.Payload.empty()) out.push_back(f.Payload[0]);
  }
  return out;
}

bool wasRead(const sim::Simulator& sim, int unit) {
  auto on = readsOf(sim, kReadRealOn);
  return std::find(on.begin(), on.end(), unit) != on.end();
}

// Unit 63 is in no scenario's list: an event for it starts a pass of its
// own, and once it was read, every earlier pass is over.
constexpr int kMarker = 63;

void passMarker(Service& svc) {
  svc.sim->SendEvent(kEvUnitLevel, {kMarker, 1});
  ASSERT_TRUE(WaitUntil([&] { return wasRead(*svc.sim, kMarker); }));
}

// Ten level events for a unit, each well inside the quiet time of the one
// before. False when the machine stalled the sender for half the quiet time,
// which may split the burst into passes of its own.
bool sendBurst(sim::Simulator& sim, int unit, std::chrono::steady_clock::time_point& lastSent) {
  bool whole = true;
  for (int i = 0; i < 10; ++i) {
    if (i > 0) std::this_thread::sleep_for(kDebounce / 10);
    auto now = std::chrono::steady_clock::now();
    if (i > 0 && now - lastSent >= kDebounce / 2) whole = false;
    lastSent = now;
    sim.SendEvent(kEvUnitLevel, {u8(unit), u8(10 + i)});
  }
  return whole;
}

TEST(WebVerify, BurstOfEventsGivesOnePassAfterTheQuietTime) {
  Service svc(shortDebounce());
  ASSERT_TRUE(svc.WaitProbed());
  svc.sim->SetUnitState(3, 120, true);
  svc.sim->ClearReceived();

  // The quiet time runs from the last event's arrival, which comes after its send.
  std::chrono::steady_clock::time_point lastSent;
  for (int attempt = 1; !sendBurst(*svc.sim, 3, lastSent); ++attempt) {
    ASSERT_LT(attempt, 5) << "the machine split every burst";
    passMarker(svc);
    svc.sim->ClearReceived();
  }
  ASSERT_TRUE(WaitUntil([&] { return wasRead(*svc.sim, 3); }));
  EXPECT_GE(std::chrono::steady_clock::now() - lastSent, kDebounce);

  // Once the next pass reads, this pass's read-back is in the model (a pass
  // of a split attempt may have left one there before).
  passMarker(svc);
  // The read-back becomes the recorded state, over the level the events said.
  auto u = svc.server->live().liveModel().copy().units[3];
  EXPECT_TRUE(u.RealKnown);
  EXPECT_EQ(u.RealLevel, 120);
  EXPECT_TRUE(u.RealOn);
  EXPECT_FALSE(u.RealSilent);
  EXPECT_EQ(u.Level, 120);
  EXPECT_TRUE(u.On);
  EXPECT_TRUE(u.StateKnown);

  EXPECT_EQ(readsOf(*svc.sim, kReadRealLevel), (std::vector<int>{3, kMarker}));
  EXPECT_EQ(readsOf(*svc.sim, kReadRealOn), (std::vector<int>{3, kMarker}));
}

TEST(WebVerify, PassReadsEachAffectedUnitOnce) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> members;  // unit, group known to the model
    std::vector<std::pair<int, int>> stored;   // unit, group known only to the settings
    std::vector<int> unitEvents;
    std::vector<int> groupEvents;
    std::vector<int> read;
  };
  auto range = [](int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
  };
  auto concat = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  auto membersOf = [](std::vector<int> units, int group) {
    std::vector<std::pair<int, int>> v;
    for (int u : units) v.emplace_back(u, group);
    return v;
  };
  const std::vector<Case> cases = {
      {"a group of 30 gives its first 24", membersOf(range(0, 29), 5), {}, {}, {5}, range(0, 23)},
      {"a unit also in the group is read once", membersOf({3, 4}, 2), {}, {3}, {2}, {3, 4}},
      {"stored membership counts too", membersOf({6}, 2), membersOf({1, 9}, 2), {}, {2}, {1, 6, 9}},
      {"a group without known members adds none", {}, {}, {1}, {9}, {1}},
      {"an index beyond the bus is not read", {}, {}, {64, 2}, {16}, {2}},
      {"units fill the pass, groups add none", membersOf({0, 1}, 5), {}, range(30, 53), {5}, range(30, 53)},
      {"units first, then members up to the cap",
       membersOf(range(0, 9), 7),
       {},
       range(40, 59),
       {7},
       concat(range(40, 59), range(0, 3))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service svc(shortDebounce());
    ASSERT_TRUE(svc.WaitProbed());
    for (auto [unit, group] : c.members)
      svc.server->live().liveModel().setUnitGroups(unit, static_cast<std::uint16_t>(1u << group), true, "");
    for (auto [unit, group] : c.stored)
      svc.st->SetLampGroups(svc.cli->Addr(), unit, static_cast<std::uint16_t>(1u << group), true);
    svc.sim->ClearReceived();
    for (int u : c.unitEvents) svc.sim->SendEvent(kEvUnitLevel, {u8(u), 100});
    for (int g : c.groupEvents) svc.sim->SendEvent(kEvGroupLevel, {u8(g), 100});
    ASSERT_TRUE(WaitUntil([&] { return readsOf(*svc.sim, kReadRealOn).size() >= c.read.size(); }));
    passMarker(svc);
    auto expected = c.read;
    expected.push_back(kMarker);
    EXPECT_EQ(readsOf(*svc.sim, kReadRealLevel), expected);
    EXPECT_EQ(readsOf(*svc.sim, kReadRealOn), expected);
  }
}

TEST(WebVerify, SilentUnitKeepsItsLastReadBack) {
  Service svc(shortDebounce());
  ASSERT_TRUE(svc.WaitProbed());
  ASSERT_FALSE(svc.sim->UnitPresent(40));
  svc.server->live().liveModel().setUnitReal(40, 77, true, false);
  svc.sim->SendEvent(kEvUnitLevel, {40, 10});
  ASSERT_TRUE(WaitUntil([&] { return svc.server->live().liveModel().copy().units[40].RealSilent; }));
  auto u = svc.server->live().liveModel().copy().units[40];
  EXPECT_TRUE(u.RealKnown);
  EXPECT_EQ(u.RealLevel, 77);
  EXPECT_TRUE(u.RealOn);
  // The event's level stays: a silent unit tells nothing new.
  EXPECT_EQ(u.Level, 10);
  // Both read-backs are asked even after the first went unanswered.
  EXPECT_EQ(readsOf(*svc.sim, kReadRealLevel), std::vector<int>{40});
  EXPECT_EQ(readsOf(*svc.sim, kReadRealOn), std::vector<int>{40});
}

TEST(WebVerify, StateDocumentTellsWhenTheLastPassEndedAndWhatItFound) {
  Service svc(shortDebounce());
  ASSERT_TRUE(svc.WaitProbed());
  auto http = svc.Http();
  auto stateDoc = [&] { return nlohmann::json::parse(http.Get("/api/state")->body); };
  EXPECT_FALSE(stateDoc().contains("verify")) << "no pass yet";

  // Unit 4 answers, unit 41 is not on the bus.
  ASSERT_TRUE(svc.sim->UnitPresent(4));
  ASSERT_FALSE(svc.sim->UnitPresent(41));
  svc.sim->SendEvent(kEvUnitLevel, {4, 30});
  svc.sim->SendEvent(kEvUnitLevel, {41, 30});
  ASSERT_TRUE(WaitUntil([&] { return stateDoc().contains("verify"); }));
  auto pass = stateDoc()["verify"];
  EXPECT_EQ(pass["read"], 2);
  EXPECT_EQ(pass["silent"], 1);
  EXPECT_TRUE(std::regex_match(pass["at"].get<std::string>(), std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d)")))
      << pass;
  EXPECT_EQ(pass.size(), 3u);
}

TEST(WebVerify, PassThatFindsAJobOrNoLinkDropsWhatItCollected) {
  struct Case {
    const char* name;
    std::function<void(Service&)> during;
    std::function<void(Service&)> after;
  };
  const std::vector<Case> cases = {
      {"a job holds the slot",
       [](Service& svc) { ASSERT_TRUE(svc.server->live().jobSlot().start("refresh", "проба", 1)); },
       [](Service& svc) { svc.server->live().jobSlot().finish("", ""); }},
      {"the link is down", [](Service& svc) { svc.cli->Disconnect(); },
       [](Service& svc) {
         svc.cli->Connect(svc.sim->Addr());
         // The simulator sends events only to connections it has registered,
         // a moment after the link sees its own; an answered request shows it
         // has (its count alone may still hold the old connection).
         ASSERT_TRUE(WaitUntil([&] { return svc.cli->Status().Connected; }));
         ASSERT_TRUE(svc.cli->Uptime());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The job or the dropped link must come inside the quiet time, also on
    // a loaded machine or under a sanitizer: give it the real 1.5 s.
    constexpr auto quiet = 1500ms;
    Service svc(withDebounce(quiet));
    ASSERT_TRUE(svc.WaitProbed());
    svc.sim->SendEvent(kEvUnitLevel, {3, 50});
    ASSERT_TRUE(WaitUntil([&] { return svc.server->live().liveModel().copy().units[3].Level == 50; }));
    c.during(svc);
    // A pass that does nothing leaves no trace to wait for: give it its
    // quiet time several times over.
    std::this_thread::sleep_for(quiet * 3);
    c.after(svc);
    passMarker(svc);
    EXPECT_FALSE(wasRead(*svc.sim, 3));
    EXPECT_FALSE(svc.server->live().liveModel().copy().units[3].RealKnown);
  }
}

}  // namespace
