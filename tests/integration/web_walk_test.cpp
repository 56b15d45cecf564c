// The naming walk over HTTP against the simulator: names saved as they are
// answered, a skip, a lamp not seen, a cancel in the middle and a link lost
// mid-walk, with every lamp left as it was found.
#include <array>

#include "web_job_fixture.h"

namespace {

using namespace std::chrono_literals;
using jobtest::ErrorBody;
using jobtest::kOkBody;
using jobtest::LogHas;
using jobtest::Post;
using jobtest::WaitJobEnded;
using testkit::WaitUntil;
using webtest::Config;
using webtest::Service;

const std::string kLinkLost = "соединение с контроллером потеряно";

constexpr int kWalkUnits = 8;

// A lamp as the simulator holds it.
struct Lamp {
  int level = 0;
  bool on = false;
  bool operator==(const Lamp&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Lamp& l) { return os << l.level << (l.on ? " on" : " off"); }

// Lit and dark lamps, some dark with a level kept for the next switch-on.
constexpr std::array<Lamp, kWalkUnits> kFound = {
    {{254, false}, {100, true}, {0, false}, {200, true}, {50, false}, {254, true}, {10, true}, {128, false}}};

std::array<Lamp, kWalkUnits> lampsOf(const sim::Simulator& sim) {
  std::array<Lamp, kWalkUnits> out;
  for (int u = 0; u < kWalkUnits; ++u) out[u] = {sim.UnitLevel(u), sim.UnitOn(u)};
  return out;
}

Config walkConfig(std::chrono::milliseconds linkWait) {
  Config c;
  c.options.walkBlink = 10ms;
  c.options.walkLinkWait = linkWait;
  return c;
}

// Units 1..8 answered a scan earlier, and their lamps are as kFound says.
void prepare(Service& svc) {
  ASSERT_TRUE(svc.WaitProbed());
  for (int u = 0; u < kWalkUnits; ++u) {
    svc.st->SetLampGroups(svc.sim->Addr(), u, 0, true);
    svc.sim->SetUnitState(u, static_cast<std::uint8_t>(kFound[u].level), kFound[u].on);
  }
}

bool waitShown(Service& svc, int unit) {
  return WaitUntil(
      [&] {
        auto job = svc.server->live().jobSlot().snapshot();
        return job && job->Unit == unit;
      },
      jobtest::kJobDeadline);
}

jobtest::Answer answer(Service& svc, int unit, const std::string& action, const std::string& name = "") {
  return Post(svc, "/api/walk/answer", nlohmann::json{{"unit", unit}, {"action", action}, {"name", name}}.dump());
}

nlohmann::json stateJob(Service& svc) {
  auto res = svc.Http().Get("/api/state");
  return res ? nlohmann::json::parse(res->body)["job"] : nlohmann::json();
}

TEST(WebWalk, NamesSkipNotSeenAndCancelLeaveEveryLampAsFound) {
  Service svc(walkConfig(30s));
  prepare(svc);
  // The model knows this lamp already; the others are read from the controller.
  ASSERT_EQ(Post(svc, "/api/unit/5/level", R"({"level":254})").body, kOkBody);
  // A read-back of a dark lamp leaves the model at level 0; the controller keeps 254 for it.
  svc.server->live().liveModel().setUnitLevel(0, 0);
  EXPECT_EQ(answer(svc, 0, "skip").body, ErrorBody("обход сейчас не ждёт ответа по светильнику 1"));

  ASSERT_EQ(Post(svc, "/api/walk/names", R"({"dark_others":true})").body, kOkBody);
  ASSERT_TRUE(waitShown(svc, 0));
  EXPECT_EQ(stateJob(svc)["unit"], 0);
  EXPECT_EQ(stateJob(svc)["kind"], "walk");
  // Every other lamp that gave light is dark while the walk runs.
  for (int u : {1, 3, 5, 6}) EXPECT_FALSE(svc.sim->UnitOn(u)) << "unit " << u + 1;
  // Unit 1 was off: it blinks at full level.
  ASSERT_TRUE(WaitUntil([&] { return svc.sim->UnitOn(0) && svc.sim->UnitLevel(0) == 254; }));
  ASSERT_TRUE(WaitUntil([&] { return !svc.sim->UnitOn(0); }));

  auto named = answer(svc, 0, "name", "Коридор");
  EXPECT_EQ(named.body, kOkBody);
  // Saved as it was answered, not at the walk's end.
  EXPECT_EQ(jobtest::SavedLamps(svc)[0].Name, "Коридор");
  EXPECT_EQ(answer(svc, 0, "name", "ещё раз").status, 409);

  ASSERT_TRUE(waitShown(svc, 1));
  // A lit lamp blinks between its own level and off.
  ASSERT_TRUE(WaitUntil([&] { return !svc.sim->UnitOn(1); }));
  ASSERT_TRUE(WaitUntil([&] { return svc.sim->UnitOn(1) && svc.sim->UnitLevel(1) == 100; }));
  EXPECT_EQ(answer(svc, 1, "skip").body, kOkBody);
  ASSERT_TRUE(waitShown(svc, 2));
  EXPECT_EQ(answer(svc, 2, "hidden").body, kOkBody);
  ASSERT_TRUE(waitShown(svc, 3));
  EXPECT_EQ(answer(svc, 3, "name", "  Кухня  ").body, kOkBody);
  ASSERT_TRUE(waitShown(svc, 4));
  EXPECT_EQ(answer(svc, 5, "skip").body, ErrorBody("обход сейчас не ждёт ответа по светильнику 6"));
  auto bad = answer(svc, 4, "later");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, ErrorBody("неизвестный ответ обхода: \"later\""));
  EXPECT_EQ(Post(svc, "/api/walk/names", "{}").status, 409);  // the slot is taken

  EXPECT_EQ(Post(svc, "/api/job/cancel").body, kOkBody);
  auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the walk did not end";
  EXPECT_EQ(*job, (web::JobState{.ID = job->ID,
                                 .Kind = "walk",
                                 .Title = "Обход и имена, светильников: 8",
                                 .Total = 8,
                                 .Done = 4,
                                 .Running = false,
                                 .Message = "Обход отменён. Названо: 2, пропущено: 1, не видно: светильник 3",
                                 .Error = "",
                                 .Ok = 2,
                                 .Failed = 1,
                                 .Unstable = 0,
                                 .Retried = 0,
                                 .BusMs = 0}));  // waiting on the installer is no bus time
  EXPECT_FALSE(stateJob(svc).contains("unit"));
  EXPECT_EQ(lampsOf(*svc.sim), kFound);
  EXPECT_TRUE(LogHas(*svc.cli, "Светильник 3: при обходе не виден"));
  auto saved = jobtest::SavedLamps(svc);
  EXPECT_EQ(saved[0].Name, "Коридор");
  EXPECT_EQ(saved[3].Name, "Кухня");
  EXPECT_EQ(saved[1].Name, "");
  EXPECT_EQ(svc.st->Lamps(svc.sim->Addr())[3].Name, "Кухня");
  EXPECT_EQ(answer(svc, 4, "skip").status, 409);
}

TEST(WebWalk, LampsGoBackOnceALostLinkReturns) {
  Service svc(walkConfig(60s));
  prepare(svc);
  ASSERT_EQ(Post(svc, "/api/walk/names", R"({"dark_others":true})").body, kOkBody);
  ASSERT_TRUE(waitShown(svc, 0));
  EXPECT_EQ(answer(svc, 0, "skip").body, kOkBody);
  ASSERT_TRUE(waitShown(svc, 1));
  svc.sim->Restart(1h);  // the controller is gone until the test lets it boot
  ASSERT_TRUE(WaitUntil(
      [&] { return LogHas(*svc.cli, "Обход: ждём связь с контроллером, чтобы вернуть светильники как были"); },
      jobtest::kJobDeadline));
  svc.sim->Restart(0ms);
  auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the walk did not end";
  EXPECT_EQ(job->Error, kLinkLost);
  EXPECT_EQ(lampsOf(*svc.sim), kFound);
}

TEST(WebWalk, LampsNotPutBackAreNamedWhenTheLinkStaysDown) {
  Service svc(walkConfig(200ms));
  prepare(svc);
  ASSERT_EQ(Post(svc, "/api/walk/names", R"({"dark_others":true})").body, kOkBody);
  ASSERT_TRUE(waitShown(svc, 0));
  svc.sim->Restart(1h);
  auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the walk did not end";
  const std::string left = "не вернули как были светильники 1, 2, 4, 6, 7 — проверьте их";
  EXPECT_EQ(job->Error, kLinkLost + "; " + left);
  auto entries = svc.cli->Log(0);
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                          [&](const sqi::LogEntry& e) { return e.Kind == "error" && e.Text == "Обход: " + left; }));
}

TEST(WebWalk, NoUnitsThatAnsweredNoWalk) {
  Service svc;
  ASSERT_TRUE(svc.WaitProbed());
  auto res = Post(svc, "/api/walk/names", "{}");
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(res.body,
            ErrorBody("на шине не нашлось ни одного светильника — пересчитайте светильники в шапке страницы"));
  EXPECT_FALSE(svc.server->live().jobSlot().snapshot());
}

}  // namespace
