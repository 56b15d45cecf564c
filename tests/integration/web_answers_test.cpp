// Answers racing each other at the naming walk's prompt, over HTTP against
// the simulator: two names for the blinking lamp at once, and a name against
// a cancel. Exactly the answer taken is stored (in memory and in the
// settings file); one refused with 409 leaves the lamp's name as it was.
#include <fmt/format.h>

#include "web_job_fixture.h"

namespace {

using namespace std::chrono_literals;
using jobtest::kOkBody;
using jobtest::Post;
using jobtest::WaitJobEnded;
using testkit::WaitUntil;
using webtest::Config;
using webtest::Service;

constexpr int kUnits = 4;

Config answersConfig() {
  Config c;
  c.options.walkBlink = 10ms;
  c.options.walkLinkWait = 5s;
  return c;
}

void prepare(Service& svc) {
  ASSERT_TRUE(svc.WaitProbed());
  for (int u = 0; u < kUnits; ++u) svc.st->SetLampGroups(svc.sim->Addr(), u, 0, true);
}

jobtest::Answer name(Service& svc, int unit, const std::string& text) {
  return Post(svc, "/api/walk/answer", nlohmann::json{{"unit", unit}, {"action", "name"}, {"name", text}}.dump());
}

std::string storedName(Service& svc, int unit) {
  auto lamps = svc.st->Lamps(svc.sim->Addr());
  return lamps.contains(unit) ? lamps.at(unit).Name : "";
}

TEST(WebAnswers, OfTwoNamesAtOnceOnlyTheOneTakenIsStored) {
  Service svc(answersConfig());
  prepare(svc);
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(Post(svc, "/api/walk/names", "{}").body, kOkBody);
    for (int u = 0; u < kUnits; ++u) {
      ASSERT_TRUE(jobtest::WaitPromptShown(svc, u)) << round << "/" << u;
      const std::string a = fmt::format("А-{}-{}", round, u);
      const std::string b = fmt::format("Б-{}-{}", round, u);
      auto [ra, rb] = jobtest::Together([&] { return name(svc, u, a); }, [&] { return name(svc, u, b); });
      ASSERT_EQ((ra.status == 200) + (rb.status == 200), 1) << ra.body << rb.body;
      EXPECT_EQ(ra.status == 200 ? rb.status : ra.status, 409);
      const std::string taken = ra.status == 200 ? a : b;
      EXPECT_EQ(storedName(svc, u), taken) << round << "/" << u;
      EXPECT_EQ(jobtest::SavedLamps(svc)[u].Name, taken) << round << "/" << u;
    }
    auto job = WaitJobEnded(svc);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->Message, "Названо: 4, пропущено: 0") << round;
  }
}

TEST(WebAnswers, ANameRacingACancelIsStoredOnlyWhenTaken) {
  Service svc(answersConfig());
  prepare(svc);
  int taken = 0;
  for (int round = 0; round < 20; ++round) {
    const std::string before = storedName(svc, 0);
    ASSERT_EQ(Post(svc, "/api/walk/names", "{}").body, kOkBody);
    ASSERT_TRUE(jobtest::WaitPromptShown(svc, 0)) << round;
    const std::string typed = fmt::format("Коридор {}", round);
    auto [answered, cancelled] =
        jobtest::Together([&] { return name(svc, 0, typed); }, [&] { return Post(svc, "/api/job/cancel"); });
    EXPECT_EQ(cancelled.body, kOkBody);
    auto job = WaitJobEnded(svc);
    ASSERT_TRUE(job) << round;
    ASSERT_TRUE(answered.status == 200 || answered.status == 409) << answered.body;
    const std::string want = answered.status == 200 ? typed : before;
    taken += answered.status == 200;
    EXPECT_EQ(storedName(svc, 0), want) << round;
    EXPECT_EQ(jobtest::SavedLamps(svc)[0].Name, want) << round;
    // A name taken counts in the walk's tally; a refused one nowhere.
    EXPECT_EQ(job->Message, fmt::format("Обход отменён. Названо: {}, пропущено: 0", answered.status == 200 ? 1 : 0))
        << round;
  }
  RecordProperty("names_taken", taken);
}

}  // namespace
