// Work that belongs to one controller stays with it: a connect to a second
// controller (a second simulator) ends a running job before its next step,
// and neither the job, the re-addressing nor the background read-back
// sends anything to the second controller or files anything more under the
// first one's key.
#include <bit>

#include "web_job_fixture.h"

namespace {

using jobtest::Frames;
using jobtest::Post;
using testkit::WaitUntil;
using webtest::Service;

const std::string kLinkLost = "соединение с контроллером потеряно";

std::unique_ptr<sim::Simulator> secondController() {
  sim::Options o;
  o.busUp = true;
  auto started = sim::Simulator::Start(o);
  if (!started) throw std::runtime_error(started.error().Message());
  return std::move(*started);
}

std::string connectBody(const sim::Simulator& sim) {
  return nlohmann::json{{"host", "127.0.0.1"}, {"port", sim.Port()}}.dump();
}

// The link is up to sim and its connect probe has filled the bus record.
bool probedOn(const Service& svc, const sim::Simulator& sim) {
  return WaitUntil([&] {
    auto st = svc.cli->Status();
    return st.Connected && st.Addr == sim.Addr() && !svc.server->live().liveModel().bus().CheckedAt.empty();
  });
}

TEST(WebBound, ApplyEndsWhenTheLinkIsPointedAtAnotherController) {
  webtest::Config c;
  c.options.applyPause = std::chrono::milliseconds(40);  // room to connect elsewhere mid-job
  Service svc(c);
  ASSERT_TRUE(svc.WaitProbed());
  auto other = secondController();
  std::string body = R"({"changes":[)";
  for (int i = 0; i < 32; ++i) {
    body += fmt::format("{}{{\"unit\":{},\"group\":{},\"member\":true}}", i ? "," : "", i % 8, i / 8);
  }
  body += "]}";
  ASSERT_EQ(Post(svc, "/api/apply", body).body, jobtest::kOkBody);
  ASSERT_TRUE(WaitUntil([&] { return svc.server->live().jobSlot().snapshot()->Ok >= 3; }));
  ASSERT_EQ(Post(svc, "/api/connect", connectBody(*other)).status, 200);

  auto job = jobtest::WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the job did not end";
  EXPECT_EQ(job->Error, kLinkLost);
  EXPECT_EQ(job->Message, "");
  EXPECT_LT(job->Ok, 32);
  EXPECT_TRUE(Frames(*other, {sqi::kCmdAddToGroup, sqi::kCmdRemoveFromGroup, sqi::kCmdUnitGroups}).empty());
  // The first controller's key holds what its own units took (a write in
  // flight at the move may have been taken unconfirmed), nothing more.
  ASSERT_TRUE(probedOn(svc, *other));
  auto filed = [&] {
    int bits = 0;
    for (const auto& [unit, lamp] : jobtest::SavedLamps(svc)) bits += std::popcount(lamp.Groups);
    return bits;
  };
  // The final save follows the final job record; the controller's event for
  // a write in flight at the move may file one more.
  EXPECT_TRUE(WaitUntil([&] { return filed() >= job->Ok; }));
  for (const auto& [unit, lamp] : jobtest::SavedLamps(svc)) {
    EXPECT_EQ(lamp.Groups & ~svc.sim->UnitGroups(unit), 0) << unit;
  }
  // No failure of the job is shown on the second controller's units.
  for (const auto& u : svc.server->live().liveModel().copy().units) EXPECT_EQ(u.Error, "") << u.Index;
}

TEST(WebBound, ReaddressingEndsWithTheLinkLostAndProbesNothingElsewhere) {
  webtest::Config c;
  c.reinitTime = std::chrono::seconds(3);
  Service svc(c);
  ASSERT_TRUE(svc.WaitProbed());
  auto other = secondController();
  webtest::StreamReader stream(svc.port);
  ASSERT_TRUE(stream.WaitFirstState());
  ASSERT_EQ(Post(svc, "/api/bus/reinit", R"({"confirm":"WYIUSVMDDHDLDD"})").body, jobtest::kOkBody);
  ASSERT_TRUE(WaitUntil([&] { return !Frames(*svc.sim, {sqi::kCmdBus}).empty(); }));
  ASSERT_EQ(Post(svc, "/api/connect", connectBody(*other)).status, 200);

  auto job = jobtest::WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the job did not end";
  EXPECT_EQ(job->Error, kLinkLost);
  EXPECT_EQ(job->Done, 0);
  ASSERT_TRUE(probedOn(svc, *other));
  EXPECT_TRUE(Frames(*other, {sqi::kCmdBus}).empty());  // no re-addressing, no count
  EXPECT_FALSE(svc.server->live().liveModel().bus().CountKnown);
}

// Events of the first controller ask for read-backs; once the link is
// pointed at the second, they are not read there, while the second
// controller's own events are.
TEST(WebBound, ReadBackOfOneControllersEventsIsNotDoneOnAnother) {
  webtest::Config c;
  c.options.verifyDebounce = std::chrono::milliseconds(300);
  Service svc(c);
  ASSERT_TRUE(svc.WaitProbed());
  auto other = secondController();
  svc.sim->SendEvent(sqi::kCmdUnitLevel, {3, 77});
  svc.sim->SendEvent(sqi::kCmdUnitLevel, {4, 78});
  // The pump handles events in order: once unit 4 shows, unit 3 was scheduled.
  ASSERT_TRUE(WaitUntil([&] { return svc.server->live().liveModel().copy().units[4].Level == 78; }));
  ASSERT_EQ(Post(svc, "/api/connect", connectBody(*other)).status, 200);
  ASSERT_TRUE(probedOn(svc, *other));

  other->SendEvent(sqi::kCmdUnitLevel, {6, 50});
  auto readOn = [&](std::uint8_t cmd) {
    std::vector<int> units;
    for (const auto& f : Frames(*other, {cmd})) units.push_back(f.payload.at(0));
    return units;
  };
  ASSERT_TRUE(WaitUntil([&] { return !readOn(sqi::kCmdUnitRealOn).empty(); }));
  EXPECT_EQ(readOn(sqi::kCmdUnitRealLevel), std::vector<int>{6});
  EXPECT_EQ(readOn(sqi::kCmdUnitRealOn), std::vector<int>{6});
}

}  // namespace
