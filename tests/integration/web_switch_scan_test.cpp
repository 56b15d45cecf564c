// The switch scan job over HTTP against the simulator: the answer, the
// frames the simulator received, the input records of the model and the
// job records on the event stream.
#include <fmt/format.h>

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
using webtest::Service;

// Expected mode-read frames for zero-based inputs from..to, both ends included, each carrying the
// input index as its one payload byte. modeReads(0, 34) gives 35 frames; from > to gives none.
std::vector<Sent> modeReads(int from, int to) {
  std::vector<Sent> out;
  for (int i = from; i <= to; ++i) out.push_back({kGet, sqi::kCmdPortMode, {static_cast<std::uint8_t>(i)}});
  return out;
}

TEST(WebSwitchScan, ModesAndABoundInput) {
  Service svc(jobtest::Quiet());
  ASSERT_TRUE(svc.WaitProbed());
  ASSERT_TRUE(svc.cli->SetSwitchBinding(4, sqi::kObjGroup, 2));  // input 5 drives DALI group 3
  svc.sim->SetPortMode(7, sqi::kModeAnalog);
  // The stream must be open and past its first state before the scan is posted, or the early
  // progress records could be missed.
  webtest::StreamReader stream(svc.port);
  ASSERT_TRUE(stream.WaitFirstState());
  // Drops what the probe and the setup sent, so the frame lists below hold the scan's own
  // requests.
  svc.sim->ClearReceived();

  jobtest::PaceReplies(*svc.sim);
  EXPECT_EQ(Post(svc, "/api/switches/scan").body, kOkBody);
  const auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the job did not end";
  // The whole record is compared at once. ID and BusMs differ from run to run, so they are taken
  // from the job itself and in effect not checked. Total counts inputs, not requests: input 5
  // costs two reads, mode and binding, yet adds one to Done and Ok.
  EXPECT_EQ(*job, (web::JobState{.ID = job->ID,
                                 .Kind = "switches",
                                 .Title = "Опрос входов контроллера",
                                 .Total = 35,
                                 .Done = 35,
                                 .Running = false,
                                 .Message = "выключателей настроено: 1",
                                 .Error = "",
                                 .Ok = 35,
                                 .Failed = 0,
                                 .Unstable = 0,
                                 .Retried = 0,
                                 .BusMs = job->BusMs,
                                 .LeftMs = std::nullopt}));
  EXPECT_TRUE(LogHas(*svc.cli, "Опрашиваем входы контроллера: режимы и привязки выключателей"));
  EXPECT_TRUE(LogHas(*svc.cli, "Опрос входов завершён: выключателей настроено 1"));

  // Every input's mode, input 16 too; the binding of the wall switch only.
  EXPECT_EQ(Frames(*svc.sim, {sqi::kCmdPortMode}), modeReads(0, 34));
  EXPECT_EQ(Frames(*svc.sim, {sqi::kCmdSwitchBinding}), (std::vector<Sent>{{kGet, sqi::kCmdSwitchBinding, {4}}}));

  auto sw = svc.server->live().liveModel().copy().switches;
  EXPECT_EQ(sw[4].Mode, sqi::kModeSwitch);
  EXPECT_EQ(sw[4].ModeName, "выключатель");
  EXPECT_TRUE(sw[4].ModeKnown);
  EXPECT_TRUE(sw[4].Bound);
  EXPECT_EQ(sw[4].CtrlObj, sqi::kObjGroup);
  EXPECT_EQ(sw[4].CtrlCh, 2);
  EXPECT_EQ(sw[4].Target, "группа DALI № 3");
  EXPECT_EQ(sw[7].Mode, sqi::kModeAnalog);
  EXPECT_EQ(sw[7].ModeName, "аналоговый вход");
  EXPECT_FALSE(sw[7].Bound);
  // The DALI input has its mode read like the others, but it is marked reserved and gets no
  // binding.
  EXPECT_EQ(sw[sqi::kDaliInput].Mode, sqi::kModeDali);
  EXPECT_TRUE(sw[sqi::kDaliInput].ModeKnown);
  EXPECT_FALSE(sw[sqi::kDaliInput].Bound);
  EXPECT_TRUE(sw[sqi::kDaliInput].Reserved);
  for (int i : {0, 14, 34}) {
    EXPECT_EQ(sw[i].Mode, sqi::kModeDiscrete) << i;
    EXPECT_TRUE(sw[i].ModeKnown) << i;
    EXPECT_EQ(sw[i].Error, "") << i;
  }

  // Progress before each input, then the closing record.
  ASSERT_TRUE(jobtest::WaitFinalRecords(stream, 1));
  std::vector<std::pair<int, std::string>> expected;
  // i is both the number of inputs done and the zero-based index of the one about to be read,
  // while the text counts from one: the record with 4 done says "Вход 5".
  for (int i = 0; i < 35; ++i) expected.emplace_back(i, fmt::format("Вход {}", i + 1));
  expected.emplace_back(35, "выключателей настроено: 1");
  EXPECT_EQ(jobtest::Progress(stream), expected);
}

// A refused read fails its input, not the job: the scan still reaches 35 with an empty Error. An
// input counts as failed if either of its reads is refused, so a refused binding gives 34 + 1.
// With no mode read, no input is known to be a switch and no binding is asked for.
TEST(WebSwitchScan, FailedReadsAreCountedAndShown) {
  constexpr std::uint8_t kRefused = 0x03;
  struct Case {
    const char* name;
    std::uint8_t refusedCmd;
    int ok, failed;
    int bindingReads;
  };
  const std::vector<Case> cases = {
      {"the binding cannot be read", sqi::kCmdSwitchBinding, 34, 1, 1},
      {"no mode can be read", sqi::kCmdPortMode, 0, 35, 0},
  };
  // Each case gets its own service and simulator, so neither the refusal nor the model's records
  // carry over.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service svc(jobtest::Quiet());
    ASSERT_TRUE(svc.WaitProbed());
    ASSERT_TRUE(svc.cli->SetSwitchBinding(4, sqi::kObjUnit, 6));
    // Input 8 was read before: its mode stays on record when a read fails.
    svc.server->live().liveModel().setSwitch(7, sqi::kModeAnalog, true, {}, false, "");
    // Set only after the probe and the binding write, so that neither can run into the refusal.
    svc.sim->SetRefusal(c.refusedCmd, kRefused);
    svc.sim->ClearReceived();

    EXPECT_EQ(Post(svc, "/api/switches/scan").body, kOkBody);
    const auto job = WaitJobEnded(svc);
    ASSERT_TRUE(job) << "the job did not end";
    EXPECT_EQ(job->Done, 35);
    EXPECT_EQ(job->Ok, c.ok);
    EXPECT_EQ(job->Failed, c.failed);
    EXPECT_EQ(job->Message, "выключателей настроено: 0");
    EXPECT_EQ(job->Error, "");
    // One request per input even when every one is refused: a refusal is not retried.
    EXPECT_EQ(Frames(*svc.sim, {sqi::kCmdPortMode}).size(), 35u);
    EXPECT_EQ(Frames(*svc.sim, {sqi::kCmdSwitchBinding}).size(), static_cast<std::size_t>(c.bindingReads));

    // Built from the same command and code the simulator refuses with, so the check doesn't depend
    // on the wording.
    const std::string refusal = sqi::PLCError(c.refusedCmd, kRefused).Error();
    auto sw = svc.server->live().liveModel().copy().switches;
    EXPECT_FALSE(sw[4].Bound);
    EXPECT_EQ(sw[4].Target, "");
    EXPECT_EQ(sw[4].Error, refusal);
    // The mode is recorded although the binding read failed, and the fresh read replaces input 8's
    // earlier analog record.
    if (c.refusedCmd == sqi::kCmdSwitchBinding) {
      EXPECT_EQ(sw[4].Mode, sqi::kModeSwitch);
      EXPECT_TRUE(sw[4].ModeKnown);
      EXPECT_EQ(sw[7].Mode, sqi::kModeDiscrete);
    } else {
      // The old mode and its name stay, but ModeKnown turns false to mark them as not confirmed by
      // this scan.
      EXPECT_FALSE(sw[7].ModeKnown);
      EXPECT_EQ(sw[7].Mode, sqi::kModeAnalog);
      EXPECT_EQ(sw[7].ModeName, "аналоговый вход");
      EXPECT_EQ(sw[7].Error, refusal);
    }
  }
}

TEST(WebSwitchScan, CancelAndLostLinkEndTheScan) {
  struct Case {
    const char* name;
    std::function<void(Service&)> interrupt;
    // A function of the final Done, since timing decides which input the interruption hits.
    std::function<std::string(int done)> message;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"cancelled", [](Service& svc) { EXPECT_EQ(Post(svc, "/api/job/cancel").body, kOkBody); },
       // Cancelled while input done+1 was read: the next one is named.
       [](int done) { return fmt::format("Отменено на входе {}", done + 2); }, ""},
      {"the link drops", [](Service& svc) { svc.cli->Disconnect(); }, [](int) { return std::string(); },
       "соединение с контроллером потеряно"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Service svc(jobtest::Quiet());
    ASSERT_TRUE(svc.WaitProbed());
    // At 20 ms a reply the 35 mode reads take some 700 ms, which leaves time to interrupt after
    // the third.
    svc.sim->SetReplyDelay(20ms);
    svc.sim->ClearReceived();
    EXPECT_EQ(Post(svc, "/api/switches/scan").body, kOkBody);
    ASSERT_TRUE(WaitUntil([&] { return svc.server->live().jobSlot().snapshot()->Done >= 3; }));
    c.interrupt(svc);
    const auto job = WaitJobEnded(svc);
    ASSERT_TRUE(job) << "the job did not end";
    EXPECT_FALSE(job->Running);
    // Shows that the interruption came before the scan could finish.
    EXPECT_LT(job->Done, 35);
    EXPECT_EQ(job->Message, c.message(job->Done));
    EXPECT_EQ(job->Error, c.error);
    // The inputs read so far keep their records.
    auto sw = svc.server->live().liveModel().copy().switches;
    // Inputs are read in index order, so those below Done are complete. The one at index Done was
    // in progress and is left unchecked.
    for (int i = 0; i < job->Done; ++i) EXPECT_TRUE(sw[i].ModeKnown) << i;
    // Only the cancelled case has an empty error. There the read under way still went out but
    // isn't counted: with Done = 3 the simulator got indexes 0 to 3, four frames, and the message
    // names input 5. After a dropped link the last frame may or may not have arrived, so it isn't
    // compared.
    if (c.error.empty()) {
      EXPECT_EQ(Frames(*svc.sim, {sqi::kCmdPortMode}), modeReads(0, job->Done));
    }
  }
}

}  // namespace
