// The plan over HTTP against the simulator: a sheet read for a preview that
// keeps nothing, the plan kept, its lamps placed on units (which take their
// planned names at once), applied (groups written only where a unit differs,
// switches bound and read back), and the plan against the bus in the state
// document; then a re-addressing and remap bring every placement back.
#include <fmt/format.h>

#include <set>

#include "web_job_fixture.h"

namespace {

using jobtest::ErrorBody;
using jobtest::kOkBody;
using jobtest::Post;
using jobtest::WaitJobEnded;
using testkit::WaitUntil;
using webtest::Config;
using webtest::Service;

// The units sit at addresses a plan cannot guess: 3, 9, 17, 40.
Config planConfig() {
  Config c = jobtest::Quiet();
  // The code and the API count addresses from 0, while the texts shown to people count from 1:
  // unit 9 appears as "адрес 10".
  c.present = {3, 9, 17, 40};
  c.options.walkBlink = std::chrono::milliseconds(10);
  c.options.walkLinkWait = std::chrono::seconds(5);
  return c;
}

const std::string kSheet =
    "\xEF\xBB\xBF"
    "Помещение;Светильник;Группы;Примечание\r\n"
    "Кабинет 3;Кабинет 3 — 1;1, 3;A1\r\n"
    "Кабинет 3;Кабинет 3 — 2;3;\r\n"
    "Коридор;Коридор — 1;2;\r\n"
    "Коридор;Коридор — 2;2;\r\n"
    "Коридор;Коридор — 3;17;\r\n"
    "\r\n"
    "Вход;Выключатель;Цель\r\n"
    "1;У двери;группа 3\r\n"
    "2;Ёлка;Коридор — 1\r\n";

// Without an answer this gives a null document. Indexing it yields null again, so a polling
// condition just compares unequal and tries once more.
nlohmann::json state(const Service& svc) {
  auto res = svc.Http().Get("/api/state");
  return res ? nlohmann::json::parse(res->body) : nlohmann::json();
}

// Without move, a lamp that is already placed is refused. With it, the lamp leaves its old unit
// for the new one.
jobtest::Answer place(const Service& svc, const std::string& lamp, int unit, bool move = false) {
  return Post(svc, "/api/plan/place", nlohmann::json{{"lamp", lamp}, {"unit", unit}, {"move", move}}.dump());
}

// Imports the sheet, keeps what it read; the preview's answer.
nlohmann::json importAndKeep(const Service& svc) {
  auto res = svc.Http().Post("/api/plan/import?format=csv", kSheet, "text/csv");
  EXPECT_TRUE(res);
  // ASSERT cannot be used in a function that returns a value, so a missing answer is recorded
  // above and leaves here before it is dereferenced.
  if (!res) return {};
  EXPECT_EQ(res->status, 200) << res->body;
  auto preview = nlohmann::json::parse(res->body);
  // The store is looked at between the import and the post that keeps the plan. After that post
  // the check could no longer tell which of the two had written it.
  EXPECT_TRUE(svc.st->Plan(svc.sim->Addr()).Empty()) << "a preview keeps nothing";
  // The preview's plan is posted back as it came, so what the import gives must be just what this
  // route takes.
  EXPECT_EQ(Post(svc, "/api/plan", preview["plan"].dump()).body, kOkBody);
  return preview;
}

// The group writes the simulator received for unit.
int groupWritesTo(const Service& svc, int unit) {
  int n = 0;
  // Additions and removals both count, over the frames received since the simulator was last
  // cleared. The first payload byte is the unit, and an empty payload is skipped before it is
  // read.
  for (const auto& f : jobtest::Frames(*svc.sim, {sqi::kCmdAddToGroup, sqi::kCmdRemoveFromGroup})) {
    n += !f.payload.empty() && f.payload[0] == unit ? 1 : 0;
  }
  return n;
}

TEST(WebPlan, ImportedPlacedAndAppliedThePlanMatchesTheBus) {
  Service svc(planConfig());
  ASSERT_TRUE(svc.WaitProbed());
  const std::string key = svc.sim->Addr();
  auto preview = importAndKeep(svc);
  // Five lamp rows and two switch rows are reported. Headers and the blank line are not.
  ASSERT_EQ(preview["lines"].size(), 7u);
  EXPECT_EQ(preview["lines"][4],
            (nlohmann::json{{"line", 6}, {"ok", false}, {"text", "строка 6: группа 17 вне 1…16"}}));
  EXPECT_EQ(preview["plan"]["lamps"].size(), 4u);
  const auto plan = svc.st->Plan(key);
  ASSERT_EQ(plan.Lamps.size(), 4u);
  EXPECT_EQ(state(svc)["plan"]["lamps"][0]["name"], "Кабинет 3 — 1");

  // Unit 3 already holds what the plan wants for the lamp placed on it.
  svc.sim->SetUnitGroups(3, 0b010);
  // The ids follow the rows that were accepted: l1 and l2 are the two lamps of the room, l3 and l4
  // the first two of the corridor.
  EXPECT_EQ(place(svc, "l1", 9).body, kOkBody);
  EXPECT_EQ(svc.st->Lamps(key).at(9).Name, "Кабинет 3 — 1");
  EXPECT_EQ(svc.st->Lamps(key).at(9).Note, "A1");
  // The two refusals differ: here the lamp already has a unit, in the next the unit already has a
  // lamp. Both messages name address 10, which is unit 9.
  EXPECT_EQ(place(svc, "l1", 17).body, ErrorBody("светильник \"Кабинет 3 — 1\" уже размещён на адресе 10"));
  EXPECT_EQ(place(svc, "l2", 9).body, ErrorBody("на адресе 10 уже светильник плана \"Кабинет 3 — 1\""));
  EXPECT_EQ(place(svc, "l2", 64).status, 400);
  EXPECT_EQ(place(svc, "l2", 40).body, kOkBody);
  EXPECT_EQ(place(svc, "l3", 17).body, kOkBody);
  // The move leaves unit 17 on the bus with no planned lamp, which is why it comes up as unplanned
  // further down.
  EXPECT_EQ(place(svc, "l3", 3, true).body, kOkBody) << "moved explicitly";
  EXPECT_EQ(svc.st->Lamps(key).at(17).Name, "") << "the unit it left keeps no copy of its name";
  EXPECT_EQ(Post(svc, "/api/plan/unplace", R"({"lamp":"l4"})").status, 409);

  ASSERT_EQ(Post(svc, "/api/scan", "{}").body, kOkBody);
  ASSERT_TRUE(WaitJobEnded(svc));
  // Cleared after the scan and right before the apply, so the write counts below hold only what
  // came after this point.
  svc.sim->ClearReceived();
  ASSERT_EQ(Post(svc, "/api/plan/apply").body, kOkBody);
  auto ended = WaitJobEnded(svc);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->Kind, "plan_apply");
  EXPECT_EQ(ended->Failed, 0) << ended->Message;
  // Groups 1 and 3 are bits 0 and 2, hence 0b101. Each group takes a frame of its own, so two
  // writes are expected for this unit below.
  EXPECT_EQ(svc.sim->UnitGroups(9), 0b101);
  EXPECT_EQ(svc.sim->UnitGroups(40), 0b100);
  EXPECT_EQ(svc.sim->UnitGroups(3), 0b010);
  EXPECT_EQ(groupWritesTo(svc, 3), 0) << "nothing is written to a lamp already right";
  EXPECT_EQ(groupWritesTo(svc, 9), 2);
  // Inputs 1 and 2 of the sheet are switches 0 and 1. Group 3 is stored as 2, and the lamp named
  // as the second target becomes the unit it is placed on, here 3 after the move.
  EXPECT_EQ(svc.sim->SwitchBinding(0), (sim::Binding{sqi::kObjGroup, 2}));
  EXPECT_EQ(svc.sim->SwitchBinding(1), (sim::Binding{sqi::kObjUnit, 3}));

  nlohmann::json check;
  ASSERT_TRUE(WaitUntil([&] {
    check = state(svc)["plan_check"];
    return check["groups_ok"] == 3 && check["switches_bound"] == 2;
  })) << check.dump();
  EXPECT_EQ(check["placed"], 3);
  // A switch that is bound and read back does not yet count as checked, so both are still listed
  // among the deviations.
  EXPECT_EQ(check["switches_checked"], 0);
  EXPECT_EQ(check["unplanned"], nlohmann::json::array({17}));
  EXPECT_EQ(check["lamps"][0]["text"], "адрес 10, группы как по плану");
  EXPECT_EQ(check["deviations"], (nlohmann::json::array({
                                     "Коридор — 2: не найден на шине",
                                     "Выключатель входа 1 \"У двери\": группа 3, не проверен",
                                     "Выключатель входа 2 \"Ёлка\": светильник \"Коридор — 1\", не проверен",
                                     "Светильник 18: на шине, нет в плане",
                                 })));

  // The checklist that follows goes over the planned switches only, not one bound by hand beside them.
  ASSERT_EQ(Post(svc, "/api/switch/6/bind", R"({"ctrl_obj":2,"ctrl_ch":9})").body, kOkBody);
  ASSERT_EQ(Post(svc, "/api/plan/check").body, kOkBody);
  ASSERT_TRUE(WaitUntil([&] {
    auto job = svc.server->live().jobSlot().snapshot();
    return job && job->Running && job->Kind == "switch_check";
  }));
  EXPECT_EQ(svc.server->live().jobSlot().snapshot()->Total, 2);
  // The checklist is cancelled rather than worked through, and its end awaited, so that the unit
  // read below does not meet a job still running.
  ASSERT_EQ(Post(svc, "/api/job/cancel").body, kOkBody);
  ASSERT_TRUE(WaitJobEnded(svc));

  // A group changed behind the tool's back shows as read back.
  svc.sim->SetUnitGroups(40, 0b1000);
  ASSERT_TRUE(svc.Http().Post("/api/unit/40/read", "{}", "application/json"));
  ASSERT_TRUE(WaitJobEnded(svc));
  ASSERT_TRUE(WaitUntil([&] {
    check = state(svc)["plan_check"];
    return check["groups_ok"] == 2;
  })) << check.dump();
  EXPECT_EQ(check["lamps"][1]["text"], "адрес 41, группы 4 вместо 3");
}

TEST(WebPlan, ExportGivesTheSheetAndTheProjectFileBack) {
  Service svc(planConfig());
  ASSERT_TRUE(svc.WaitProbed());
  importAndKeep(svc);
  // One lamp is placed so that there is a placement for the project file to leave out, as checked
  // below.
  ASSERT_EQ(place(svc, "l1", 9).body, kOkBody);
  auto csv = svc.Http().Get("/api/plan/export?format=csv");
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->get_header_value("Content-Disposition"), "attachment; filename=\"plan.csv\"");
  EXPECT_TRUE(csv->body.starts_with("\xEF\xBB\xBFПомещение;Светильник;Группы;Примечание\r\n"));
  auto again = svc.Http().Post("/api/plan/import?format=csv", csv->body, "text/csv");
  ASSERT_TRUE(again);
  auto read = nlohmann::json::parse(again->body);
  // Every line now reads well, though the first sheet had a bad one: the refused lamp never
  // entered the plan and so is not in the export.
  for (const auto& line : read["lines"]) EXPECT_TRUE(line["ok"].get<bool>()) << line.dump();
  auto json = svc.Http().Get("/api/plan/export?format=json");
  ASSERT_TRUE(json);
  // The project file must equal the plan read from the exported sheet, so both forms carry the
  // same lamps, rooms and switches.
  EXPECT_EQ(nlohmann::json::parse(json->body), read["plan"]);
  EXPECT_FALSE(nlohmann::json::parse(json->body).contains("placements"));
  EXPECT_EQ(svc.Http().Get("/api/plan/export?format=xls")->status, 400);
  EXPECT_EQ(svc.Http().Post("/api/plan/import?format=xls", "", "text/csv")->status, 400);
  // The lamp refers to a room that the posted plan does not define.
  EXPECT_EQ(Post(svc, "/api/plan", R"({"lamps":[{"id":"l1","room":"nowhere","name":"x"}]})").status, 400);
}

TEST(WebPlan, ARemapAfterAReaddressingBringsEveryPlacementBack) {
  Config c = planConfig();
  c.readdressTo = {12, 30, 5, 50};
  Service svc(c);
  // Opened before any job starts, so the final records can be counted from the beginning: the
  // scan's is the first, the re-addressing's the second.
  webtest::StreamReader stream(svc.port);
  ASSERT_TRUE(stream.WaitFirstState());
  ASSERT_TRUE(svc.WaitProbed());
  const std::string key = svc.sim->Addr();
  importAndKeep(svc);
  // The lamp at 40 is not placed before: the remap places it from the plan.
  const std::map<std::string, int> placedAt = {{"l1", 3}, {"l2", 9}, {"l3", 17}, {"l4", 40}};
  for (const auto& [lamp, unit] : placedAt) {
    // Each lamp gets a level that marks its old address: 13, 19, 27 and 50 for units 3, 9, 17 and
    // 40.
    svc.sim->SetUnitState(unit, static_cast<std::uint8_t>(10 + unit), true);
    if (lamp != "l4") {
      ASSERT_EQ(place(svc, lamp, unit).body, kOkBody);
    }
  }
  ASSERT_EQ(Post(svc, "/api/scan", "{}").body, kOkBody);
  ASSERT_TRUE(jobtest::WaitFinalRecords(stream, 1));
  ASSERT_EQ(Post(svc, "/api/bus/reinit", R"({"confirm":"WYIUSVMDDHDLDD"})").body, kOkBody);
  ASSERT_TRUE(jobtest::WaitFinalRecords(stream, 2));
  // The old placements must not count for the new addresses, which may belong to other lamps.
  EXPECT_EQ(state(svc)["plan_check"]["placed"], 0);

  // The level follows the physical lamp: it tells which old address each new one holds.
  std::map<int, int> oldOf;
  // A new address with level 19 holds the lamp that was at 9. The map is ordered by new address,
  // and the loop below waits for the prompts in that order: 5, 12, 30, 50.
  for (int now : c.readdressTo) oldOf[now] = svc.sim->UnitLevel(now) - 10;
  ASSERT_EQ(Post(svc, "/api/remap", "{}").body, kOkBody);
  for (const auto& [now, old] : oldOf) {
    ASSERT_TRUE(jobtest::WaitPromptShown(svc, now)) << now;
    // The lamp from 40 had no placement to bring back, so it is placed by its plan id. The others
    // are matched by picking their old address.
    auto answer = old == 40 ? nlohmann::json{{"unit", now}, {"action", "place"}, {"lamp", "l4"}}
                            : nlohmann::json{{"unit", now}, {"action", "pick"}, {"old", old}};
    if (old == 40) {
      // The refused answer leaves the prompt open, so the right answer for the same unit is still
      // accepted after it.
      EXPECT_EQ(
          Post(svc, "/api/remap/answer", nlohmann::json{{"unit", now}, {"action", "place"}, {"lamp", "l1"}}.dump())
              .body,
          ErrorBody("светильник \"Кабинет 3 — 1\" был на адресе 4 до переадресации — его вернёт сопоставление"))
          << "a lamp the snapshot brings back is not placed twice";
    }
    ASSERT_EQ(Post(svc, "/api/remap/answer", answer.dump()).body, kOkBody);
  }
  ASSERT_TRUE(WaitJobEnded(svc));
  auto plan = svc.st->Plan(key);
  for (const auto& [lamp, unit] : placedAt) {
    int now = -1;
    // Looks the map up backwards, from old address to new. If no unit carries the old address, -1
    // stays and the comparison below fails.
    for (const auto& [n, old] : oldOf) now = old == unit ? n : now;
    EXPECT_EQ(plan.Placements.at(lamp), (store::Placement{now, false})) << lamp;
    EXPECT_EQ(svc.st->Lamps(key).at(now).Name, plan.FindLamp(lamp)->Name) << lamp;
  }
}

}  // namespace

namespace {

TEST(WebPlan, TheWalkPlacesAPlannedLampWithOneAnswerAndRefusesOneTakenAlready) {
  Service svc(planConfig());
  ASSERT_TRUE(svc.WaitProbed());
  const std::string key = svc.sim->Addr();
  importAndKeep(svc);
  ASSERT_EQ(Post(svc, "/api/scan", "{}").body, kOkBody);
  ASSERT_TRUE(WaitJobEnded(svc));
  // The name goes along with every answer but matters only for the "name" action: units 3 and 9
  // end up with their planned names, not with this one.
  auto walkAnswer = [&](int unit, const std::string& action, const std::string& lamp) {
    return Post(svc, "/api/walk/answer",
                nlohmann::json{{"unit", unit}, {"action", action}, {"lamp", lamp}, {"name", "Склад"}}.dump());
  };
  ASSERT_EQ(Post(svc, "/api/walk/names", "{}").body, kOkBody);
  ASSERT_TRUE(jobtest::WaitPromptShown(svc, 3));
  EXPECT_EQ(walkAnswer(3, "place", "l2").body, kOkBody);
  ASSERT_TRUE(jobtest::WaitPromptShown(svc, 9));
  // A refused answer does not move the walk on. Two are refused here, and the third still answers
  // the prompt for unit 9.
  EXPECT_EQ(walkAnswer(9, "place", "l2").body, ErrorBody("светильник \"Кабинет 3 — 2\" уже размещён на адресе 4"));
  EXPECT_EQ(walkAnswer(9, "place", "l9").body, ErrorBody("в плане нет светильника \"l9\""));
  EXPECT_EQ(walkAnswer(9, "place", "l1").body, kOkBody);
  ASSERT_TRUE(jobtest::WaitPromptShown(svc, 17));
  EXPECT_EQ(walkAnswer(17, "name", "").body, kOkBody) << "a lamp not in the plan is named as before";
  ASSERT_TRUE(jobtest::WaitPromptShown(svc, 40));
  EXPECT_EQ(walkAnswer(40, "skip", "").body, kOkBody);
  ASSERT_TRUE(WaitJobEnded(svc));
  auto plan = svc.st->Plan(key);
  // Naming unit 17 and skipping unit 40 place nothing, so only the two lamps taken from the plan
  // are here.
  EXPECT_EQ(plan.Placements, (std::map<std::string, store::Placement>{{"l1", {9, false}}, {"l2", {3, false}}}));
  auto lamps = svc.st->Lamps(key);
  EXPECT_EQ(lamps.at(3).Name, "Кабинет 3 — 2");
  EXPECT_EQ(lamps.at(9).Name, "Кабинет 3 — 1");
  EXPECT_EQ(lamps.at(17).Name, "Склад");
}

}  // namespace

namespace {

// While the bus is idle the drift watch reads the placed lamps too and holds each to its planned groups.
TEST(WebPlan, TheDriftWatchHoldsPlacedLampsToThePlan) {
  Config c = planConfig();
  c.options.verifyDebounce = std::chrono::milliseconds(20);
  // A short period lets several rounds of the watch fit into the test's waiting time.
  c.options.driftEvery = std::chrono::milliseconds(50);
  Service svc(c);
  ASSERT_TRUE(svc.WaitProbed());
  importAndKeep(svc);
  // Both units hold their planned groups before the lamps are placed, so the first result to wait
  // for is one without drift.
  svc.sim->SetUnitGroups(9, 0b101);
  svc.sim->SetUnitGroups(40, 0b100);
  ASSERT_EQ(place(svc, "l1", 9).body, kOkBody);
  ASSERT_EQ(place(svc, "l2", 40).body, kOkBody);
  nlohmann::json doc;
  // The document may have no drift entry yet, so its presence is tested before its fields are
  // read. Four units are on the bus, but only the two placed ones are to be counted as checked.
  ASSERT_TRUE(WaitUntil([&] {
    doc = state(svc);
    return doc.contains("drift") && doc["drift"]["checked"] == 2 && doc["drift"]["drifted"] == 0 &&
           doc["plan_check"]["groups_ok"] == 2;
  })) << doc["drift"].dump()
      << doc["plan_check"].dump();
  // A replaced driver comes back without groups: the watch finds it with no one asking.
  svc.sim->SetUnitGroups(40, 0);
  ASSERT_TRUE(WaitUntil([&] {
    doc = state(svc);
    return doc["drift"]["drifted"] == 1 && doc["plan_check"]["groups_ok"] == 1;
  })) << doc["drift"].dump()
      << doc["plan_check"].dump();
  // The second lamp sits on unit 40, shown as 41. A unit without groups is written as "нет" rather
  // than as an empty list.
  EXPECT_EQ(doc["plan_check"]["lamps"][1]["text"], "адрес 41, группы нет вместо 3");
}

}  // namespace
