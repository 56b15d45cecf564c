// Lamps a walk changes go back as they were found whatever happens: a
// controller off the network for longer than the link's back-off, one that
// comes back only after the walk gave up, a whole line of 64 lamps with the
// last address dark, and the model's record of what each lamp was
// commanded. After each the settings file keeps no found state.
#include <array>
#include <thread>

#include "web_job_fixture.h"

namespace {

using namespace std::chrono_literals;
using jobtest::kOkBody;
using jobtest::LogHas;
using jobtest::Post;
using jobtest::WaitJobEnded;
using testkit::WaitUntil;
using webtest::Config;
using webtest::Service;

const std::string kLinkLost = "соединение с контроллером потеряно";

struct Lamp {
  int level = 0;
  bool on = false;
  bool operator==(const Lamp&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Lamp& l) { return os << l.level << (l.on ? " on" : " off"); }

template <std::size_t N>
std::array<Lamp, N> lampsOf(const sim::Simulator& sim, const std::array<int, N>& units) {
  std::array<Lamp, N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = {sim.UnitLevel(units[i]), sim.UnitOn(units[i])};
  return out;
}

// Scattered addresses, lit and dark, some dark with a level kept.
constexpr std::array<int, 6> kUnits = {0, 3, 9, 17, 40, 62};
constexpr std::array<Lamp, 6> kFound = {{{200, true}, {254, false}, {90, true}, {0, false}, {30, true}, {128, false}}};

// The link's pauses and the walk's wait as they are for real, five times
// shorter: the retries after a drop come at 0.2, 0.4, 0.8, 1.6, 3.2, 6.2 s;
// the walk waits 6 s for a lost link, and the link tries every 0.4 s then.
Config slowLink() {
  Config c;
  c.options.walkBlink = 10ms;
  c.options.walkLinkWait = 6s;
  c.timing.firstRetry = 200ms;
  c.timing.maxRetry = 3s;
  c.timing.hurriedRetry = 400ms;
  return c;
}

void prepare(Service& svc) {
  ASSERT_TRUE(svc.WaitProbed());
  for (std::size_t i = 0; i < kUnits.size(); ++i) {
    svc.st->SetLampGroups(svc.sim->Addr(), kUnits[i], 0, true);
    svc.sim->SetUnitPresent(kUnits[i], true);
    svc.sim->SetUnitState(kUnits[i], static_cast<std::uint8_t>(kFound[i].level), kFound[i].on);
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

bool othersDark(const Service& svc) {
  for (std::size_t i = 1; i < kUnits.size(); ++i) {
    if (svc.sim->UnitOn(kUnits[i])) return false;
  }
  return true;
}

std::map<int, store::FoundLamp> savedFound(const Service& svc) {
  auto reopened = store::Store::Open(svc.st->Path());
  return reopened ? (*reopened)->FoundLamps(svc.sim->Addr()) : std::map<int, store::FoundLamp>{};
}

TEST(WebPutBack, ADropLongerThanTheBackOffStillPutsEveryLampBackWithinTheWalksWait) {
  Service svc(slowLink());
  prepare(svc);
  ASSERT_EQ(Post(svc, "/api/walk/names", R"({"dark_others":true})").body, kOkBody);
  ASSERT_TRUE(waitShown(svc, 0));
  ASSERT_TRUE(WaitUntil([&] { return othersDark(svc); }));
  // Kept in the file before the first lamp went dark.
  EXPECT_EQ(savedFound(svc).size(), 3u);
  ASSERT_TRUE(svc.sim->SetUnreachable(true));
  ASSERT_TRUE(WaitUntil(
      [&] { return LogHas(*svc.cli, "Обход: ждём связь с контроллером, чтобы вернуть светильники как были"); },
      jobtest::kJobDeadline));
  // The length of the drop is the scenario (20 s for real): the back-off
  // alone would try next only after the walk's wait is over.
  std::this_thread::sleep_for(4s);
  ASSERT_TRUE(svc.sim->SetUnreachable(false));
  auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the walk did not end";
  EXPECT_EQ(job->Error, kLinkLost);
  EXPECT_EQ(lampsOf(*svc.sim, kUnits), kFound);
  EXPECT_TRUE(savedFound(svc).empty());
}

TEST(WebPutBack, LampsLeftByAWalkThatGaveUpGoBackWithTheNextConnection) {
  Config c = slowLink();
  c.options.walkLinkWait = 100ms;
  Service svc(c);
  prepare(svc);
  ASSERT_EQ(Post(svc, "/api/walk/names", R"({"dark_others":true})").body, kOkBody);
  ASSERT_TRUE(waitShown(svc, 0));
  ASSERT_TRUE(WaitUntil([&] { return othersDark(svc); }));
  ASSERT_TRUE(svc.sim->SetUnreachable(true));
  auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the walk did not end";
  EXPECT_EQ(job->Error, kLinkLost + "; не вернули как были светильники 1, 10, 41 — проверьте их");
  // Still kept, for whenever the controller is back.
  EXPECT_EQ(savedFound(svc).size(), 3u);
  ASSERT_TRUE(svc.sim->SetUnreachable(false));
  ASSERT_TRUE(WaitUntil([&] { return lampsOf(*svc.sim, kUnits) == kFound; }, jobtest::kJobDeadline))
      << lampsOf(*svc.sim, kUnits)[0];
  ASSERT_TRUE(
      WaitUntil([&] { return LogHas(*svc.cli, "связь вернулась: возвращены как были светильники 1, 10, 41"); }));
  EXPECT_TRUE(WaitUntil([&] { return savedFound(svc).empty(); }));
}

// Every address of a full line, the last one dark with a level kept and
// unknown to the model (its read never asks the on state). Some lamps the
// installer switched off from the page: the model holds them off at level
// 0, as it was told, while the controller keeps their level.
TEST(WebPutBack, AWalkOverAFullLinePutsEveryLampBackTheLastOneAndTheCommandedRecordsToo) {
  Config c = slowLink();
  Service svc(c);
  ASSERT_TRUE(svc.WaitProbed());
  std::array<int, 64> all;
  std::array<Lamp, 64> found;
  for (int u = 0; u < 64; ++u) {
    all[u] = u;
    found[u] = u % 3 == 0 ? Lamp{static_cast<int>(20 + 3 * u), true} : Lamp{static_cast<int>(10 + u), false};
    svc.st->SetLampGroups(svc.sim->Addr(), u, 0, true);
    svc.sim->SetUnitPresent(u, true);
    svc.sim->SetUnitState(u, static_cast<std::uint8_t>(found[u].level), found[u].on);
  }
  found[63] = {200, false};
  svc.sim->SetUnitState(63, 200, false);
  for (int u : {1, 2, 4}) {
    ASSERT_EQ(Post(svc, "/api/unit/" + std::to_string(u) + "/power", R"({"on":false})").body, kOkBody);
  }
  auto commanded = [&] {
    return svc.server->live().liveModel().read([](const web::model::Data& d) {
      std::array<std::tuple<bool, bool, int>, 64> out;
      for (int u = 0; u < 64; ++u) out[u] = {d.units[u].StateKnown, d.units[u].On, d.units[u].Level};
      return out;
    });
  };
  const auto before = commanded();
  ASSERT_EQ(Post(svc, "/api/walk/names", R"({"dark_others":true})").body, kOkBody);
  for (int u = 0; u < 64; ++u) {
    ASSERT_TRUE(waitShown(svc, u));
    ASSERT_EQ(Post(svc, "/api/walk/answer", nlohmann::json{{"unit", u}, {"action", "skip"}}.dump()).body, kOkBody);
  }
  auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the walk did not end";
  EXPECT_EQ(job->Error, "");
  EXPECT_EQ(job->Message, "Названо: 0, пропущено: 64");
  const auto after = lampsOf(*svc.sim, all);
  for (int u = 0; u < 64; ++u) EXPECT_EQ(after[u], found[u]) << "unit " << u + 1;
  const auto now = commanded();
  for (int u = 0; u < 64; ++u) {
    if (std::get<0>(before[u])) {
      EXPECT_EQ(now[u], before[u]) << "unit " << u + 1;
    }
  }
  EXPECT_TRUE(savedFound(svc).empty());
}

}  // namespace
