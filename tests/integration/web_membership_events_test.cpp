// Group membership events against verified group writes. The simulator
// reports every group write it put on the bus, also those a unit ignored,
// as a real controller may: such a report must not make a refused write
// look made, and a report from outside a write is checked on the bus.
#include "web_job_fixture.h"

namespace {

using namespace std::chrono_literals;
using jobtest::Frames;
using jobtest::kGet;
using jobtest::kOkBody;
using jobtest::LogHas;
using jobtest::Post;
using jobtest::Sent;
using jobtest::WaitJobEnded;
using testkit::WaitUntil;
using webtest::Config;
using webtest::Service;

constexpr std::uint8_t kAdd = 0x77;
constexpr std::uint8_t kRead = 0x79;
const std::string kNotTaken = "светильник не принял изменение группы за 3 попытки";

web::model::Data model(const Service& svc) { return svc.server->live().liveModel().copy(); }

// Events are handled in the order they came: once a bus count sent after
// everything so far is in the model, every earlier event was handled.
void waitEventsHandled(const Service& svc, std::uint8_t mark) {
  svc.sim->SendEvent(0x74, {mark});
  ASSERT_TRUE(WaitUntil([&] { return model(svc).bus.Count == mark; }));
}

TEST(WebMembershipEvents, ReportsOfARefusedWriteChangeNothing) {
  Service svc(jobtest::Quiet());
  ASSERT_TRUE(svc.WaitProbed());
  const std::string key = svc.sim->Addr();
  svc.sim->IgnoreGroupWrites(3, 3);
  svc.sim->IgnoreGroupWrites(5, 3);

  EXPECT_EQ(Post(svc, "/api/apply", R"({"changes":[{"unit":3,"group":0,"member":true}]})").body, kOkBody);
  auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the job did not end";
  EXPECT_EQ(job->Ok, 0);
  EXPECT_EQ(job->Failed, 1);
  EXPECT_EQ(Post(svc, "/api/unit/5/group", R"({"group":2,"member":true})").body,
            "{\"attempts\":3,\"ok\":true,\"verified\":false}\n");
  waitEventsHandled(svc, 101);

  // Three writes each, every one of them reported by the controller.
  auto reports = Frames(*svc.sim, {kAdd});
  EXPECT_EQ(std::count(reports.begin(), reports.end(), Sent{jobtest::kSet, kAdd, {3, 0}}), 3);
  auto units = model(svc).units;
  auto lamps = svc.st->Lamps(key);
  for (int u : {3, 5}) {
    EXPECT_EQ(units[u].Groups, 0) << u;
    EXPECT_EQ(units[u].Error, kNotTaken) << u;
    EXPECT_EQ(lamps[u].Groups, 0) << u;
  }
  EXPECT_EQ(model(svc).groups[0].Members, 0);
  EXPECT_TRUE(LogHas(*svc.cli, "Светильник 4, группа 1: сообщение контроллера не учтено — запись проверяется чтением"));
  EXPECT_TRUE(LogHas(*svc.cli, "Светильник 6, группа 3: сообщение контроллера не учтено — запись проверяется чтением"));

  // A report from outside a write takes effect, and leaves the error of the
  // refused write on the unit.
  svc.sim->SendEvent(kAdd, {5, 9});
  waitEventsHandled(svc, 102);
  EXPECT_EQ(model(svc).units[5].Groups, 1 << 9);
  EXPECT_EQ(model(svc).units[5].Error, kNotTaken);
  EXPECT_EQ(svc.st->Lamps(key)[5].Groups, 1 << 9);
}

TEST(WebMembershipEvents, AReportFromOutsideAWriteIsReadBackOnceTheBusIsFree) {
  Config c;
  c.options.verifyDebounce = 20ms;
  Service svc(c);
  ASSERT_TRUE(svc.WaitProbed());
  jobtest::PaceReplies(*svc.sim);  // a refresh long enough to report into
  svc.sim->ClearReceived();

  // Unit 4 is in no group: someone's write did not reach it.
  EXPECT_EQ(Post(svc, "/api/refresh").body, kOkBody);
  svc.sim->SendEvent(kAdd, {4, 2});
  ASSERT_TRUE(WaitUntil([&] { return model(svc).units[4].Groups == 1 << 2; }));
  const auto refresh = WaitJobEnded(svc);
  ASSERT_TRUE(refresh && refresh->ID == 1);

  ASSERT_TRUE(WaitUntil([&] {
    auto u = model(svc).units[4];
    return u.Scanned && u.GroupsKnown && u.Groups == 0;
  }));
  EXPECT_TRUE(WaitUntil([&] {
    auto saved = jobtest::SavedLamps(svc);
    return saved.contains(4) && saved[4].Scanned && saved[4].GroupsRead && saved[4].Groups == 0;
  }));
  // The unit's groups were read only after the refresh had asked its last question.
  auto frames = jobtest::DaliFrames(*svc.sim);
  auto firstRead = std::find(frames.begin(), frames.end(), Sent{kGet, kRead, {4}});
  auto lastRefresh = std::find(frames.rbegin(), frames.rend(), Sent{kGet, sqi::kCmdGroupRealOn, {15}});
  ASSERT_NE(firstRead, frames.end());
  ASSERT_NE(lastRefresh, frames.rend());
  EXPECT_GT(firstRead - frames.begin(), frames.rend() - lastRefresh - 1);
}

}  // namespace
