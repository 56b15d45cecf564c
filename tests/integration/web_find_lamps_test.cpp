// The search for the answering addresses: a count, and a first connection
// to a bus whose lamps are not known, ask every address once, so the walk
// and the remap have their lamps without a scan of the groups.
#include <set>

#include "web_job_fixture.h"

namespace {

using namespace std::chrono_literals;
using jobtest::kOkBody;
using jobtest::LogHas;
using jobtest::Post;
using jobtest::WaitFinalRecords;
using testkit::WaitUntil;
using webtest::Config;
using webtest::Service;

constexpr std::uint8_t kReadRealLevel = 0x7C;
// Addresses 2, 5, 7, 9, 11 and 20–24 as an installer counts them.
const std::vector<int> kScattered = {1, 4, 6, 8, 10, 19, 20, 21, 22, 23};

Config searching(std::vector<int> present = kScattered) {
  Config c;
  c.options.findLamps = true;
  c.options.walkBlink = 10ms;
  c.present = std::move(present);
  return c;
}

std::vector<int> presentUnits(Service& svc) {
  std::vector<int> out;
  for (const auto& u : svc.server->live().liveModel().copy().units) {
    if (u.Present) out.push_back(u.Index);
  }
  return out;
}

std::multiset<int> levelReads(const sim::Simulator& sim) {
  std::multiset<int> out;
  for (const auto& f : sim.Received()) {
    if (f.Cmd == kReadRealLevel && !f.Payload.empty()) out.insert(f.Payload[0]);
  }
  return out;
}

std::multiset<int> everyAddressOnce() {
  std::multiset<int> all;
  for (int u = 0; u < web::kUnits; ++u) all.insert(u);
  return all;
}

TEST(WebFindLamps, AFirstConnectionFindsTheLampsAtScatteredAddresses) {
  Service svc(searching());
  ASSERT_TRUE(WaitUntil([&] { return LogHas(*svc.cli, "Ответили на шине: 10 из 64 адресов"); }));
  // Marked as running while it ran, and no longer.
  ASSERT_TRUE(WaitUntil([&] { return svc.server->live().liveModel().bus().CountingSince == 0; }));
  EXPECT_EQ(presentUnits(svc), kScattered);
  // One query per address, and the rest are known silent.
  EXPECT_EQ(levelReads(*svc.sim), everyAddressOnce());
  for (const auto& u : svc.server->live().liveModel().copy().units) EXPECT_TRUE(u.Scanned) << u.Index;
}

TEST(WebFindLamps, ACountFindsTheLampsAndSaysItRunsUntilTheyAreFound) {
  Service svc(searching());
  ASSERT_TRUE(WaitUntil([&] { return LogHas(*svc.cli, "Ответили на шине: 10 из 64 адресов"); }));
  svc.sim->SetUnitPresent(21, false);
  svc.sim->SetUnitPresent(40, true);
  svc.sim->ClearReceived();
  ASSERT_EQ(Post(svc, "/api/bus/probe").body, kOkBody);
  // Marked as counting at once, before the count's task has begun.
  EXPECT_NE(svc.server->live().liveModel().bus().CountingSince, 0);
  const std::vector<int> now = {1, 4, 6, 8, 10, 19, 20, 22, 23, 40};
  ASSERT_TRUE(WaitUntil([&] { return svc.server->live().liveModel().bus().CountingSince == 0; }));
  EXPECT_EQ(presentUnits(svc), now);
  EXPECT_EQ(svc.server->live().liveModel().bus().Count, 10);
  EXPECT_EQ(levelReads(*svc.sim), everyAddressOnce());
}

TEST(WebFindLamps, WithTheSearchOffAConnectionAsksNoAddress) {
  Config c = searching();
  c.options.findLamps = false;
  Service svc(c);
  ASSERT_TRUE(svc.WaitProbed());
  EXPECT_TRUE(presentUnits(svc).empty());
  EXPECT_TRUE(levelReads(*svc.sim).empty());
}

TEST(WebFindLamps, TheWalkAndTheRemapStartRightAfterWhatFoundTheLamps) {
  Service svc(searching({0, 1, 2}));
  ASSERT_TRUE(WaitUntil([&] { return LogHas(*svc.cli, "Ответили на шине: 3 из 64 адресов"); }));
  ASSERT_EQ(Post(svc, "/api/unit/1/name", R"({"name":"Холл"})").body, kOkBody);
  webtest::StreamReader stream(svc.port);
  ASSERT_TRUE(stream.WaitFirstState());
  ASSERT_EQ(Post(svc, "/api/bus/reinit", R"({"confirm":"WYIUSVMDDHDLDD"})").body, kOkBody);
  ASSERT_TRUE(WaitFinalRecords(stream, 1));
  // The job's last record comes once the count and the search are done.
  EXPECT_EQ(presentUnits(svc), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Post(svc, "/api/remap", R"({"dark_others":false})").body, kOkBody);
  ASSERT_TRUE(WaitUntil([&] { return svc.server->live().jobSlot().snapshot()->Running; }));
  EXPECT_EQ(Post(svc, "/api/job/cancel").body, kOkBody);
  ASSERT_TRUE(WaitFinalRecords(stream, 2));
}

}  // namespace
