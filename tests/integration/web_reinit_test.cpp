// Re-addressing of the bus over HTTP against the simulator (with a short
// re-addressing time), its confirmation word, the job slot that it holds
// against every other job, and the refusals of the job routes.
#include "web_job_fixture.h"

namespace {

using namespace std::chrono_literals;
using jobtest::ErrorBody;
using jobtest::Frames;
using jobtest::kOkBody;
using jobtest::LogHas;
using jobtest::Post;
using jobtest::Sent;
using jobtest::WaitJobEnded;
using testkit::WaitUntil;
using webtest::Config;
using webtest::Service;

// Posts the confirmation word, follows the resulting job through the event stream or the job slot,
// and checks what it did to the simulator, the live model and the settings file. Frames with this
// command code show whether a re-addressing really reached the controller. Job numbers serve as a
// second witness: they start at 1 in a new service and grow only with accepted starts, so a
// refused request that took a number would show up later.
constexpr std::uint8_t kBus = 0x74;
constexpr const char* kRefused = "операция не подтверждена";

// Either of two words is accepted, in upper, lower or mixed case and with spaces or tabs around
// it. A missing letter, a space inside the word, an empty or absent value, a number in its place
// and a body that is not JSON are all refused.
TEST(WebReinit, ConfirmationWord) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  struct Case {
    std::string body;
    bool accepted;
  } cases[] = {
      {R"({"confirm":"WYIUSVMDDHDLDD"})", true},
      {R"({"confirm":"  wyiusvmddhdldd\t"})", true},
      {R"({"confirm":"WyiusvmddhdlDD"})", true},
      {R"({"confirm":"WYIUSVMDDHDLD"})", false},
      {R"({"confirm":"W YIUSVMDDHDLDD"})", false},
      {R"({"confirm":"переадресация"})", true},
      {R"({"confirm":" ПЕРЕАДРЕСАЦИЯ "})", true},
      {R"({"confirm":"ПЕРЕАДРЕСАЦИ"})", false},
      {R"({"confirm":""})", false},
      {"{}", false},
      {R"({"confirm":5})", false},
      {"not json", false},
  };
  // One stream serves all the cases, so the final records on it add up from case to case.
  webtest::StreamReader stream(svc.port);
  ASSERT_TRUE(stream.WaitFirstState());
  int jobs = 0;
  for (const auto& c : cases) {
    // Cleared for every case, so that the frame check at the end of the loop sees this request
    // alone.
    svc.sim->ClearReceived();
    auto res = Post(svc, "/api/bus/reinit", c.body);
    if (c.accepted) {
      EXPECT_EQ(res.body, kOkBody) << c.body;
      // Waiting for the running total of final records also lets this job finish before the next
      // case posts; a job still holding the slot would turn that request into a busy refusal.
      ASSERT_TRUE(jobtest::WaitFinalRecords(stream, ++jobs)) << c.body;
      auto job = svc.server->live().jobSlot().snapshot();
      // Refused words take no number: the first three cases get 1 to 3, the next two are refused,
      // and the sixth gets 4.
      EXPECT_EQ(job->ID, jobs);
      EXPECT_EQ(job->Error, "") << c.body;
    } else {
      EXPECT_EQ(res.status, 400) << c.body;
      // A body that cannot be decoded gets the same answer as a wrong word, not the decoder's
      // message.
      EXPECT_EQ(res.body, ErrorBody(kRefused)) << c.body;
    }
    EXPECT_EQ(Frames(*svc.sim, {kBus}).empty(), !c.accepted) << c.body;
  }
}

// First gives the service something to lose, a name and scanned memberships both in memory and in
// the file, then checks where each of them went.
TEST(WebReinit, ReaddressesThenCountsAfreshAndForgetsTheGroups) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  // Bits 1 and 2, that is, two memberships for the lamp that is named next.
  svc.sim->SetUnitGroups(2, 0x0006);
  ASSERT_EQ(Post(svc, "/api/unit/2/name", R"({"name":"Холл"})").body, kOkBody);
  webtest::StreamReader stream(svc.port);
  ASSERT_TRUE(stream.WaitFirstState());
  // The range covers unit 2, so its mask is read from the bus and saved.
  ASSERT_EQ(Post(svc, "/api/scan", R"({"from":0,"to":9})").body, kOkBody);
  ASSERT_TRUE(jobtest::WaitFinalRecords(stream, 1));
  // Waits until the mask is in the file. Without this, the later check for an empty mask could
  // pass on a file that had never held one.
  ASSERT_TRUE(WaitUntil([&] { return jobtest::SavedLamps(svc)[2].Groups == 0x0006; }));
  svc.sim->ClearReceived();

  EXPECT_EQ(Post(svc, "/api/bus/reinit", R"({"confirm":"WYIUSVMDDHDLDD"})").body, kOkBody);
  // The second final record on this stream; the first belonged to the scan.
  ASSERT_TRUE(jobtest::WaitFinalRecords(stream, 2));
  const auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the job did not end";
  // One long request, no counted step.
  EXPECT_EQ(*job, (web::JobState{.ID = job->ID,
                                 .Kind = "reinit",
                                 .Title = "Переадресация шины DALI",
                                 .Total = 1,
                                 .Done = 1,
                                 .Running = false,
                                 // The named lamp is in the snapshot kept before the re-addressing.
                                 .Message = "Шина переадресована. Группы в светильниках стёрты — сопоставьте "
                                            "светильники со снимком, чтобы вернуть имена и группы.",
                                 .Error = "",
                                 .Ok = 0,
                                 .Failed = 0,
                                 .Unstable = 0,
                                 .Retried = 0,
                                 .BusMs = job->BusMs,
                                 .LeftMs = std::nullopt}));
  // The re-addressing, then the count of the fresh probe.
  EXPECT_EQ(Frames(*svc.sim, {kBus}), (std::vector<Sent>{{1, kBus, {}}, {0, kBus, {}}}));
  // The simulated lamp itself has lost its groups, not just the service's record of them.
  EXPECT_EQ(svc.sim->UnitGroups(2), 0);
  EXPECT_TRUE(LogHas(*svc.cli, "ЗАПУЩЕНА переадресация шины (0x74 SET): группы в светильниках будут стёрты"));

  ASSERT_TRUE(WaitUntil([&] { return !stream.MessagesOfType("toast").empty(); }));
  EXPECT_EQ(nlohmann::json::parse(stream.MessagesOfType("toast").front())["data"],
            (nlohmann::json{{"kind", "warn"},
                            {"text", "Шина переадресована. Группы в светильниках стёрты — раздайте заново."}}));
  std::vector<nlohmann::json> msgs;
  // The stream also carries the scan's records, so they are filtered by kind before the first one
  // is examined.
  for (const auto& m : jobtest::JobMessages(stream)) {
    if (m["kind"] == "reinit") msgs.push_back(m);
  }
  ASSERT_FALSE(msgs.empty());
  // The text shown while the work goes on can be seen only in the stream, because the finished
  // job's record holds the closing message.
  EXPECT_EQ(msgs.front()["message"], "Идёт адресация, до нескольких минут…");
  EXPECT_EQ(msgs.front()["done"], 0);

  auto model = svc.server->live().liveModel().copy();
  EXPECT_TRUE(model.bus.CountKnown);
  EXPECT_EQ(model.bus.Count, 8);
  // What the scan read is void: the state shows no membership; the names
  // left their addresses (other lamps may hold them now) for the snapshot.
  auto res = svc.Http().Get("/api/state");
  ASSERT_TRUE(res);
  auto doc = nlohmann::json::parse(res->body);
  // Goes over every unit in the document, not just the ten that were scanned.
  for (const auto& u : doc["units"]) {
    EXPECT_FALSE(u["groups_known"].get<bool>()) << u["index"];
    EXPECT_FALSE(u["scanned"].get<bool>()) << u["index"];
    EXPECT_EQ(u["groups"], 0) << u["index"];
  }
  EXPECT_EQ(doc["units"][2]["name"], "");
  EXPECT_EQ(doc["readdress"]["lamps"][2]["name"], "Холл");
  // The file is polled until the change is there, and only then read as a whole for the checks
  // below.
  ASSERT_TRUE(WaitUntil([&] { return !jobtest::SavedLamps(svc)[2].GroupsRead; }));
  auto saved = jobtest::SavedLamps(svc);
  for (const auto& [i, lamp] : saved) {
    EXPECT_EQ(lamp.Groups, 0) << i;
    EXPECT_FALSE(lamp.GroupsRead || lamp.Scanned || lamp.Present) << i;
  }
  EXPECT_EQ(saved[2].Name, "");
  // The saved snapshot is keyed by the old address as text, here "2", and is the place where the
  // name survives once the lamp's own entry is blank.
  EXPECT_EQ(svc.st->ReaddressSnapshot(svc.sim->Addr())->Lamps.at("2").Name, "Холл");
}

// When the controller refuses the command, the job ends with an error, an empty message and no
// step done.
TEST(WebReinit, FailureEndsTheJobWithTheControllersText) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  svc.sim->SetRefusal(kBus, 0xF0);
  webtest::StreamReader stream(svc.port);
  ASSERT_TRUE(stream.WaitFirstState());
  EXPECT_EQ(Post(svc, "/api/bus/reinit", R"({"confirm":"WYIUSVMDDHDLDD"})").body, kOkBody);
  const auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the job did not end";
  EXPECT_FALSE(job->Error.empty());
  EXPECT_EQ(job->Message, "");
  EXPECT_EQ(job->Done, 0);
  ASSERT_TRUE(WaitUntil([&] { return !stream.MessagesOfType("toast").empty(); }));
  // The expected text is built from the job's own error, so the notice must repeat it word for
  // word after the fixed beginning.
  EXPECT_EQ(nlohmann::json::parse(stream.MessagesOfType("toast").front())["data"],
            (nlohmann::json{{"kind", "error"}, {"text", "Переадресация не удалась: " + job->Error}}));
}

// One long re-addressing holds the slot while other jobs, a second re-addressing among them, are
// requested.
TEST(WebJobs, BusyWhileAJobRuns) {
  Config c;
  // Must outlast all the requests and checks made before the final wait; with a shorter time the
  // job could end early and the requests would be accepted.
  c.reinitTime = 1500ms;
  Service svc(c);
  ASSERT_TRUE(svc.WaitProbed());
  ASSERT_EQ(Post(svc, "/api/bus/reinit", R"({"confirm":"WYIUSVMDDHDLDD"})").body, kOkBody);
  auto before = svc.server->live().jobSlot().snapshot();
  ASSERT_TRUE(before && before->Running);
  // The command must have reached the simulator before the frames are cleared, or it could arrive
  // afterwards and be taken for traffic of a refused request.
  ASSERT_TRUE(WaitUntil([&] { return !Frames(*svc.sim, {kBus}).empty(); }));
  svc.sim->ClearReceived();
  struct Case {
    std::string path, body;
  } cases[] = {
      {"/api/scan", "{}"},
      {"/api/apply", R"({"changes":[{"unit":1,"group":0,"member":true}]})"},
      {"/api/bus/reinit", R"({"confirm":"WYIUSVMDDHDLDD"})"},
  };
  for (const auto& k : cases) {
    auto res = Post(svc, k.path, k.body);
    EXPECT_EQ(res.status, 409) << k.path;
    EXPECT_EQ(res.body, ErrorBody("уже выполняется другая операция — дождитесь её окончания или отмените")) << k.path;
  }
  // The re-addressing does not watch the cancel request: it is accepted and the job goes on.
  EXPECT_EQ(Post(svc, "/api/job/cancel").body, kOkBody);
  auto during = svc.server->live().jobSlot().snapshot();
  EXPECT_EQ(during->ID, before->ID);
  EXPECT_TRUE(during->Running);
  EXPECT_TRUE(jobtest::DaliFrames(*svc.sim).empty());
  const auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the job did not end";
  // Still number 1, as the refused starts took none, and the accepted cancel left no error behind.
  EXPECT_EQ(job->ID, 1);
  EXPECT_EQ(job->Error, "");
}

// Without a link the job routes answer 409, but a unit address of 64 or "x" gives 400 even here,
// so the address is judged before the connection. A cancel with no job is refused as well.
TEST(WebJobs, RefusalsBeforeAnyJob) {
  Service svc(webtest::Offline());
  const std::string notConnected = ErrorBody("нет соединения с контроллером");
  struct Case {
    std::string path, body;
    int status;
    std::string answer;  // a prefix
  } cases[] = {
      {"/api/scan", "{}", 409, notConnected},
      {"/api/apply", R"({"changes":[{"unit":1,"group":0,"member":true}]})", 409, notConnected},
      {"/api/bus/reinit", R"({"confirm":"WYIUSVMDDHDLDD"})", 409, notConnected},
      {"/api/unit/3/read", "", 409, notConnected},
      {"/api/unit/3/group", R"({"group":1,"member":true})", 409, notConnected},
      {"/api/unit/64/read", "", 400, R"({"error":")"},
      {"/api/unit/x/group", R"({"group":1,"member":true})", 400, R"({"error":")"},
      {"/api/job/cancel", "", 409, ErrorBody("нечего отменять")},
  };
  for (const auto& c : cases) {
    auto res = Post(svc, c.path, c.body);
    EXPECT_EQ(res.status, c.status) << c.path;
    EXPECT_TRUE(res.body.starts_with(c.answer)) << c.path << ": " << res.body;
  }
  EXPECT_FALSE(svc.server->live().jobSlot().snapshot());
  // The refused requests must not have made the service connect on its own.
  EXPECT_EQ(svc.sim->Connections(), 0);
}

// With the link up, a range that runs backwards, from 10 to 5, is a 409, while values of the wrong
// type, a body that is not an object and a negative unit address are 400.
TEST(WebJobs, RefusalsOfAConnectedService) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  svc.sim->ClearReceived();
  struct Case {
    std::string path, body;
    int status;
    std::string answer;  // a prefix
  } cases[] = {
      {"/api/scan", R"({"from":10,"to":5})", 409, ErrorBody("пустой диапазон светильников")},
      {"/api/scan", R"({"from":"a"})", 400, "{\"error\":\"не удалось разобрать тело запроса: "},
      {"/api/scan", R"({"from":1.5})", 400, "{\"error\":\"не удалось разобрать тело запроса: "},
      {"/api/unit/3/group", R"({"group":true})", 400, "{\"error\":\"не удалось разобрать тело запроса: "},
      {"/api/unit/3/group", "[1]", 400, "{\"error\":\"не удалось разобрать тело запроса: "},
      {"/api/unit/-1/read", "", 400, "{\"error\":"},
  };
  for (const auto& c : cases) {
    auto res = Post(svc, c.path, c.body);
    EXPECT_EQ(res.status, c.status) << c.path << " " << c.body;
    EXPECT_TRUE(res.body.starts_with(c.answer)) << c.path << " " << c.body << ": " << res.body;
  }
  EXPECT_FALSE(svc.server->live().jobSlot().snapshot());  // a refused start takes no number
  EXPECT_TRUE(jobtest::DaliFrames(*svc.sim).empty());
  // A valid scan after all the refusals must get number 1, which shows that none of them had used
  // one up.
  EXPECT_EQ(Post(svc, "/api/scan", R"({"from":0,"to":1})").body, kOkBody);
  const auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the job did not end";
  EXPECT_EQ(job->ID, 1);
}

}  // namespace
