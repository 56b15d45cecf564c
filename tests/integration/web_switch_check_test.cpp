// The switch checklist over HTTP against the simulator: a switch whose lamp
// reacts, a group switch read back on its members, a switch bound to a lamp
// that is not there, the wrong switch pressed first, a skip, and a second
// round that asks only for what is not yet found working.
#include "web_job_fixture.h"

namespace {

using namespace std::chrono_literals;
using jobtest::ErrorBody;
using jobtest::kOkBody;
using jobtest::Post;
using jobtest::WaitJobEnded;
using testkit::WaitUntil;
using webtest::Service;

bool waitAsked(Service& svc, int input) {
  return WaitUntil(
      [&] {
        auto job = svc.server->live().jobSlot().snapshot();
        return job && job->Running && job->Input == input;
      },
      jobtest::kJobDeadline);
}

web::SwitchState switchOf(Service& svc, int input) {
  return svc.server->live().liveModel().read([input](const web::model::Data& d) { return d.switches[input]; });
}

void bind(Service& svc, int input, int object, int channel) {
  ASSERT_EQ(Post(svc, "/api/switch/" + std::to_string(input) + "/bind",
                 nlohmann::json{{"ctrl_obj", object}, {"ctrl_ch", channel}}.dump())
                .body,
            kOkBody);
}

TEST(WebSwitchCheck, EachSwitchIsTickedByItsTargetsEventAndReadBack) {
  Service svc(jobtest::Quiet());
  ASSERT_TRUE(svc.WaitProbed());
  // Group 2 holds units 3 and 4, as a scan before this run stored them.
  for (int u : {2, 3}) {
    svc.sim->SetUnitGroups(u, 1 << 1);
    svc.st->SetLampGroups(svc.sim->Addr(), u, 1 << 1, true);
  }
  bind(svc, 0, sim::kObjUnit, 0);
  bind(svc, 1, sim::kObjGroup, 1);
  bind(svc, 2, sim::kObjUnit, 39);  // no lamp answers at address 40
  bind(svc, 3, sim::kObjUnit, 5);
  EXPECT_EQ(Post(svc, "/api/switch/0/skip").body, ErrorBody("проверка сейчас не ждёт нажатия выключателя 1"));

  ASSERT_EQ(Post(svc, "/api/switches/check").body, kOkBody);
  ASSERT_TRUE(waitAsked(svc, 0));
  // The wrong switch first: its group's event is noted on the switch asked for.
  ASSERT_TRUE(svc.sim->PressSwitch(1));
  ASSERT_TRUE(WaitUntil([&] { return switchOf(svc, 0).Check == web::SwitchCheck::OtherTarget; }));
  EXPECT_EQ(switchOf(svc, 0).CheckText,
            "сработала другая цель: группа DALI № 2 — не тот выключатель или другая привязка");
  EXPECT_EQ(svc.server->live().jobSlot().snapshot()->Input, 0) << "the turn waits on for the right switch";
  ASSERT_TRUE(svc.sim->PressSwitch(0));
  ASSERT_TRUE(waitAsked(svc, 1));
  EXPECT_EQ(switchOf(svc, 0).Check, web::SwitchCheck::Works);
  EXPECT_EQ(switchOf(svc, 0).CheckText, "работает: светильник включился");
  EXPECT_TRUE(svc.sim->UnitOn(0)) << "the press left the lamp on";

  ASSERT_TRUE(svc.sim->PressSwitch(1));  // the group was switched on above: now off
  ASSERT_TRUE(waitAsked(svc, 2));
  EXPECT_EQ(switchOf(svc, 1).Check, web::SwitchCheck::Works);
  EXPECT_EQ(switchOf(svc, 1).CheckText, "работает: группа погасла");

  ASSERT_TRUE(svc.sim->PressSwitch(2));
  ASSERT_TRUE(waitAsked(svc, 3));
  EXPECT_EQ(switchOf(svc, 2).Check, web::SwitchCheck::NoReaction);
  EXPECT_EQ(switchOf(svc, 2).CheckText, "цель не отреагировала: светильник не отвечает по шине");

  EXPECT_EQ(Post(svc, "/api/switch/2/skip").status, 409);
  EXPECT_EQ(Post(svc, "/api/switch/3/skip").body, kOkBody);
  auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the checklist did not end";
  EXPECT_EQ(job->Kind, "switch_check");
  EXPECT_EQ(job->Title, "Проверка выключателей: 4");
  EXPECT_EQ(job->Message, "Работают: 2, не отреагировали: 1, не нажаты или пропущены: 1");
  EXPECT_EQ(job->Ok, 2);
  EXPECT_EQ(job->Failed, 1);
  EXPECT_EQ(switchOf(svc, 3).Check, web::SwitchCheck::None);

  auto state = nlohmann::json::parse(svc.Http().Get("/api/state")->body);
  EXPECT_EQ(state["switches"][0]["check"], "works");
  EXPECT_EQ(state["switches"][2]["check"], "no_reaction");
  EXPECT_EQ(state["switches"][2]["check_text"], "цель не отреагировала: светильник не отвечает по шине");
  EXPECT_FALSE(state["switches"][3].contains("check"));

  // The next round asks for the switches not found working; the wrong switch
  // pressed and a cancel leave it noted on the switch asked for.
  ASSERT_EQ(Post(svc, "/api/switches/check").body, kOkBody);
  ASSERT_TRUE(waitAsked(svc, 2));
  EXPECT_EQ(svc.server->live().jobSlot().snapshot()->Title, "Проверка выключателей: 2");
  ASSERT_TRUE(svc.sim->PressSwitch(3));
  ASSERT_TRUE(WaitUntil([&] { return switchOf(svc, 2).Check == web::SwitchCheck::OtherTarget; }));
  EXPECT_EQ(Post(svc, "/api/job/cancel").body, kOkBody);
  job = WaitJobEnded(svc);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->Message, "Проверка остановлена. Работают: 0, не отреагировали: 0");

  // A new binding voids what was found for the old one.
  bind(svc, 0, sim::kObjUnit, 1);
  EXPECT_EQ(switchOf(svc, 0).Check, web::SwitchCheck::None);
  EXPECT_EQ(switchOf(svc, 1).Check, web::SwitchCheck::Works);
}

TEST(WebSwitchCheck, NoSwitchBoundToALampOrGroupNoChecklist) {
  Service svc(jobtest::Quiet());
  ASSERT_TRUE(svc.WaitProbed());
  bind(svc, 0, sim::kObjTriac, 0);
  auto refused = Post(svc, "/api/switches/check");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body,
            ErrorBody("нет выключателей, привязанных к светильнику или группе, — сначала опросите входы"));
}

// A reconnect leaves the model knowing no input: the checklist reads them
// itself and asks for the bound switch.
TEST(WebSwitchCheck, AfterAReconnectTheChecklistReadsTheInputsItNeeds) {
  Service svc(jobtest::Quiet());
  ASSERT_TRUE(svc.WaitProbed());
  bind(svc, 4, sim::kObjUnit, 2);
  auto connect = nlohmann::json{{"host", "127.0.0.1"}, {"port", svc.sim->Port()}, {"auto_connect", true}}.dump();
  ASSERT_EQ(Post(svc, "/api/connect", connect).status, 200);
  ASSERT_TRUE(WaitUntil([&] { return svc.cli->Status().Connected && !switchOf(svc, 4).ModeKnown; }));
  ASSERT_TRUE(svc.WaitProbed());
  ASSERT_EQ(Post(svc, "/api/switches/check").body, kOkBody);
  ASSERT_TRUE(waitAsked(svc, 4));
  EXPECT_EQ(svc.server->live().jobSlot().snapshot()->Title, "Проверка выключателей: 1");
  EXPECT_TRUE(switchOf(svc, 4).Bound);
  EXPECT_EQ(switchOf(svc, 4).CtrlCh, 2);
  ASSERT_TRUE(svc.sim->PressSwitch(4));
  auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->Message, "Работают: 1, не отреагировали: 0");
}

// What a page sees right after each press: no record asks again for the
// switch just pressed, and the state that shows a verdict comes before the
// job record that counts it, the last one's before the end.
TEST(WebSwitchCheck, ThePromptMovesOnAndTheListHoldsEveryVerdictCounted) {
  Service svc(jobtest::Quiet());
  ASSERT_TRUE(svc.WaitProbed());
  jobtest::PaceReplies(*svc.sim);
  bind(svc, 0, sim::kObjUnit, 0);
  bind(svc, 1, sim::kObjUnit, 1);
  webtest::StreamReader stream(svc.port);
  ASSERT_TRUE(stream.WaitFirstState());
  ASSERT_EQ(Post(svc, "/api/switches/check").body, kOkBody);
  ASSERT_TRUE(waitAsked(svc, 0));
  ASSERT_TRUE(svc.sim->PressSwitch(0));
  ASSERT_TRUE(waitAsked(svc, 1));
  ASSERT_TRUE(svc.sim->PressSwitch(1));
  ASSERT_TRUE(WaitJobEnded(svc));
  ASSERT_TRUE(jobtest::WaitFinalRecords(stream, 1));

  // In stream order: how many verdicts the last state showed when each job record came.
  int shown = 0;
  bool asked[2] = {false, false};
  for (const auto& m : stream.Messages()) {
    auto msg = nlohmann::json::parse(m);
    const auto& data = msg["data"];
    if (msg["type"] == "state") {
      shown = 0;
      for (int in : {0, 1}) shown += data["switches"][in].value("check", "") == "works" ? 1 : 0;
      continue;
    }
    if (msg["type"] != "job" || data["kind"] != "switch_check") continue;
    SCOPED_TRACE(data.dump());
    EXPECT_LE(data["ok"].get<int>(), shown) << "a verdict counted before the list shows it";
    const std::string text = data["message"];
    for (int in : {0, 1}) {
      const bool asksFor = text.starts_with("Нажмите выключатель " + std::to_string(in + 1) + " ");
      if (data.contains("input") && data["input"] == in) asked[in] = true;
      // Once the switch was asked for and pressed, no record asks for it without pointing at it.
      if (asksFor && !data.contains("input") && asked[in]) ADD_FAILURE() << "still asks for switch " << in + 1;
    }
  }
  EXPECT_EQ(shown, 2);
}

// A skip and the press racing: a skip answered as taken (200) leaves the
// switch unchecked and counted as skipped; one refused (409) came after the
// press, which counts.
TEST(WebSwitchCheck, ASkipRacingThePressCountsExactlyWhenItWasTaken) {
  Service svc(jobtest::Quiet());
  ASSERT_TRUE(svc.WaitProbed());
  int skipsTaken = 0;
  for (int round = 0; round < 20; ++round) {
    bind(svc, 0, sim::kObjUnit, round % 2);  // another lamp each round: a new binding clears what was found
    ASSERT_EQ(Post(svc, "/api/switches/check").body, kOkBody);
    ASSERT_TRUE(waitAsked(svc, 0)) << round;
    auto [pressed, skipped] =
        jobtest::Together([&] { return jobtest::Answer{svc.sim->PressSwitch(0) ? 200 : 500, ""}; },
                          [&] { return Post(svc, "/api/switch/0/skip"); });
    ASSERT_EQ(pressed.status, 200) << round;
    auto job = WaitJobEnded(svc);
    ASSERT_TRUE(job) << round;
    ASSERT_TRUE(skipped.status == 200 || skipped.status == 409) << skipped.body;
    const bool taken = skipped.status == 200;
    skipsTaken += taken;
    EXPECT_EQ(job->Message, taken ? "Работают: 0, не отреагировали: 0, не нажаты или пропущены: 1"
                                  : "Работают: 1, не отреагировали: 0")
        << round;
    EXPECT_EQ(switchOf(svc, 0).Check == web::SwitchCheck::Works, !taken) << round;
  }
  RecordProperty("skips_taken", skipsTaken);
}

}  // namespace
