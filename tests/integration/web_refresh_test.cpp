// The state refresh and the all-units jobs over HTTP against the simulator:
// the answers, the frames the simulator received, the live model and the
// job records on the event stream; and the refusals of the three job routes
// of this family (switch scan, refresh, all-units).
#include <fmt/format.h>

#include <set>

#include "web_job_fixture.h"

namespace {

using namespace std::chrono_literals;
using jobtest::DaliFrames;
using jobtest::ErrorBody;
using jobtest::Frames;
using jobtest::kGet;
using jobtest::kOkBody;
using jobtest::kSet;
using jobtest::LogHas;
using jobtest::Post;
using jobtest::Sent;
using jobtest::WaitJobEnded;
using testkit::WaitUntil;
using webtest::Service;

// Starts a service on its own simulator for each table case, posts one job request, waits for the
// job to end and compares what every side recorded. The order inside a test matters: the
// connection probe must finish first, then the event stream is opened where it is needed, then the
// simulator's received frames are cleared, and the request comes last. That way neither probe
// frames nor missed stream records can blur the comparison. Expected frame lists are built in bus
// order and compared whole, so an extra, missing or reordered frame fails the test.
std::uint8_t u8(int v) { return static_cast<std::uint8_t>(v); }

// What the refresh asks, in order: per unit its level, its on state (not
// for the last address) and both read-backs; per group the same four.
std::vector<Sent> refreshFrames() {
  // With 64 units and 16 groups this gives 63 × 4 + 3 + 16 × 4 = 319 frames. The order of the
  // pushes is part of the expectation, because the caller compares the vectors element by element.
  std::vector<Sent> out;
  for (int u = 0; u < sqi::kUnits; ++u) {
    out.push_back({kGet, sqi::kCmdUnitLevel, {u8(u)}});
    if (u < sqi::kUnits - 1) out.push_back({kGet, sqi::kCmdUnitEna, {u8(u)}});
    out.push_back({kGet, sqi::kCmdUnitRealLevel, {u8(u)}});
    out.push_back({kGet, sqi::kCmdUnitRealOn, {u8(u)}});
  }
  for (int g = 0; g < sqi::kGroups; ++g) {
    for (auto cmd : {sqi::kCmdGroupLevel, sqi::kCmdGroupEna, sqi::kCmdGroupRealLevel, sqi::kCmdGroupRealOn})
      out.push_back({kGet, cmd, {u8(g)}});
  }
  return out;
}

// The refresh must go on past units that do not answer. One case has three of them and the other
// none, so both the counting and the closing message are checked.
TEST(WebRefresh, ReadsUnitsAndGroupsIntoTheModel) {
  struct Case {
    const char* name;
    // Zero-based addresses taken off the simulated bus. The size of the set gives the expected
    // failure count and the number in the log line.
    std::set<int> silent;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"three silent units", {10, 20, 30}, "не ответили на опрос по шине: 3"},
      {"a healthy bus", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service per case keeps the model empty at the start; a known flag left by the previous
    // case would otherwise satisfy the checks below.
    Service svc(jobtest::Quiet());
    ASSERT_TRUE(svc.WaitProbed());
    for (int u = 0; u < sqi::kUnits; ++u) svc.sim->SetUnitPresent(u, !c.silent.contains(u));
    // Units 1 and 2 get different levels and share a group, which makes that group mixed. Unit 3
    // is alone in its group, so the group must report exactly its level, 50. The group mask is
    // zero-based while the remarks beside it count from one: bit 4 is "group 5" and is checked as
    // groups[4].
    svc.sim->SetUnitState(1, 100, true);
    svc.sim->SetUnitState(2, 200, true);
    svc.sim->SetUnitState(3, 50, true);
    svc.sim->SetUnitGroups(1, 1 << 4);  // group 5 answers mixed
    svc.sim->SetUnitGroups(2, 1 << 4);
    svc.sim->SetUnitGroups(3, 1 << 5);  // group 6 answers as unit 4; group 7 has no members
    // Opened before the request, since the progress check at the end needs the job's records from
    // the very first one.
    webtest::StreamReader stream(svc.port);
    ASSERT_TRUE(stream.WaitFirstState());
    svc.sim->ClearReceived();

    jobtest::PaceReplies(*svc.sim);
    EXPECT_EQ(Post(svc, "/api/refresh").body, kOkBody);
    const auto job = WaitJobEnded(svc);
    ASSERT_TRUE(job) << "the job did not end";
    // Only units enter Ok and Failed. With three silent units the job ends with Ok 61 and Failed
    // 3, which add up to 64 although Done is 80; the memberless group, silent too, is not counted
    // as a failure.
    const int silent = static_cast<int>(c.silent.size());
    // ID and BusMs are copied from the job itself, so this comparison leaves those two unchecked
    // and pins down the other fields.
    EXPECT_EQ(*job, (web::JobState{.ID = job->ID,
                                   .Kind = "refresh",
                                   .Title = "Чтение состояния светильников и групп",
                                   .Total = 80,
                                   .Done = 80,
                                   .Running = false,
                                   .Message = c.message,
                                   .Error = "",
                                   .Ok = 64 - silent,
                                   .Failed = silent,
                                   .Unstable = 0,
                                   .Retried = 0,
                                   .BusMs = job->BusMs,
                                   .LeftMs = std::nullopt}));
    EXPECT_TRUE(
        LogHas(*svc.cli, fmt::format("Состояние прочитано, не ответили по шине: {} светильников", c.silent.size())));
    // The expected list is the same for both cases: a unit that does not answer is still asked all
    // its questions, and none is repeated.
    EXPECT_EQ(DaliFrames(*svc.sim), refreshFrames());

    auto d = svc.server->live().liveModel().copy();
    EXPECT_EQ(d.units[1].Level, 100);
    EXPECT_TRUE(d.units[1].On);
    EXPECT_TRUE(d.units[1].RealKnown);
    EXPECT_EQ(d.units[1].RealLevel, 100);
    EXPECT_TRUE(d.units[1].RealOn);
    EXPECT_TRUE(d.units[0].StateKnown);
    EXPECT_FALSE(d.units[0].RealOn);
    for (int u : c.silent) {
      // RealKnown together with RealSilent means the lamp was asked over the bus and gave no
      // answer, which differs from never having been asked.
      EXPECT_TRUE(d.units[u].RealKnown) << u;
      EXPECT_TRUE(d.units[u].RealSilent) << u;
      EXPECT_FALSE(d.units[u].StateKnown) << u;  // the controller's record could not be read either
    }
    EXPECT_TRUE(d.groups[4].RealKnown);
    EXPECT_TRUE(d.groups[4].RealMixed);
    EXPECT_FALSE(d.groups[4].RealSilent);
    EXPECT_EQ(d.groups[5].RealLevel, 50);
    EXPECT_TRUE(d.groups[5].RealOn);
    EXPECT_FALSE(d.groups[5].RealMixed);
    // The group without members is silent on the bus, yet its StateKnown is true: the controller's
    // own record is read separately from the lamps' answer.
    EXPECT_TRUE(d.groups[6].RealSilent);
    EXPECT_FALSE(d.groups[6].RealMixed);
    EXPECT_TRUE(d.groups[6].StateKnown);

    // The record after every fourth unit and after every group, then the end.
    ASSERT_TRUE(jobtest::WaitFinalRecords(stream, 1));
    // Holds 16 unit entries, 16 group entries and the closing one, 33 in all. The last two both
    // stand at 80: first the record of group 16, then the end with the case's message.
    std::vector<std::pair<int, std::string>> expected;
    for (int u = 4; u <= sqi::kUnits; u += 4) expected.emplace_back(u, fmt::format("Светильник {}", u));
    for (int g = 1; g <= sqi::kGroups; ++g) expected.emplace_back(sqi::kUnits + g, fmt::format("Группа {}", g));
    expected.emplace_back(80, c.message);
    EXPECT_EQ(jobtest::Progress(stream), expected);
  }
}

// The request's on flag and level reduce to one level byte, which goes to every unit in address
// order.
TEST(WebAllUnits, EveryUnitTakesTheLevelSent) {
  struct Case {
    const char* body;
    std::string title;
    // Level byte expected in the frames, the simulator and the model. Switching on with level 0,
    // with no level or with 300 gives 254; 100 passes unchanged; switching off gives 0 whatever
    // level came along, here 77.
    int sent;
  };
  const std::vector<Case> cases = {
      {R"({"on":true,"level":0})", "Включаем все светильники", 254},
      {R"({"on":true})", "Включаем все светильники", 254},
      {R"({"on":true,"level":100})", "Включаем все светильники", 100},
      {R"({"on":true,"level":300})", "Включаем все светильники", 254},
      {R"({"on":false,"level":77})", "Гасим все светильники", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Service svc(jobtest::Quiet());
    ASSERT_TRUE(svc.WaitProbed());
    webtest::StreamReader stream(svc.port);
    ASSERT_TRUE(stream.WaitFirstState());
    svc.sim->ClearReceived();

    jobtest::PaceReplies(*svc.sim);
    EXPECT_EQ(Post(svc, "/api/all", c.body).body, kOkBody);
    const auto job = WaitJobEnded(svc);
    ASSERT_TRUE(job) << "the job did not end";
    EXPECT_EQ(*job, (web::JobState{.ID = job->ID,
                                   .Kind = "bulk",
                                   .Title = c.title,
                                   .Total = 64,
                                   .Done = 64,
                                   .Running = false,
                                   .Message = "Готово",
                                   .Error = "",
                                   .Ok = 64,
                                   .Failed = 0,
                                   .Unstable = 0,
                                   .Retried = 0,
                                   .BusMs = job->BusMs,
                                   .LeftMs = std::nullopt}));

    // One set frame per unit and nothing else: there is no separate on or off command and no
    // read-back, so the on state has to follow from the level.
    std::vector<Sent> expected;
    for (int u = 0; u < sqi::kUnits; ++u) expected.push_back({kSet, sqi::kCmdUnitLevel, {u8(u), u8(c.sent)}});
    EXPECT_EQ(DaliFrames(*svc.sim), expected);
    EXPECT_EQ(svc.sim->UnitOn(0), c.sent > 0);
    // After switching off, only the on state of the simulated lamp is checked, not the level it
    // keeps.
    if (c.sent > 0) {
      EXPECT_EQ(svc.sim->UnitLevel(0), c.sent);
    }

    // The model must know the new state from the accepted commands alone, as the frame list above
    // contains no read.
    auto units = svc.server->live().liveModel().copy().units;
    for (const auto& u : units) {
      EXPECT_EQ(u.Level, c.sent) << u.Index;
      EXPECT_EQ(u.On, c.sent > 0) << u.Index;
      EXPECT_TRUE(u.StateKnown) << u.Index;
    }

    // The record after units 1, 9, ..., 57, then the end.
    ASSERT_TRUE(jobtest::WaitFinalRecords(stream, 1));
    // Eight entries, at 1, 9, 17 and so on up to 57, followed by the closing one at 64.
    std::vector<std::pair<int, std::string>> progress;
    for (int u = 1; u <= sqi::kUnits; u += 8) progress.emplace_back(u, fmt::format("Светильник {}", u));
    progress.emplace_back(64, "Готово");
    EXPECT_EQ(jobtest::Progress(stream), progress);
  }
}

// A refusal by the controller is a per-unit failure, not a job error: the job walks all 64 units
// and still ends with its usual message. The model must not take over a level that was refused, so
// the states stay unknown.
TEST(WebAllUnits, RejectedUnitsCountAsFailedAndKeepTheirState) {
  Service svc(jobtest::Quiet());
  ASSERT_TRUE(svc.WaitProbed());
  svc.sim->SetRefusal(sqi::kCmdUnitLevel, 0x03);
  EXPECT_EQ(Post(svc, "/api/all", R"({"on":true,"level":90})").body, kOkBody);
  const auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the job did not end";
  EXPECT_EQ(job->Done, 64);
  EXPECT_EQ(job->Ok, 0);
  EXPECT_EQ(job->Failed, 64);
  EXPECT_EQ(job->Message, "Готово");
  for (const auto& u : svc.server->live().liveModel().copy().units) EXPECT_FALSE(u.StateKnown) << u.Index;
}

// Both ways of stopping are tried on both jobs. A cancel ends with a message and no error, a lost
// link with an error and no message.
TEST(WebUnitJobs, CancelAndLostLinkEndTheJob) {
  struct Case {
    const char* name;
    const char* path;
    const char* body;
    std::uint8_t perUnitCmd;  // asked once per unit, at the start of its step
    bool cancel;
  };
  const std::vector<Case> cases = {
      {"refresh cancelled", "/api/refresh", "", sqi::kCmdUnitLevel, true},
      {"all-units cancelled", "/api/all", R"({"on":true})", sqi::kCmdUnitLevel, true},
      {"refresh loses the link", "/api/refresh", "", sqi::kCmdUnitLevel, false},
      {"all-units loses the link", "/api/all", R"({"on":false})", sqi::kCmdUnitLevel, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service svc(jobtest::Quiet());
    ASSERT_TRUE(svc.WaitProbed());
    // Slows every answer so that the job is still among its units when the cancel or the
    // disconnect arrives.
    svc.sim->SetReplyDelay(10ms);
    svc.sim->ClearReceived();
    EXPECT_EQ(Post(svc, c.path, c.body).body, kOkBody);
    // Waits for three finished steps, so the interruption hits a job in progress and not one that
    // is just starting.
    ASSERT_TRUE(WaitUntil([&] { return svc.server->live().jobSlot().snapshot()->Done >= 3; }));
    if (c.cancel) {
      EXPECT_EQ(Post(svc, "/api/job/cancel").body, kOkBody);
    } else {
      svc.cli->Disconnect();
    }
    const auto job = WaitJobEnded(svc);
    ASSERT_TRUE(job) << "the job did not end";
    // For the refresh, whose total is 80, staying below 64 also means that the groups were never
    // reached.
    EXPECT_LT(job->Done, 64);
    EXPECT_EQ(job->Message, c.cancel ? "Отменено" : "");
    EXPECT_EQ(job->Error, c.cancel ? "" : "соединение с контроллером потеряно");
    // A cancel takes effect before the next unit.
    if (c.cancel) {
      // Every unit's step begins with this command, so the number of such frames is the number of
      // units begun; equality with Done shows that none was begun after the cancel. A lost link is
      // left out because a unit may then have been asked without being finished.
      EXPECT_EQ(Frames(*svc.sim, {c.perUnitCmd}).size(), static_cast<std::size_t>(job->Done));
    }
  }
}

// Covers three grounds for refusal: no link, a busy slot and a body that cannot be decoded. In
// each case nothing may reach the simulator, and neither the running job nor the model may change.
TEST(WebUnitJobs, RefusedRequestsSendNothing) {
  const std::string kNoLink = "нет соединения с контроллером";
  struct Case {
    const char* name;
    const char* path;
    const char* body;
    bool connected;
    bool busy;
    int status;
    std::string error;  // the whole text, or its start for decoder messages
  };
  const std::vector<Case> cases = {
      {"switch scan, no link", "/api/switches/scan", "", false, false, 409, kNoLink},
      {"refresh, no link", "/api/refresh", "", false, false, 409, kNoLink},
      {"all-units, no link", "/api/all", R"({"on":true})", false, false, 409, kNoLink},
      {"switch scan, busy", "/api/switches/scan", "", true, true, 409, web::kJobBusy},
      {"refresh, busy", "/api/refresh", "", true, true, 409, web::kJobBusy},
      {"all-units, busy", "/api/all", R"({"on":true})", true, true, 409, web::kJobBusy},
      {"all-units, no body", "/api/all", "", true, false, 400, "не удалось разобрать тело запроса: "},
      {"all-units, on as text", "/api/all", R"({"on":"yes"})", true, false, 400, "не удалось разобрать тело запроса: "},
      {"all-units, fractional level", "/api/all", R"({"on":true,"level":1.5})", true, false, 400,
       "не удалось разобрать тело запроса: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service svc(c.connected ? jobtest::Quiet() : webtest::Offline());
    if (c.connected) {
      ASSERT_TRUE(svc.WaitProbed());
    }
    std::optional<web::JobState> before;
    if (c.busy) {
      // Occupies the slot directly, without a job behind it. No frames come from it, so the
      // simulator can be required to have received nothing at all.
      ASSERT_TRUE(svc.server->live().jobSlot().start("scan", "Чтение групп: светильники 1…64", 64));
      before = svc.server->live().jobSlot().snapshot();
    }
    svc.sim->ClearReceived();
    auto answer = Post(svc, c.path, c.body);
    EXPECT_EQ(answer.status, c.status);
    auto text = nlohmann::json::parse(answer.body)["error"].get<std::string>();
    // For status 400 the text goes on with the decoder's own details, so only its beginning is
    // fixed; the other refusals are compared as a whole body.
    if (c.status == 400) {
      EXPECT_TRUE(text.starts_with(c.error)) << text;
    } else {
      EXPECT_EQ(answer.body, ErrorBody(c.error));
    }
    EXPECT_TRUE(svc.sim->Received().empty());
    if (c.busy) {
      auto now = svc.server->live().jobSlot().snapshot();
      EXPECT_TRUE(now->Running);
      // A refused request must leave the earlier record in place, with its number and kind, and
      // still running.
      EXPECT_EQ(now->ID, before->ID);
      EXPECT_EQ(now->Kind, before->Kind);
    }
    auto units = svc.server->live().liveModel().copy().units;
    for (const auto& u : units) EXPECT_FALSE(u.StateKnown) << u.Index;
  }
}

// A job sends state documents at its own rhythm, not after every step: with
// every step longer than a state period, each mark would be a document.
TEST(WebUnitJobs, StateDocumentsAtTheJobsRhythm) {
  struct Case {
    std::string path;
    std::chrono::milliseconds replyDelay;
    // An upper bound, since fewer documents are fine. The refresh may send 20 over 80 steps: 16
    // for the marks after every fourth unit and 4 to spare. Its steps ask four questions each
    // (three for the last unit), so 6 ms answers make a step of about 24 ms.
    int most;  // state documents from the job's start to its final record
  } cases[] = {
      {"/api/refresh", 6ms, 16 + 4},    // after every fourth unit; 80 steps
      {"/api/switches/scan", 25ms, 4},  // no bound switch; 35 steps
  };
  for (const auto& c : cases) {
    Service svc(jobtest::Quiet());
    ASSERT_TRUE(svc.WaitProbed());
    webtest::StreamReader stream(svc.port);
    ASSERT_TRUE(stream.WaitFirstState());
    svc.sim->SetReplyDelay(c.replyDelay);
    EXPECT_EQ(Post(svc, c.path).body, kOkBody) << c.path;
    ASSERT_TRUE(jobtest::WaitFinalRecords(stream, 1)) << c.path;
    // Counts state documents between the first job record and the one that reports the job as no
    // longer running; the state sent on opening the stream comes before that and stays out.
    int states = 0;
    bool started = false;
    for (const auto& m : stream.Messages()) {
      auto msg = nlohmann::json::parse(m);
      if (msg["type"] == "job") {
        started = true;
        if (msg["data"]["running"] == false) break;
      }
      if (started && msg["type"] == "state") ++states;
    }
    EXPECT_LE(states, c.most) << c.path;
  }
}

}  // namespace
