// The group scan job and the single-unit read over HTTP against the
// simulator: the answers, the frames the simulator received, the job
// records on the event stream, the model and the saved settings. The scan
// is also where the job runner's rules (progress, counters, cancel, the
// final save) are checked.
#include "web_job_fixture.h"

namespace {

using namespace std::chrono_literals;
using jobtest::ErrorBody;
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

constexpr std::uint8_t kCmdUnitGroups = 0x79;
const std::string kUnstableText = "чтение групп неустойчиво — значение не подтвердилось, проверьте вручную";

TEST(WebScan, PresentAbsentAndUnstableUnits) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  const std::string key = svc.sim->Addr();
  svc.sim->SetUnitGroups(5, 0x0003);
  svc.sim->SetGroupReadScript(6, {0x0001, 0x0002, 0x0004});
  svc.sim->SetUnitPresent(7, false);
  svc.st->SetLampGroups(key, 7, 0x0010, true);  // known from an earlier scan
  webtest::StreamReader stream(svc.port);
  ASSERT_TRUE(stream.WaitFirstState());
  svc.sim->ClearReceived();

  EXPECT_EQ(Post(svc, "/api/scan", R"({"from":5,"to":7})").body, kOkBody);
  const auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the job did not end";
  // The unstable unit answered, so it counts as done.
  EXPECT_EQ(*job, (web::JobState{.ID = job->ID,
                                 .Kind = "scan",
                                 .Title = "Чтение групп: светильники 6…8",
                                 .Total = 3,
                                 .Done = 3,
                                 .Running = false,
                                 .Message = "",
                                 .Error = "",
                                 .Ok = 2,
                                 .Failed = 1,
                                 .Unstable = 1,
                                 .Retried = 0,
                                 .BusMs = job->BusMs,
                                 .LeftMs = std::nullopt}));
  EXPECT_TRUE(LogHas(*svc.cli, "Чтение конфигурации групп: светильники 6…8 (каждый до подтверждения значения)"));
  EXPECT_TRUE(LogHas(*svc.cli, "Светильник 7: три чтения групп дали разные значения"));
  EXPECT_TRUE(LogHas(*svc.cli, "Чтение групп завершено: ответили 2 из 3 светильников, неустойчивых 1"));

  // Two equal reads confirm unit 5; unit 6 gives three different masks; unit 7 is silent.
  EXPECT_EQ(Frames(*svc.sim, {kCmdUnitGroups}), (std::vector<Sent>{{kGet, kCmdUnitGroups, {5}},
                                                                   {kGet, kCmdUnitGroups, {5}},
                                                                   {kGet, kCmdUnitGroups, {6}},
                                                                   {kGet, kCmdUnitGroups, {6}},
                                                                   {kGet, kCmdUnitGroups, {6}},
                                                                   {kGet, kCmdUnitGroups, {7}}}));

  // Progress before each unit, then the closing record.
  ASSERT_TRUE(jobtest::WaitFinalRecords(stream, 1));
  std::vector<std::pair<int, std::string>> progress;
  for (const auto& m : jobtest::JobMessages(stream)) progress.emplace_back(m["done"], m["message"]);
  EXPECT_EQ(
      progress,
      (std::vector<std::pair<int, std::string>>{
          {0, "Опрашиваем светильник 6"}, {1, "Опрашиваем светильник 7"}, {2, "Опрашиваем светильник 8"}, {3, ""}}));

  auto units = svc.server->live().liveModel().copy().units;
  EXPECT_EQ(units[5].Groups, 0x0003);
  EXPECT_TRUE(units[5].Present);
  EXPECT_EQ(units[5].Error, "");
  EXPECT_EQ(units[6].Groups, 0x0001);  // the first value read
  EXPECT_EQ(units[6].Error, kUnstableText);
  EXPECT_FALSE(units[7].Present);
  EXPECT_TRUE(units[7].Scanned);

  // The final save follows the final job record.
  ASSERT_TRUE(WaitUntil([&] { return jobtest::SavedLamps(svc).contains(5); }));
  auto saved = jobtest::SavedLamps(svc);
  EXPECT_EQ(saved[5].Groups, 0x0003);
  EXPECT_TRUE(saved[5].GroupsRead && saved[5].Present);
  EXPECT_EQ(saved[6].Groups, 0x0001);
  EXPECT_TRUE(saved[6].GroupsRead);
  EXPECT_EQ(saved[7].Groups, 0x0010);  // an absent unit keeps its earlier mask
  EXPECT_TRUE(saved[7].GroupsRead);
  EXPECT_FALSE(saved[7].Present);
  EXPECT_TRUE(saved[7].Scanned);
}

TEST(WebScan, RangeOfTheRequest) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  struct Case {
    std::string body;
    std::string title;
    int total;
  } cases[] = {
      {"{}", "Чтение групп: светильники 1…64", 64},
      {R"({"from":0,"to":0})", "Чтение групп: светильники 1…64", 64},
      {R"({"from":-3,"to":99})", "Чтение групп: светильники 1…64", 64},
      {R"({"from":62,"to":63})", "Чтение групп: светильники 63…64", 2},
  };
  int id = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(Post(svc, "/api/scan", c.body).body, kOkBody) << c.body;
    const auto job = WaitJobEnded(svc);
    ASSERT_TRUE(job) << "the job did not end";
    EXPECT_EQ(job->ID, ++id) << c.body;
    EXPECT_EQ(job->Title, c.title) << c.body;
    EXPECT_EQ(job->Total, c.total) << c.body;
    EXPECT_EQ(job->Done, c.total) << c.body;
  }
}

// Each unit takes two confirming reads of at least 20 ms: the meter can count
// no less, and the pace it measures can promise no less for the units left.
TEST(WebScan, TheJobRecordMetersTheBusTimeAndTheTimeLeft) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  webtest::StreamReader stream(svc.port);
  ASSERT_TRUE(stream.WaitFirstState());
  svc.sim->SetReplyDelay(20ms);
  constexpr int kUnitsScanned = 5;
  constexpr std::int64_t kMinPerUnit = 2 * 20;
  const auto posted = std::chrono::steady_clock::now();
  EXPECT_EQ(Post(svc, "/api/scan", R"({"from":0,"to":4})").body, kOkBody);
  ASSERT_TRUE(jobtest::WaitFinalRecords(stream, 1));
  const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - posted);

  const auto records = jobtest::JobMessages(stream);
  ASSERT_EQ(records.size(), kUnitsScanned + 1u);
  std::int64_t lastBus = 0;
  for (const auto& r : records) {
    const int done = r["done"];
    const std::int64_t bus = r["bus_ms"];
    EXPECT_GE(bus, lastBus) << r;
    EXPECT_GE(bus, done * kMinPerUnit) << r;
    lastBus = bus;
    if (r["running"] == false) {
      EXPECT_FALSE(r.contains("left_ms")) << r;
    } else if (done == 0) {
      EXPECT_FALSE(r.contains("left_ms")) << "nothing measured yet: " << r;
    } else {
      ASSERT_TRUE(r.contains("left_ms")) << r;
      EXPECT_GE(r["left_ms"].get<std::int64_t>(), (kUnitsScanned - done) * kMinPerUnit) << r;
    }
  }
  EXPECT_LE(lastBus, wall.count());
}

TEST(WebScan, BusDownStopsAtTheFirstUnitAndStillSaves) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  svc.st->SetLampGroups(svc.sim->Addr(), 3, 0x0008, true);  // in memory only, until a save
  svc.sim->SetRefusal(kCmdUnitGroups, 0x46);
  svc.sim->ClearReceived();
  EXPECT_EQ(Post(svc, "/api/scan", R"({"from":2,"to":9})").body, kOkBody);
  const auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the job did not end";
  EXPECT_EQ(job->Error, "шина DALI не поднята — включите режим DALI на входе 16");
  EXPECT_EQ(job->Message, "");
  EXPECT_EQ(job->Done, 0);
  EXPECT_EQ(job->Ok, 0);
  EXPECT_EQ(job->Failed, 0);
  for (const auto& f : Frames(*svc.sim, {kCmdUnitGroups})) EXPECT_EQ(f.payload, std::vector<std::uint8_t>{2});
  EXPECT_FALSE(svc.server->live().liveModel().copy().units[2].Scanned);  // neither counted nor changed
  EXPECT_TRUE(WaitUntil([&] { return jobtest::SavedLamps(svc)[3].Groups == 0x0008; }));
}

TEST(WebScan, LostLinkEndsTheScan) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  // The first read goes unanswered, and the controller goes away meanwhile.
  svc.sim->DropReplies(1000);
  EXPECT_EQ(Post(svc, "/api/scan", R"({"from":0,"to":9})").body, kOkBody);
  ASSERT_TRUE(WaitUntil([&] { return !Frames(*svc.sim, {kCmdUnitGroups}).empty(); }));
  svc.sim->Stop();
  const auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the job did not end";
  EXPECT_EQ(job->Error, "соединение с контроллером потеряно");
  EXPECT_EQ(job->Failed, 1);
  EXPECT_EQ(svc.server->live().liveModel().copy().units[0].Error,
            "соединение с контроллером закрыто до ответа на команду 0x79");
}

TEST(WebScan, CancelEndsBeforeTheNextUnit) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  // Paced so that the scan of the remaining units outlasts the cancel by seconds.
  svc.sim->SetReplyDelay(100ms);
  EXPECT_EQ(Post(svc, "/api/scan", R"({"from":10,"to":63})").body, kOkBody);
  ASSERT_TRUE(WaitUntil([&] { return svc.server->live().jobSlot().snapshot()->Done >= 2; }));
  EXPECT_EQ(Post(svc, "/api/job/cancel").body, kOkBody);
  const auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the job did not end";
  // Done is the step of the unit that was under way; the next one was about to be read.
  EXPECT_EQ(job->Message, fmt::format("Отменено на светильнике {}", 10 + job->Done + 1 + 1));
  EXPECT_EQ(job->Error, "");
  EXPECT_EQ(job->Ok + job->Failed, job->Done + 1);  // the unit under way completed
  EXPECT_TRUE(LogHas(*svc.cli, "Чтение групп отменено"));
  EXPECT_EQ(Post(svc, "/api/job/cancel").body, ErrorBody("нечего отменять"));
  // Units 10..63 are all absent: what the scan reached is saved as absent.
  ASSERT_TRUE(WaitUntil([&] { return jobtest::SavedLamps(svc).contains(10); }));
  auto saved = jobtest::SavedLamps(svc);
  EXPECT_TRUE(saved.contains(10));
  EXPECT_FALSE(saved.contains(63));
}

TEST(WebUnitRead, AsksLevelOnStateReadBackAndGroups) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  svc.sim->SetUnitState(4, 120, true);
  svc.sim->SetUnitGroups(4, 0x0204);
  svc.sim->ClearReceived();
  EXPECT_EQ(Post(svc, "/api/unit/4/read").body, kOkBody);
  EXPECT_EQ(Frames(*svc.sim, {0x75, 0x76, 0x79, 0x7C, 0x7D}), (std::vector<Sent>{{kGet, 0x76, {4}},
                                                                                 {kGet, 0x75, {4}},
                                                                                 {kGet, 0x7C, {4}},
                                                                                 {kGet, 0x7D, {4}},
                                                                                 {kGet, kCmdUnitGroups, {4}},
                                                                                 {kGet, kCmdUnitGroups, {4}}}));
  auto u = svc.server->live().liveModel().copy().units[4];
  EXPECT_EQ(u.Level, 120);
  EXPECT_TRUE(u.On);
  EXPECT_TRUE(u.RealKnown);
  EXPECT_EQ(u.RealLevel, 120);
  EXPECT_EQ(u.Groups, 0x0204);
  auto saved = jobtest::SavedLamps(svc);
  EXPECT_EQ(saved[4].Groups, 0x0204);
  EXPECT_TRUE(saved[4].Present);

  // The last address is not asked its on state; the one before it is.
  for (int unit : {62, 63}) {
    svc.sim->ClearReceived();
    EXPECT_EQ(Post(svc, fmt::format("/api/unit/{}/read", unit)).body,
              ErrorBody(fmt::format("светильник {} не ответил на запрос групп", unit + 1)));
    EXPECT_EQ(Frames(*svc.sim, {0x75}).size(), unit == 63 ? 0u : 1u) << unit;
    auto silent = svc.server->live().liveModel().copy().units[static_cast<std::size_t>(unit)];
    EXPECT_TRUE(silent.RealSilent) << unit;
    EXPECT_FALSE(silent.Present) << unit;
    EXPECT_TRUE(silent.Scanned) << unit;
  }
}

TEST(WebUnitRead, UnstableAndFailedReads) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  svc.sim->SetGroupReadScript(2, {0x0001, 0x0002, 0x0004});
  EXPECT_EQ(Post(svc, "/api/unit/2/read").body, kOkBody);
  EXPECT_EQ(svc.server->live().liveModel().copy().units[2].Error, kUnstableText);
  EXPECT_TRUE(LogHas(*svc.cli, "Светильник 3: три чтения групп дали разные значения"));
  EXPECT_EQ(jobtest::SavedLamps(svc)[2].Groups, 0x0001);

  svc.sim->SetRefusal(kCmdUnitGroups, 0xF0);
  auto res = Post(svc, "/api/unit/3/read");
  EXPECT_EQ(res.status, 502);
  auto error = svc.server->live().liveModel().copy().units[3].Error;
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(res.body, ErrorBody(error));
}

}  // namespace
