// The as-built baseline and the drift watch over HTTP against the
// simulator: a matrix the units all took becomes the baseline, a replaced
// driver (other groups) and a missing one (silent) are found by the idle
// bus's pass, and one unit is written back to the baseline, verified.
#include "web_job_fixture.h"

namespace {

using namespace std::chrono_literals;
using jobtest::ErrorBody;
using jobtest::kOkBody;
using jobtest::LogHas;
using jobtest::Post;
using jobtest::SavedLamps;
using jobtest::WaitJobEnded;
using testkit::WaitUntil;
using webtest::Service;

webtest::Config watching() {
  webtest::Config c;
  c.options.verifyDebounce = 20ms;
  c.options.driftEvery = 50ms;
  return c;
}

nlohmann::json stateOf(const Service& svc) { return nlohmann::json::parse(svc.Http().Get("/api/state")->body); }

// The units of a baseline, with their masks.
std::map<int, int> baselineOf(const std::map<int, store::Lamp>& lamps) {
  std::map<int, int> out;
  for (const auto& [i, lamp] : lamps) {
    if (lamp.InBaseline) out[i] = lamp.BaselineGroups;
  }
  return out;
}

// As the service holds it: a job's results are in before its slot is free,
// and saved just after.
std::map<int, int> baseline(const Service& svc) { return baselineOf(svc.st->Lamps(svc.sim->Addr())); }

std::map<int, std::string> drifts(const nlohmann::json& state) {
  std::map<int, std::string> out;
  for (const auto& u : state["units"]) {
    if (u.contains("drift")) out[u["index"]] = u["drift"];
  }
  return out;
}

// Runs a job through its route and returns its final record.
web::JobState runJob(Service& svc, const std::string& path, const std::string& body = "") {
  EXPECT_EQ(Post(svc, path, body).body, kOkBody) << path;
  auto job = WaitJobEnded(svc);
  EXPECT_TRUE(job) << path << ": the job did not end";
  return job.value_or(web::JobState{});
}

// Units 1..8 read, then groups 1 and 2 written: the first matrix the units all took.
void commission(Service& svc) {
  runJob(svc, "/api/scan", R"({"from":0,"to":7})");
  auto apply = runJob(svc, "/api/apply", R"({"changes":[
      {"unit":0,"group":0,"member":true},
      {"unit":1,"group":1,"member":true},
      {"unit":2,"group":1,"member":true}]})");
  EXPECT_EQ(apply.Failed, 0);
}

TEST(WebDrift, AReplacedAndAMissingDriverAreFoundAndOneIsWrittenBack) {
  Service svc(watching());
  ASSERT_TRUE(svc.WaitProbed());
  commission(svc);
  const std::map<int, int> commissioned{{0, 0x1}, {1, 0x2}, {2, 0x2}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}};
  EXPECT_EQ(baseline(svc), commissioned);
  EXPECT_TRUE(WaitUntil([&] { return baselineOf(SavedLamps(svc)) == commissioned; })) << "the baseline is saved";
  EXPECT_FALSE(stateOf(svc)["baseline_at"].get<std::string>().empty());

  svc.sim->SetUnitGroups(1, 0);       // a new driver in its place knows no groups
  svc.sim->SetUnitPresent(2, false);  // and this one is gone
  nlohmann::json state;
  ASSERT_TRUE(WaitUntil(
      [&] {
        state = stateOf(svc);
        return drifts(state).size() == 2 && state.contains("drift") && state["drift"]["drifted"] == 2;
      },
      jobtest::kJobDeadline))
      << state.dump();
  EXPECT_EQ(drifts(state), (std::map<int, std::string>{{1, "groups"}, {2, "silent"}}));
  EXPECT_EQ(state["drift"]["checked"], 8);
  EXPECT_EQ(state["units"][1]["baseline_groups"], 0x2);
  EXPECT_TRUE(LogHas(*svc.cli, "Сверка со схемой сдачи: отличаются светильников: 2 из 8"));

  auto restored = runJob(svc, "/api/unit/1/restore");
  EXPECT_EQ(restored.Error, "");
  EXPECT_EQ(restored.Ok, 1) << "only the group that differs is written";
  EXPECT_EQ(restored.Failed, 0);
  EXPECT_EQ(svc.sim->UnitGroups(1), 0x2);
  ASSERT_TRUE(WaitUntil([&] { return drifts(stateOf(svc)) == std::map<int, std::string>{{2, "silent"}}; }));

  auto silent = runJob(svc, "/api/unit/2/restore");
  EXPECT_EQ(silent.Error, "светильник 3 не отвечает");
  EXPECT_EQ(Post(svc, "/api/unit/20/restore").body, ErrorBody("светильника 21 нет в схеме сдачи"));
}

TEST(WebDrift, OnlyAMatrixTheUnitsAllTookMovesTheBaselineAndTheBusCanBeTakenAsBuilt) {
  Service svc(jobtest::Quiet());
  ASSERT_TRUE(svc.WaitProbed());
  EXPECT_EQ(Post(svc, "/api/baseline").body,
            ErrorBody("группы ни одного светильника не прочитаны — запоминать нечего"));
  commission(svc);

  // Unit 4 never takes its change: unit 1's change, taken, stays out of the baseline too.
  svc.sim->IgnoreGroupWrites(3, 3);
  auto partial = runJob(svc, "/api/apply", R"({"changes":[
      {"unit":0,"group":5,"member":true},
      {"unit":3,"group":5,"member":true}]})");
  EXPECT_EQ(partial.Failed, 1);
  EXPECT_EQ(baseline(svc).at(0), 0x1);
  EXPECT_EQ(drifts(stateOf(svc)), (std::map<int, std::string>{{0, "groups"}}));

  // A single write the unit took moves that unit's baseline.
  EXPECT_EQ(Post(svc, "/api/unit/0/group", R"({"group":5,"member":false})").status, 200);
  EXPECT_EQ(baseline(svc).at(0), 0x1);
  EXPECT_EQ(Post(svc, "/api/unit/5/group", R"({"group":7,"member":true})").status, 200);
  EXPECT_EQ(baseline(svc).at(5), 0x80);

  // Taking the bus as built replaces the whole baseline.
  svc.sim->SetUnitGroups(6, 0x4000);
  runJob(svc, "/api/scan", R"({"from":6,"to":6})");
  EXPECT_EQ(drifts(stateOf(svc)), (std::map<int, std::string>{{6, "groups"}}));
  EXPECT_EQ(Post(svc, "/api/baseline").body, "{\"ok\":true,\"units\":8}\n");
  EXPECT_EQ(baseline(svc).at(6), 0x4000);
  EXPECT_TRUE(drifts(stateOf(svc)).empty());
}

TEST(WebDrift, NoControllerNoBaseline) {
  Service svc(webtest::Offline());
  EXPECT_EQ(Post(svc, "/api/baseline").body, ErrorBody("контроллер не выбран"));
}

}  // namespace
