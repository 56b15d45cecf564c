// Verified group writes over HTTP against the simulator: the matrix apply
// job and the single cell write, with units that take a change at once,
// on the second write, never, or do not answer at all.
#include "web_job_fixture.h"

namespace {

using namespace std::chrono_literals;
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
using webtest::Config;
using webtest::Service;

// Command bytes as they appear in recorded frames: the two changes go out under kSet with a {unit,
// group} payload, the read-back under kGet with {unit} alone. Payloads and request bodies count
// units and groups from 0, while titles, job messages and log lines count them from 1, so unit 3,
// group 0 reads as "Светильник 4, группа 1".
constexpr std::uint8_t kAdd = 0x77;
constexpr std::uint8_t kRemove = 0x78;
constexpr std::uint8_t kRead = 0x79;
// The wording the apply job uses, both in the unit's Error and in the log after the "Светильник N,
// группа M: " prefix. The single cell write logs the same outcome in other words, so the two texts
// are not interchangeable here.
const std::string kNotTaken = "светильник не принял изменение группы за 3 попытки";

std::vector<Sent> repeat(int n, const std::vector<Sent>& frames) {
  std::vector<Sent> out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), frames.begin(), frames.end());
  return out;
}

// Flattens the parts in order, which lets an expected frame sequence be laid out with one write
// attempt or one repeated block per line.
std::vector<Sent> join(std::initializer_list<std::vector<Sent>> parts) {
  std::vector<Sent> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(WebApply, FirstTimeRetriedAndNeverAcceptedChangesInRequestOrder) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  const std::string key = svc.sim->Addr();
  svc.sim->SetUnitGroups(1, 0x0001);
  svc.st->SetLampGroups(key, 1, 0x0001, true);
  // The saved record of unit 3 is seeded with a value the unit itself does not hold. The live
  // model ends at 0 for it, so copying live groups into the record after the failed change would
  // show in the last assertions.
  svc.st->SetLampGroups(key, 3, 0x0100, true);
  svc.sim->IgnoreGroupWrites(2, 1);  // takes the change on the second write
  svc.sim->IgnoreGroupWrites(3, 3);  // never takes it
  // Opened before the request, so that the messages of the first steps are not missed.
  webtest::StreamReader stream(svc.port);
  ASSERT_TRUE(stream.WaitFirstState());
  // Drops the frames recorded up to here, the connect probe's among them; the exact comparison
  // below must start with the job's first write.
  svc.sim->ClearReceived();

  // Unit 1 appears twice but with different groups, so these are two separate pairs and both are
  // carried out. Unit 12 does not answer at all.
  EXPECT_EQ(Post(svc, "/api/apply", R"({"changes":[
      {"unit":1,"group":2,"member":true},
      {"unit":2,"group":3,"member":true},
      {"unit":3,"group":0,"member":true},
      {"unit":12,"group":5,"member":true},
      {"unit":1,"group":0,"member":false}]})")
                .body,
            kOkBody);
  const auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the job did not end";
  // Ok counts the two changes of unit 1 and the one of unit 2; Failed counts units 3 and 12.
  // Retried is 1 because only unit 2 succeeded after a second write: changes that fail all three
  // attempts are not counted there. ID and BusMs differ from run to run, so they are copied from
  // the job itself.
  EXPECT_EQ(*job, (web::JobState{.ID = job->ID,
                                 .Kind = "apply",
                                 .Title = "Запись групп: 5 изменений",
                                 .Total = 5,
                                 .Done = 5,
                                 .Running = false,
                                 .Message = "",
                                 .Error = "",
                                 .Ok = 3,
                                 .Failed = 2,
                                 .Unstable = 0,
                                 .Retried = 1,
                                 .BusMs = job->BusMs,
                                 .LeftMs = std::nullopt}));

  // A read-back that shows the old groups is repeated once before the next write, hence two reads
  // for each ignored write. A read that gets no answer is not repeated. Unit 3 therefore costs 3 ×
  // 3 = 9 frames and unit 12 only 3 × 2 = 6.
  EXPECT_EQ(Frames(*svc.sim, {kAdd, kRemove, kRead}),
            join({{{kSet, kAdd, {1, 2}}, {kGet, kRead, {1}}},
                  {{kSet, kAdd, {2, 3}}, {kGet, kRead, {2}}, {kGet, kRead, {2}}},
                  {{kSet, kAdd, {2, 3}}, {kGet, kRead, {2}}},
                  repeat(3, {{kSet, kAdd, {3, 0}}, {kGet, kRead, {3}}, {kGet, kRead, {3}}}),
                  repeat(3, {{kSet, kAdd, {12, 5}}, {kGet, kRead, {12}}}),  // silence: write again
                  {{kSet, kRemove, {1, 0}}, {kGet, kRead, {1}}}}));

  ASSERT_TRUE(jobtest::WaitFinalRecords(stream, 1));
  // One message per change, however many attempts it took, then the empty message of the final
  // record.
  std::vector<std::string> texts;
  for (const auto& m : jobtest::JobMessages(stream)) texts.push_back(m["message"]);
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Светильник 2, группа 3 — добавляем", "Светильник 3, группа 4 — добавляем",
                                      "Светильник 4, группа 1 — добавляем", "Светильник 13, группа 6 — добавляем",
                                      "Светильник 2, группа 1 — убираем", ""}));
  EXPECT_TRUE(LogHas(*svc.cli, "Применяем изменения групп: 5 шт."));
  EXPECT_TRUE(LogHas(*svc.cli, "Светильник 4, группа 1: " + kNotTaken));
  EXPECT_TRUE(LogHas(*svc.cli, "Светильник 13, группа 6: " + kNotTaken));
  EXPECT_TRUE(LogHas(*svc.cli, "Изменения групп применены: успешно 3, с ошибкой 2"));

  // Unit 1 starts at 0x0001, gains bit 2 (0x0005) and loses bit 0, which leaves 0x0004.
  auto units = svc.server->live().liveModel().copy().units;
  EXPECT_EQ(units[1].Groups, 0x0004);
  EXPECT_EQ(units[2].Groups & 0x0008, 0x0008);
  // The controller reports the writes the units ignored as well; that is no answer of theirs.
  EXPECT_EQ(units[3].Groups, 0);
  EXPECT_EQ(units[3].Error, kNotTaken);
  EXPECT_EQ(units[12].Groups, 0);
  EXPECT_EQ(units[12].Error, kNotTaken);
  // The final save follows the final job record.
  ASSERT_TRUE(WaitUntil([&] { return jobtest::SavedLamps(svc).contains(2); }));
  // Only confirmed changes reach the saved records: unit 3 keeps its seeded 0x0100 although its
  // live value is 0.
  auto saved = jobtest::SavedLamps(svc);
  EXPECT_EQ(saved[1].Groups, 0x0004);
  EXPECT_EQ(saved[2].Groups, 0x0008);
  EXPECT_EQ(saved[3].Groups, 0x0100);
  EXPECT_EQ(saved[12].Groups, 0);
}

// The request holds 700 × 3 + 1 = 2101 changes but only three distinct pairs. Unit 1, group 0 is
// added and removed in every round, so its last change is a removal. The last change of unit 2,
// group 5 stands just before that removal, so unit 2 is written first even though unit 1 opens the
// request.
TEST(WebApply, RepeatedPairsCollapseToTheirLastChangeBeforeTheJob) {
  Service svc(jobtest::Quiet());
  ASSERT_TRUE(svc.WaitProbed());
  svc.sim->ClearReceived();
  std::string body = R"({"changes":[)";
  for (int i = 0; i < 700; ++i) {
    // The doubled braces are fmt escapes for literal ones. The separating comma is put in front of
    // every round but the first, which lets the closing change after the loop bring its own.
    body += fmt::format("{}{{\"unit\":1,\"group\":0,\"member\":true}},", i ? "," : "");
    body += R"({"unit":2,"group":5,"member":true},{"unit":1,"group":0,"member":false})";
  }
  body += R"(,{"unit":3,"group":1,"member":true}]})";
  EXPECT_EQ(Post(svc, "/api/apply", body).body, kOkBody);
  auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the job did not end";
  EXPECT_EQ(job->Title, "Запись групп: 3 изменений");
  EXPECT_EQ(job->Total, 3);
  EXPECT_EQ(job->Ok, 3);
  // Each pair's last change, where it stood in the request.
  EXPECT_EQ(Frames(*svc.sim, {kAdd, kRemove, kRead}), (std::vector<Sent>{{kSet, kAdd, {2, 5}},
                                                                         {kGet, kRead, {2}},
                                                                         {kSet, kRemove, {1, 0}},
                                                                         {kGet, kRead, {1}},
                                                                         {kSet, kAdd, {3, 1}},
                                                                         {kGet, kRead, {3}}}));
  // 2101 changes asked for less the 3 kept gives 2098.
  EXPECT_TRUE(LogHas(*svc.cli, "Применяем изменения групп: 3 шт. (повторов пар светильник/группа убрано: 2098)"));
}

// The whole request is checked before anything is sent. In the third case two valid changes
// precede group 16, which is outside 0..15, and still no frame goes out. Units -1 and 64 lie just
// outside the accepted 0..63. An empty list and an absent one get the same 409.
TEST(WebApply, RefusedRequestsWriteNothing) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  svc.sim->ClearReceived();
  struct Case {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {R"({"changes":[]})", 409, "нечего применять"},
      {"{}", 409, "нечего применять"},
      {R"({"changes":[{"unit":1,"group":0,"member":true},{"unit":2,"group":1,"member":true},
                      {"unit":3,"group":16,"member":true}]})",
       400, "неверная пара светильник/группа"},
      {R"({"changes":[{"unit":-1,"group":0,"member":true}]})", 400, "неверная пара светильник/группа"},
      {R"({"changes":[{"unit":64,"group":0,"member":true}]})", 400, "неверная пара светильник/группа"},
  };
  for (const auto& c : cases) {
    auto res = Post(svc, "/api/apply", c.body);
    EXPECT_EQ(res.status, c.status) << c.body;
    EXPECT_EQ(res.body, ErrorBody(c.error)) << c.body;
  }
  // Kept out of the table because only the start of this error is compared; the parser's own text
  // follows it.
  auto res = Post(svc, "/api/apply", R"({"changes":{"unit":1}})");
  EXPECT_EQ(res.status, 400);
  EXPECT_TRUE(res.body.starts_with("{\"error\":\"не удалось разобрать тело запроса: ")) << res.body;
  // An empty slot shows that no job was started, not merely that one ended early.
  EXPECT_FALSE(svc.server->live().jobSlot().snapshot());
  EXPECT_TRUE(Frames(*svc.sim, {kAdd, kRemove, kRead}).empty());
}

TEST(WebApply, CancelKeepsAndSavesTheConfirmedChanges) {
  Config c;
  c.options.applyPause = 10min;  // the job waits after its first change until the cancel ends the pause
  Service svc(c);
  ASSERT_TRUE(svc.WaitProbed());
  std::string body = R"({"changes":[)";
  for (int g = 0; g < 10; ++g) body += fmt::format("{}{{\"unit\":1,\"group\":{},\"member\":true}}", g ? "," : "", g);
  body += "]}";
  EXPECT_EQ(Post(svc, "/api/apply", body).body, kOkBody);
  // Waiting for the first confirmed change puts the cancel inside the long pause, with exactly one
  // of the ten changes applied. The snapshot is dereferenced directly, which relies on an accepted
  // request having filled the slot before its answer.
  ASSERT_TRUE(WaitUntil([&] { return svc.server->live().jobSlot().snapshot()->Ok == 1; }));
  EXPECT_EQ(Post(svc, "/api/job/cancel").body, kOkBody);
  const auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the job did not end";
  EXPECT_EQ(job->Message, "Отменено, применено 1 из 10");
  EXPECT_EQ(job->Error, "");
  EXPECT_EQ(job->Done, 0);  // the last reported step
  // Only bit 0 is set on the unit itself, so the cancel ended the pause without letting the second
  // change through.
  EXPECT_EQ(svc.sim->UnitGroups(1), 0x0001);
  EXPECT_TRUE(WaitUntil([&] { return jobtest::SavedLamps(svc)[1].Groups == 0x0001; }));
}

// The cases share one service and run in order: the first puts unit 4 into group 2, and the last
// tries to take it out again, so 0x0004 at the end proves the refusal had no effect. A change the
// unit never takes is still a 200, with "verified":false after three attempts; only a refusal by
// the controller becomes a 502.
TEST(WebUnitGroup, SingleCellWrite) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  svc.sim->IgnoreGroupWrites(5, 3);
  // Only removals are refused, so the additions in the earlier cases go through.
  svc.sim->SetRefusal(kRemove, 0xF0);
  struct Case {
    std::string path, body;
    int status;
    std::string answer;  // a prefix
  } cases[] = {
      {"/api/unit/4/group", R"({"group":2,"member":true})", 200, R"({"attempts":1,"ok":true,"verified":true})"},
      {"/api/unit/5/group", R"({"group":2,"member":true})", 200, R"({"attempts":3,"ok":true,"verified":false})"},
      {"/api/unit/4/group", R"({"group":16,"member":true})", 400, R"({"error":"номер группы вне диапазона 1..16"})"},
      {"/api/unit/4/group", R"({"group":-1,"member":true})", 400, R"({"error":"номер группы вне диапазона 1..16"})"},
      {"/api/unit/4/group", R"({"group":2,"member":false})", 502, R"({"error":")"},
  };
  for (const auto& c : cases) {
    auto res = Post(svc, c.path, c.body);
    EXPECT_EQ(res.status, c.status) << c.path << " " << c.body;
    EXPECT_TRUE(res.body.starts_with(c.answer)) << c.path << " " << c.body << ": " << res.body;
  }
  auto units = svc.server->live().liveModel().copy().units;
  EXPECT_EQ(units[4].Groups, 0x0004);  // the refused removal changed nothing
  EXPECT_TRUE(LogHas(*svc.cli, "Светильник 6, группа 3: изменение не принято за 3 попытки"));
  // Read without waiting, unlike after a job: the cell write is expected to have saved by the time
  // it answers.
  auto saved = jobtest::SavedLamps(svc);
  EXPECT_EQ(saved[4].Groups, 0x0004);
  EXPECT_TRUE(saved[4].GroupsRead && saved[4].Present);
  // The unverified change must not create a record for unit 5.
  EXPECT_FALSE(saved.contains(5));
  EXPECT_FALSE(svc.server->live().jobSlot().snapshot());  // no job slot
}

// Whichever way a change reaches the unit, what follows it is the same: one
// the unit took joins the baseline, one it never took is recorded on the
// unit and logged once. A write the controller refused is answered by the
// cell write and, in a job, recorded on the unit and logged once.
TEST(WebGroupWrite, WhatFollowsAChangeIsTheSameForTheCellAndTheJob) {
  enum class Unit { Takes, NeverTakes, WriteRefused };
  struct Case {
    bool job;
    Unit unit;
    int status;          // of the cell write
    bool recorded;       // on the unit
    std::string logged;  // after "Светильник 38, группа 3: ", once; empty: nothing; "*": the unit's error
  } cases[] = {
      {false, Unit::Takes, 200, false, ""},
      {true, Unit::Takes, 200, false, ""},
      {false, Unit::NeverTakes, 200, true, "изменение не принято за 3 попытки"},
      {true, Unit::NeverTakes, 200, true, kNotTaken},
      {false, Unit::WriteRefused, 502, false, ""},
      {true, Unit::WriteRefused, 200, true, "*"},
  };
  constexpr int kUnit = 37;  // not one of the first addresses
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("job {}, unit kind {}", c.job, static_cast<int>(c.unit)));
    // Each case gets a fresh service, so log entries, unit errors and baseline flags of one case
    // cannot count in the next.
    Config config = jobtest::Quiet();
    config.present = {3, kUnit, 51};
    Service svc(config);
    ASSERT_TRUE(svc.WaitProbed());
    // Three ignored writes use up all three attempts; with fewer, the change would be taken on a
    // retry.
    if (c.unit == Unit::NeverTakes) svc.sim->IgnoreGroupWrites(kUnit, 3);
    if (c.unit == Unit::WriteRefused) svc.sim->SetRefusal(kAdd, 0xF0);
    std::string answered;  // the cell write's error
    if (c.job) {
      const std::string change = fmt::format(R"({{"unit":{},"group":2,"member":true}})", kUnit);
      EXPECT_EQ(Post(svc, "/api/apply", R"({"changes":[)" + change + "]}").body, kOkBody);
      const auto job = WaitJobEnded(svc);
      ASSERT_TRUE(job) << "the job did not end";
      EXPECT_EQ(job->Failed, c.unit == Unit::Takes ? 0 : 1);
    } else {
      auto res = Post(svc, fmt::format("/api/unit/{}/group", kUnit), R"({"group":2,"member":true})");
      EXPECT_EQ(res.status, c.status);
      if (res.status != 200) answered = nlohmann::json::parse(res.body)["error"];
    }
    const std::string error = svc.server->live().liveModel().copy().units[kUnit].Error;
    EXPECT_EQ(!error.empty(), c.recorded) << error;
    if (c.unit == Unit::NeverTakes) {
      EXPECT_EQ(error, kNotTaken);
    }
    // How often each text that tells of a refusal stands in the log.
    const std::string prefix = fmt::format("Светильник {}, группа 3: ", kUnit + 1);
    // Both wordings are looked for in every case, so a cell write that logs the job's text, or a
    // change logged once in each wording, fails the comparison. The unit's error and the answered
    // error join the set when present; duplicates merge, so no text is counted twice.
    std::set<std::string> refusals{prefix + kNotTaken, prefix + "изменение не принято за 3 попытки"};
    if (!error.empty()) refusals.insert(prefix + error);
    if (!answered.empty()) refusals.insert(prefix + answered);
    std::map<std::string, int> told;
    for (const auto& e : svc.cli->Log(0)) {
      if (refusals.contains(e.Text)) ++told[e.Text];
    }
    // "*" stands for whatever error the unit ended up with, since the refusal text is not fixed
    // here. An empty tail leaves the expected map empty, so none of the collected texts may
    // appear. For a refused cell write this means the answered error is not logged.
    const std::string tail = c.logged == "*" ? error : c.logged;
    std::map<std::string, int> want;
    if (!tail.empty()) want[prefix + tail] = 1;
    EXPECT_EQ(told, want);
    // Neither a change the unit ignored nor one the controller refused may mark the lamp as part
    // of the baseline.
    EXPECT_EQ(svc.st->Lamps(svc.sim->Addr())[kUnit].InBaseline, c.unit == Unit::Takes);
  }
}

}  // namespace
