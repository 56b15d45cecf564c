// Start-up connection and bus probe, GET /api/log and the job cancel
// endpoint, against the simulator.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "web/core/core.h"
#include "web_fixture.h"

namespace {

using namespace std::chrono_literals;
using testkit::WaitUntil;
using webtest::Config;
using webtest::Service;

// Matches an entry's whole text, not a part of it. It looks once without waiting, so a caller
// whose line may be written a little later wraps it in WaitUntil, as the input 16 test does.
bool logHas(sqi::Client& cli, const std::string& text) {
  for (const auto& e : cli.Log(0)) {
    if (e.Text == text) return true;
  }
  return false;
}

TEST(WebService, StartConnectsToTheStoredControllerAndProbesTheBus) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  EXPECT_EQ(svc.cli->Addr(), svc.sim->Addr());
  auto doc = nlohmann::json::parse(svc.Http().Get("/api/state")->body);
  auto bus = doc["bus"];
  EXPECT_EQ(bus["mode_known"], true);
  EXPECT_EQ(bus["mode"], 8);
  EXPECT_EQ(bus["is_dali"], true);
  EXPECT_EQ(bus["ready_known"], true);
  EXPECT_EQ(bus["ready"], true);
  EXPECT_EQ(bus["count_known"], false);  // the connect probe does not count
  EXPECT_EQ(bus["firmware"], "1.12 от 05.03.2024");
  EXPECT_FALSE(bus["serial"].get<std::string>().empty());
  // Only the length is compared, since the time of the probe differs from run to run.
  EXPECT_EQ(bus["checked_at"].get<std::string>().size(), 19u);
  EXPECT_EQ(doc["status"]["connected"], true);
  EXPECT_EQ(doc["controller"]["auto_connect"], true);
}

constexpr std::uint8_t kFirmwareCmd = 0xFD;  // the first question of every probe

// Counts probes by the one question that opens each of them. The frames are held in a local so
// that begin and end belong to the same sequence.
long probesOf(const sim::Simulator& sim) {
  auto got = sim.Received();
  return std::count_if(got.begin(), got.end(), [&](const sqi::Frame& f) { return f.Cmd == kFirmwareCmd; });
}

TEST(WebService, EachConnectionOfTheCurrentAddressIsProbedOnce) {
  Service svc(webtest::Offline());
  // A second simulator that has gone away: its address never connects.
  auto gone = sim::Simulator::Start({});
  ASSERT_TRUE(gone);
  // The address is taken while the simulator still runs; after Stop nothing answers there.
  std::string goneAddr = (*gone)->Addr();
  (*gone)->Stop();

  // The second call follows at once, so the first address is given up without ever having
  // connected. If that abandoned attempt still led to a probe, the live simulator would receive
  // the firmware question twice and the count below would be 2.
  svc.server->core().connectTo(goneAddr);
  svc.server->core().connectTo(svc.sim->Addr());
  ASSERT_TRUE(svc.WaitProbed());
  EXPECT_EQ(probesOf(*svc.sim), 1);
}

// A controller that restarts comes back with input 16 in discrete mode:
// the probe after the link's own reconnection shows the bus down.
TEST(WebService, ReconnectionOnItsOwnProbesTheBusAgain) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  // The bus has to be up before the restart, or the wait below could be satisfied by the state
  // from before it.
  ASSERT_TRUE(svc.server->live().liveModel().bus().IsDali);
  svc.sim->Restart(50ms);
  // While it boots the controller drops each new connection, whose probe reads nothing.
  ASSERT_TRUE(WaitUntil([&] {
    auto bus = svc.server->live().liveModel().bus();
    // IsDali alone is not enough: a probe that read nothing leaves the mode unknown, so ModeKnown
    // tells a real answer of "not DALI" from no answer.
    return bus.ModeKnown && !bus.IsDali;
  }));
  auto bus = svc.server->live().liveModel().bus();
  EXPECT_EQ(bus.Mode, 0);
  EXPECT_FALSE(bus.ReadyKnown);
}

TEST(WebService, ProbeWithCountAndWithoutKeepsTheLastCount) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  // probeBus returns once the probe is done, so the model is read straight after it without
  // waiting.
  svc.server->core().probeBus(true);
  auto bus = svc.server->live().liveModel().bus();
  EXPECT_TRUE(bus.CountKnown);
  EXPECT_EQ(bus.Count, 8);  // the simulator's units 0..7
  EXPECT_TRUE(logHas(*svc.cli, "На шине DALI отвечает светильников: 8"));
  // With unit 7 gone a fresh count would give 7. Still seeing 8 shows that a probe without
  // counting leaves the earlier number alone.
  svc.sim->SetUnitPresent(7, false);
  svc.server->core().probeBus(false);
  EXPECT_EQ(svc.server->live().liveModel().bus().Count, 8);
  EXPECT_TRUE(svc.server->live().liveModel().bus().CountKnown);
}

TEST(WebService, DiscreteInputSixteenMeansNoBus) {
  Config c;
  c.busUp = false;
  Service svc(c);
  ASSERT_TRUE(svc.WaitProbed());
  auto bus = svc.server->live().liveModel().bus();
  EXPECT_TRUE(bus.ModeKnown);
  EXPECT_FALSE(bus.IsDali);
  EXPECT_FALSE(bus.ReadyKnown);
  // The probe's result can be visible in the model before this line reaches the log, hence the
  // wait.
  EXPECT_TRUE(WaitUntil([&] { return logHas(*svc.cli, "Вход 16 в режиме «дискретный вход» — шина DALI не поднята"); }));
}

TEST(WebService, StoredControllerWithoutAutoConnectStaysUnconnected) {
  Config c;
  c.autoConnect = false;
  Service svc(c);
  EXPECT_FALSE(svc.cli->Status().Enabled);
  EXPECT_EQ(svc.cli->Addr(), "");
  // Checked on the simulator's side too: not even a short-lived connection was made.
  EXPECT_EQ(svc.sim->Connections(), 0);
}

TEST(WebService, ProbeOfADeadLinkLeavesOnlyTheTimeAndTheCount) {
  Config c;
  c.connect = false;
  Service svc(c);
  // A count planted by hand. The probe below is asked to count but has no link, so it must keep 5
  // rather than replace it with 0.
  svc.server->live().liveModel().setBusCount(5);
  svc.server->core().probeBus(true);
  auto bus = svc.server->live().liveModel().bus();
  EXPECT_FALSE(bus.CheckedAt.empty());
  EXPECT_FALSE(bus.ModeKnown);
  EXPECT_TRUE(bus.Firmware.empty());
  EXPECT_EQ(bus.Count, 5);
  EXPECT_TRUE(bus.CountKnown);
}

TEST(WebService, LogAnswersTheNewestEntriesOldestFirst) {
  Config c;
  c.connect = false;
  Service svc(c);
  // More lines than the default answer of 300, so the limit shows. With no connection these are
  // the only entries, which is why asking for 2000 gives exactly 350.
  for (int i = 1; i <= 350; ++i) svc.cli->Info("строка " + std::to_string(i));
  auto http = svc.Http();
  struct Case {
    // A missing, zero, non-numeric or negative n falls back to 300.
    std::string query;
    std::size_t count;
  } cases[] = {{"", 300}, {"?n=0", 300}, {"?n=x", 300}, {"?n=-4", 300}, {"?n=5", 5}, {"?n=+2", 2}, {"?n=2000", 350}};
  for (const auto& ask : cases) {
    auto res = http.Get("/api/log" + ask.query);
    ASSERT_TRUE(res);
    auto entries = nlohmann::json::parse(res->body);
    ASSERT_EQ(entries.size(), ask.count) << ask.query;
    EXPECT_EQ(entries.back()["text"], "строка 350") << ask.query;
    EXPECT_LT(entries.front()["seq"], entries.back()["seq"]);
  }
  auto five = nlohmann::json::parse(http.Get("/api/log?n=5")->body);
  // The newest five of 350 are 346 to 350, and the oldest of them comes first.
  EXPECT_EQ(five[0]["text"], "строка 346");
  // A sign sent as a bare "+", as a browser's address bar sends it.
  auto unencoded = svc.Http();
  // In a query string a bare "+" decodes to a space, so the service sees " 2" here and must still
  // read it as 2.
  unencoded.set_url_encode(false);
  EXPECT_EQ(nlohmann::json::parse(unencoded.Get("/api/log?n=+2")->body).size(), 2u);
}

TEST(WebService, JobCancel) {
  Config c;
  c.connect = false;
  Service svc(c);
  auto http = svc.Http();
  auto none = http.Post("/api/job/cancel");
  EXPECT_EQ(none->status, 409);
  EXPECT_EQ(none->body, "{\"error\":\"нечего отменять\"}\n");

  // The test fills the slot itself and no worker runs behind it, so the job stays running until
  // finish is called below.
  auto job = svc.server->live().jobSlot().start("scan", "Чтение групп: светильники 1…64", 64);
  ASSERT_TRUE(job);
  // Cancelling a job that is already being cancelled gets the same answer as the first time.
  for (int i = 0; i < 2; ++i) {
    auto res = http.Post("/api/job/cancel");
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "{\"ok\":true}\n");
  }
  EXPECT_TRUE(job->cancel.stop_requested());
  EXPECT_TRUE(logHas(*svc.cli, "Операция отменена пользователем"));
  EXPECT_TRUE(svc.server->live().jobSlot().snapshot()->Running);  // the answer does not wait for the job

  svc.server->live().jobSlot().finish("Отменено на светильнике 3", "");
  // A finished job no longer counts as something to cancel, so the answer is 409 again, as before
  // any job.
  EXPECT_EQ(http.Post("/api/job/cancel")->status, 409);
}

}  // namespace
