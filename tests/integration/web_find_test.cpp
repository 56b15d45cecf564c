// The lamp finder over HTTP against the simulator: a person under one lamp
// answers from what that lamp shows in the simulator, each lamp is found
// and named, a slip is caught, and every lamp is as found once the finder
// ends, is cancelled or loses the link.
#include <array>
#include <set>

#include "web_job_fixture.h"

namespace {

using namespace std::chrono_literals;
using jobtest::ErrorBody;
using jobtest::kOkBody;
using jobtest::Post;
using jobtest::WaitJobEnded;
using testkit::WaitUntil;
using webtest::Config;
using webtest::Service;

const std::string kLinkLost = "соединение с контроллером потеряно";

// Addresses with gaps, and lamps lit, dark, dim and dark with a level kept.
const std::vector<int> kUnits = {3, 7, 12, 20, 21, 33, 40, 63};

struct Lamp {
  int level = 0;
  bool on = false;
  bool operator==(const Lamp&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Lamp& l) { return os << l.level << (l.on ? " on" : " off"); }

const std::array<Lamp, 8> kFound = {
    {{254, false}, {100, true}, {0, false}, {200, true}, {50, false}, {254, true}, {10, true}, {128, false}}};

std::map<int, Lamp> lampsOf(const sim::Simulator& sim) {
  std::map<int, Lamp> out;
  for (int u : kUnits) out[u] = {sim.UnitLevel(u), sim.UnitOn(u)};
  return out;
}

std::map<int, Lamp> asFound() {
  std::map<int, Lamp> out;
  for (std::size_t i = 0; i < kUnits.size(); ++i) out[kUnits[i]] = kFound[i];
  return out;
}

Config findConfig(std::chrono::milliseconds linkWait = 30s) {
  Config c;
  c.present = kUnits;
  c.options.walkBlink = 10ms;
  c.options.walkLinkWait = linkWait;
  return c;
}

void prepare(Service& svc) {
  ASSERT_TRUE(svc.WaitProbed());
  for (std::size_t i = 0; i < kUnits.size(); ++i) {
    svc.st->SetLampGroups(svc.sim->Addr(), kUnits[i], 0, true);
    svc.sim->SetUnitState(kUnits[i], static_cast<std::uint8_t>(kFound[i].level), kFound[i].on);
  }
}

// A person under one lamp: each prompt is answered from what that lamp
// shows in the simulator; the answers numbered in slips come out wrong.
class person {
 public:
  person(Service& svc, std::set<int> slips = {}) : svc_(svc), slips_(std::move(slips)) {}

  // The next prompt of the running finder; none when it ended first.
  std::optional<web::JobState> prompt() {
    std::optional<web::JobState> seen;
    WaitUntil(
        [&] {
          auto job = svc_.server->live().jobSlot().snapshot();
          if (!job || !job->Running) return true;
          if (job->Ask.empty() || !job->Item || *job->Item <= last_ || (job->Ask != "lit" && !job->Unit)) return false;
          seen = job;
          return true;
        },
        jobtest::kJobDeadline);
    if (seen) last_ = *seen->Item;
    return seen;
  }

  // Stands under the lamp until it is named; the answers it took.
  int find(int under, const std::string& name) {
    const int before = answers_;
    for (;;) {
      auto job = prompt();
      if (!job) {
        ADD_FAILURE() << "the finder ended before lamp " << under << " was named";
        return -1;
      }
      if (job->Ask == "name") {
        const bool mine = blinking(under);
        EXPECT_EQ(answer(*job, mine ? "name" : "no", name).body, kOkBody);
        if (mine) return answers_ - before;
        continue;
      }
      const bool slip = slips_.contains(answers_++);
      const bool yes = (job->Ask == "lit" ? svc_.sim->UnitOn(under) : blinking(under)) != slip;
      const char* word = job->Ask == "lit" ? (yes ? "lit" : "dark") : (yes ? "yes" : "no");
      EXPECT_EQ(answer(*job, word).body, kOkBody);
    }
  }

  jobtest::Answer answer(const web::JobState& job, const std::string& action, const std::string& name = "") {
    return Post(svc_, "/api/find/answer",
                nlohmann::json{{"item", *job.Item}, {"action", action}, {"name", name}}.dump());
  }

 private:
  // Whether the lamp changes while the person looks at it.
  bool blinking(int unit) {
    const bool first = svc_.sim->UnitOn(unit);
    return WaitUntil([&] { return svc_.sim->UnitOn(unit) != first; }, 300ms);
  }

  Service& svc_;
  std::set<int> slips_;
  int last_ = 0;
  int answers_ = 0;
};

TEST(WebFind, FindsAndNamesEveryLampAndLeavesThemAsFound) {
  Service svc(findConfig());
  prepare(svc);
  ASSERT_EQ(Post(svc, "/api/find", R"({"checks":1})").body, kOkBody);
  person p(svc);
  const std::vector<int> order = {33, 3, 63, 12, 40, 7, 21, 20};
  std::vector<int> answers;
  for (int under : order) answers.push_back(p.find(under, "Место " + std::to_string(under)));
  auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the finder did not end";
  EXPECT_EQ(job->Kind, "find");
  EXPECT_EQ(job->Error, "");
  EXPECT_EQ(job->Done, 8);
  EXPECT_TRUE(job->Message.starts_with("Найдено: 8, названо: 8")) << job->Message;
  // Eight candidates: three halvings, "Да" and the check; the last one alone needs none.
  EXPECT_LE(answers.front(), 5);
  EXPECT_EQ(answers.back(), 0);
  auto saved = jobtest::SavedLamps(svc);
  for (int under : order) EXPECT_EQ(saved[under].Name, "Место " + std::to_string(under));
  EXPECT_EQ(lampsOf(*svc.sim), asFound());
  EXPECT_TRUE(svc.st->FoundLamps(svc.sim->Addr()).empty());
}

TEST(WebFind, ASlipIsCaughtAndTheRightLampNamed) {
  Service svc(findConfig());
  prepare(svc);
  ASSERT_EQ(Post(svc, "/api/find", R"({"checks":0})").body, kOkBody);
  // The first answer comes out wrong: the search ends on another lamp, and
  // "Нет" to its blink sends it back to the lamp it had passed over.
  person p(svc, {0});
  EXPECT_GT(p.find(21, "Склад"), 4);
  EXPECT_EQ(jobtest::SavedLamps(svc)[21].Name, "Склад");
  EXPECT_EQ(Post(svc, "/api/job/cancel").body, kOkBody);
  auto job = WaitJobEnded(svc);
  ASSERT_TRUE(job) << "the finder did not end";
  EXPECT_TRUE(job->Message.starts_with("Поиск завершён. Найдено: 1, названо: 1")) << job->Message;
  EXPECT_EQ(lampsOf(*svc.sim), asFound());
}

TEST(WebFind, AnswersThatDoNotFitThePromptAreRefused) {
  Service svc(findConfig());
  prepare(svc);
  ASSERT_EQ(Post(svc, "/api/find", R"({"checks":5})").status, 400);
  ASSERT_EQ(Post(svc, "/api/find", "{}").body, kOkBody);
  person p(svc);
  auto job = p.prompt();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->Ask, "lit");
  EXPECT_EQ(p.answer(*job, "yes").body, ErrorBody("поиск сейчас не ждёт такого ответа"));
  EXPECT_EQ(p.answer(*job, "name", "Зал").body, ErrorBody("поиск сейчас не ждёт такого ответа"));
  auto stale = *job;
  stale.Item = *job->Item + 7;
  EXPECT_EQ(p.answer(stale, "lit").body, ErrorBody("поиск сейчас не ждёт этого ответа"));
  EXPECT_EQ(p.answer(*job, "maybe").status, 400);
  EXPECT_EQ(p.answer(*job, "dark").body, kOkBody);
  // Taken once: the same answer again is late.
  EXPECT_EQ(p.answer(*job, "dark").status, 409);
  EXPECT_EQ(Post(svc, "/api/job/cancel").body, kOkBody);
  ASSERT_TRUE(WaitJobEnded(svc));
  EXPECT_EQ(lampsOf(*svc.sim), asFound());
  EXPECT_TRUE(jobtest::SavedLamps(svc)[3].Name.empty());
}

TEST(WebFind, LampsGoBackOnceALostLinkReturns) {
  Service svc(findConfig(60s));
  prepare(svc);
  ASSERT_EQ(Post(svc, "/api/find", "{}").body, kOkBody);
  person p(svc);
  auto job = p.prompt();
  ASSERT_TRUE(job);
  // The lamps show the first question: some of them are not as found.
  EXPECT_NE(lampsOf(*svc.sim), asFound());
  EXPECT_FALSE(svc.st->FoundLamps(svc.sim->Addr()).empty());
  svc.sim->Restart(1h);
  EXPECT_EQ(p.answer(*job, "lit").body, kOkBody);
  ASSERT_TRUE(WaitUntil(
      [&] { return jobtest::LogHas(*svc.cli, "Поиск: ждём связь с контроллером, чтобы вернуть светильники как были"); },
      jobtest::kJobDeadline));
  svc.sim->Restart(0ms);
  auto ended = WaitJobEnded(svc);
  ASSERT_TRUE(ended) << "the finder did not end";
  EXPECT_EQ(ended->Error, kLinkLost);
  EXPECT_EQ(lampsOf(*svc.sim), asFound());
}

TEST(WebFind, AllKeepsTheFoundLampsCandidates) {
  Service svc(findConfig());
  prepare(svc);
  ASSERT_EQ(Post(svc, "/api/find", R"({"all":true,"checks":0})").body, kOkBody);
  person p(svc);
  EXPECT_GT(p.find(40, "Лестница"), 0);
  // The same lamp again: still a candidate, and its new name replaces the first.
  EXPECT_GT(p.find(40, "Лестница, 2 этаж"), 0);
  EXPECT_EQ(jobtest::SavedLamps(svc)[40].Name, "Лестница, 2 этаж");
  EXPECT_EQ(Post(svc, "/api/job/cancel").body, kOkBody);
  ASSERT_TRUE(WaitJobEnded(svc));
  EXPECT_EQ(lampsOf(*svc.sim), asFound());
}

}  // namespace
