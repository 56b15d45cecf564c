// The plan's file forms: the spreadsheet CSV in both encodings a Russian
// spreadsheet writes, its refusals line by line, the JSON project file, and
// the plan's records in the settings file across a re-addressing.
#include <gtest/gtest.h>

#include <string>

#include "store/plan.h"
#include "store/store.h"
#include "store_files.h"
#include "testkit/temp_dir.h"
#include "util/json.h"

using storetest::ReadFile;
using storetest::WriteFile;

namespace {

// AFileWithoutAPlanLoadsAndSavesUnchanged spells the same key out inside its JSON text, so the two
// must change together.
const std::string kKey = "10.0.0.5:1824";

// Bytes written as hex pairs separated by spaces.
std::string hexBytes(std::string_view hex) {
  // Pairs become bytes in order. A space moves the index by one and a pair by two, once in the
  // body and once in the loop header: in "CF EE" the index goes 0, 2 (the space), 3.
  std::string out;
  // The bound keeps a full pair within reach, so a lone digit at the end is dropped instead of
  // being read as a byte.
  for (std::size_t i = 0; i + 1 < hex.size(); ++i) {
    if (hex[i] == ' ') continue;
    // std::stoi throws on text that does not start with a hex digit. The sheet constant is built
    // during static initialisation, where an exception terminates the program rather than failing
    // one test.
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    ++i;
  }
  return out;
}

// A sheet as a spreadsheet saves it in CP1251 ("CSV (разделители — точка с запятой)").
const std::string kCp1251Sheet = hexBytes(
    "CF EE EC E5 F9 E5 ED E8 E5 3B D1 E2 E5 F2 E8 EB FC ED E8 EA 3B C3 F0 F3 EF EF FB 3B CF F0 E8 EC "
    "E5 F7 E0 ED E8 E5 0D 0A CA E0 E1 E8 ED E5 F2 20 33 3B CA E0 E1 E8 ED E5 F2 20 33 20 97 20 31 3B "
    "31 2C 20 33 3B 41 31 0D 0A CA E0 E1 E8 ED E5 F2 20 33 3B CA E0 E1 E8 ED E5 F2 20 33 20 97 20 32 "
    "3B 33 3B 0D 0A CA EE F0 E8 E4 EE F0 3B CA EE F0 E8 E4 EE F0 20 97 20 31 3B 32 3B AB F3 20 EB E5 "
    "F1 F2 ED E8 F6 FB BB 0D 0A 0D 0A C2 F5 EE E4 3B C2 FB EA EB FE F7 E0 F2 E5 EB FC 3B D6 E5 EB FC "
    "0D 0A 31 3B D3 20 E4 E2 E5 F0 E8 3B E3 F0 F3 EF EF E0 20 33 0D 0A 32 3B A8 EB EA E0 3B CA EE F0 "
    "E8 E4 EE F0 20 97 20 31 0D 0A ");

// The same sheet saved as "CSV UTF-8": a byte order mark, LF here, a quoted note.
const std::string kUtf8Sheet =
    "\xEF\xBB\xBF"
    "Помещение;Светильник;Группы;Примечание\n"
    "Кабинет 3;Кабинет 3 — 1;1, 3;A1\n"
    "Кабинет 3;Кабинет 3 — 2;3;\n"
    "Коридор;Коридор — 1;2;\"«у лестницы»\"\n"
    ";;;\n"
    "Вход;Выключатель;Цель\n"
    "1;У двери;группа 3\n"
    "2;Ёлка;Коридор — 1\n";

// Both encodings must end in this one plan. It returns void because the ASSERT macros need that,
// and a failed ASSERT leaves only this helper, not the calling test.
void expectTheSheetsPlan(const store::PlanImport& read) {
  for (const auto& line : read.Lines) EXPECT_TRUE(line.Ok) << line.Text;
  // Three lamps and two switches make five results. Header rows and blank rows, the ";;;" of the
  // UTF-8 sheet among them, add no result.
  ASSERT_EQ(read.Lines.size(), 5u);
  EXPECT_EQ(read.Lines[0].Text, "строка 2: Кабинет 3 — светильник \"Кабинет 3 — 1\", группы 1, 3");
  const auto& plan = read.Plan;
  ASSERT_EQ(plan.Rooms.size(), 2u);
  EXPECT_EQ(plan.Rooms[0], (store::PlanRoom{"r1", "Кабинет 3"}));
  EXPECT_EQ(plan.Rooms[1], (store::PlanRoom{"r2", "Коридор"}));
  ASSERT_EQ(plan.Lamps.size(), 3u);
  // The sheet counts groups from 1 and the plan keeps them as bits from 0: "1, 3" sets bits 0 and
  // 2, which is 0b101.
  EXPECT_EQ(plan.Lamps[0], (store::PlanLamp{"l1", "r1", "Кабинет 3 — 1", 0b101, "A1"}));
  EXPECT_EQ(plan.Lamps[1], (store::PlanLamp{"l2", "r1", "Кабинет 3 — 2", 0b100, ""}));
  EXPECT_EQ(plan.Lamps[2], (store::PlanLamp{"l3", "r2", "Коридор — 1", 0b10, "«у лестницы»"}));
  ASSERT_EQ(plan.Switches.size(), 2u);
  // Inputs and target groups also drop by one: input 1 becomes 0 and "группа 3" becomes 2.
  EXPECT_EQ(plan.Switches[0], (store::PlanSwitch{0, "У двери", 2, ""}));
  // A switch aims at a group or at a lamp, not both. Here the target named a lamp, so the group is
  // -1 and the lamp's id is filled in.
  EXPECT_EQ(plan.Switches[1], (store::PlanSwitch{1, "Ёлка", -1, "l3"}));
}

// The second argument is the plan whose ids are to be reused. With an empty one, rooms and lamps
// are numbered in order of appearance, which gives r1, r2 and l1 to l3.
TEST(PlanCsv, ReadsTheSheetInCp1251) { expectTheSheetsPlan(store::DecodePlanCsv(kCp1251Sheet, {})); }

TEST(PlanCsv, ReadsTheSheetInUtf8WithByteOrderMark) { expectTheSheetsPlan(store::DecodePlanCsv(kUtf8Sheet, {})); }

// Each case adds one bad row below a good lamp row. The good row must survive and the bad one must
// be reported with its own line number.
TEST(PlanCsv, RefusesLinesItCannotKeepAndSaysWhy) {
  const std::string head = "Помещение;Светильник;Группы;Примечание\r\nХолл;Холл — 1;1;\r\n";
  struct Case {
    std::string row;
    std::string said;
  } cases[] = {
      {"Холл;Холл — 2;17;", "строка 3: группа 17 вне 1…16"},
      {"Холл;Холл — 2;1, x;", "строка 3: группа \"x\" — не число"},
      {"Холл;Холл — 1;2;", "строка 3: светильник \"Холл — 1\" уже есть выше"},
      {";Холл — 2;2;", "строка 3: не указано помещение"},
      {"Холл;;2;", "строка 3: не указано имя светильника"},
      {"\r\nВход;Выключатель;Цель\r\n36;У двери;группа 1", "строка 5: вход \"36\" вне 1…35"},
      {"\r\nВход;Выключатель;Цель\r\n1;У двери;группа 17", "строка 5: цель \"группа 17\": группа вне 1…16"},
      {"\r\nВход;Выключатель;Цель\r\n1;У двери;Подвал",
       "строка 5: цель \"Подвал\": ни группа («группа 2»), ни светильник плана"},
      {"\r\nГруппа;Название\r\n0;Ночь", "строка 5: группа \"0\" вне 1…16"},
      {"\r\nчто-то;ещё", "строка 4: не относится ни к одной таблице: ожидался заголовок"},
  };
  for (const auto& c : cases) {
    auto read = store::DecodePlanCsv(head + c.row + "\r\n", {});
    // One result for the good lamp and one for the refusal: a recognised second header is silent,
    // and one bad row is reported once.
    ASSERT_EQ(read.Lines.size(), 2u) << c.row;
    EXPECT_TRUE(read.Lines[0].Ok) << c.row;
    EXPECT_FALSE(read.Lines[1].Ok) << c.row;
    EXPECT_EQ(read.Lines[1].Text, c.said);
    // The count stays at one both ways: the refused lamp was not added, and the refusal did not
    // take the earlier lamp with it.
    EXPECT_EQ(read.Plan.Lamps.size(), 1u) << c.row;
    EXPECT_TRUE(read.Plan.Switches.empty()) << c.row;
  }
}

TEST(PlanCsv, LampsBeyondWhatALineHoldsAreRefusedOneByOne) {
  std::string sheet = "Помещение;Светильник;Группы;Примечание\r\n";
  for (int i = 1; i <= 66; ++i) sheet += "Цех;Лампа " + std::to_string(i) + ";;\r\n";
  sheet += "Цех;" + std::string(201, 'x') + ";;\r\n";
  auto read = store::DecodePlanCsv(sheet, {});
  EXPECT_EQ(read.Plan.Lamps.size(), 64u);
  ASSERT_EQ(read.Lines.size(), 67u);
  // Result k belongs to line k + 2, so index 64 is the 65th lamp, the first one too many.
  EXPECT_EQ(read.Lines[64].Text, "строка 66: светильников больше 64");
  EXPECT_EQ(read.Lines[66].Text, "строка 68: поле 2 длиннее 200 символов");
  // A full plan of 64 lamps must also pass the JSON decoder, so the limits of the two forms have
  // to agree.
  EXPECT_TRUE(store::DecodePlan(store::EncodePlan(read.Plan, false)).has_value());
}

TEST(PlanCsv, ASheetWithoutTheLampTableIsRefusedAsAWhole) {
  auto read = store::DecodePlanCsv("Имя;Адрес\r\n", {});
  ASSERT_FALSE(read.Lines.empty());
  EXPECT_EQ(read.Lines[0].Line, 0);
  EXPECT_FALSE(read.Lines[0].Ok);
}

TEST(PlanCsv, QuotedFieldsHoldSeparatorsQuotesAndLineBreaks) {
  auto read = store::DecodePlanCsv(
      "Помещение;Светильник;Группы;Примечание\r\n\"Цех; склад\";\"Лампа \"\"А\"\"\";;\"две\r\nстроки\"\r\n"
      "Цех;Б;4;\r\n",
      {});
  ASSERT_EQ(read.Plan.Lamps.size(), 2u);
  EXPECT_EQ(read.Plan.Rooms[0].Name, "Цех; склад");
  // Inside a quoted field a doubled quote stands for one quote, and the outer pair is not part of
  // the name.
  EXPECT_EQ(read.Plan.Lamps[0].Name, "Лампа \"А\"");
  // The line break inside the quotes comes back as a single space.
  EXPECT_EQ(read.Plan.Lamps[0].Note, "две строки");
  EXPECT_EQ(read.Lines[1].Line, 4);
}

// The ids skip numbers and l9 comes before l2, so a decoder that renumbers them is caught. Tests
// also rely on the order: l2 has to stay last, since one of them removes it with pop_back.
store::Plan samplePlan() {
  store::Plan plan;
  plan.Rooms = {{"r1", "Кабинет 3"}, {"r7", "Цех; \"склад\""}};
  plan.Lamps = {
      {"l1", "r1", "Кабинет 3 — 1", 0b101, "A1"}, {"l9", "r7", "Цех — 1", 0, ""}, {"l2", "r7", "Цех — 2", 0x8000, ""}};
  plan.Groups = {{2, "Дежурный"}, {15, "Всё"}};
  // Inputs 0 and 34 are the two ends of the range, shown as 1 and 35 in a sheet.
  plan.Switches = {{0, "У двери", 2, ""}, {34, "Ёлка", -1, "l9"}};
  return plan;
}

TEST(PlanCsv, ExportReadsBackAsTheSamePlanWithItsIds) {
  store::Plan plan = samplePlan();
  std::string csv = store::EncodePlanCsv(plan);
  EXPECT_TRUE(csv.starts_with("\xEF\xBB\xBFПомещение;Светильник;Группы;Примечание\r\n"));
  EXPECT_NE(csv.find("Кабинет 3;Кабинет 3 — 1;1, 3;A1\r\n"), std::string::npos);
  // A field with a semicolon or quotes is quoted and its quotes are doubled. The mask 0x8000 has
  // only bit 15 set, which the sheet shows as group 16.
  EXPECT_NE(csv.find("\"Цех; \"\"склад\"\"\";Цех — 2;16;\r\n"), std::string::npos);
  // The sheet has no id column, so r7, l9 and l2 can only come from the plan passed here. With an
  // empty plan the same rows would become r2, l2 and l3.
  auto read = store::DecodePlanCsv(csv, plan);
  for (const auto& line : read.Lines) EXPECT_TRUE(line.Ok) << line.Text;
  EXPECT_EQ(read.Plan, plan);
}

TEST(PlanJson, ProjectFileHoldsThePlanWithoutPlacements) {
  store::Plan plan = samplePlan();
  // Set only so that the round trip has a placement to leave out.
  plan.Placements["l1"] = {5, false};
  auto read = store::DecodePlanJson(store::EncodePlan(plan, false));
  ASSERT_EQ(read.Lines.size(), 1u);
  EXPECT_TRUE(read.Lines[0].Ok) << read.Lines[0].Text;
  EXPECT_TRUE(read.Plan.Placements.empty());
  // Cleared so that the comparison of whole plans covers everything except the placements.
  plan.Placements.clear();
  EXPECT_EQ(read.Plan, plan);
}

// Unlike the sheet, the JSON form counts from 0: groups run from 0 to 15 and inputs from 0 to 34,
// so 16 and 35 are the first values refused. A refused file gives a single result, and only a
// telling part of its message is compared.
TEST(PlanJson, RefusesAPlanThatDoesNotHoldTogether) {
  struct Case {
    const char* json;
    const char* why;
  } cases[] = {
      {R"({"rooms":[{"id":"r1","name":"A"}],"lamps":[{"id":"l1","room":"r2","name":"x"}]})", "нет помещения"},
      {R"({"rooms":[{"id":"r1"},{"id":"r1"}]})", "дважды"},
      {R"({"rooms":[{"id":"r1"}],"lamps":[{"id":"l1","room":"r1","name":"x","groups":[16]}]})", "groups"},
      {R"({"rooms":[{"id":"r1"}],"lamps":[{"id":"l1","room":"r1","name":"x","groups":[1.5]}]})", "groups"},
      {R"({"switches":[{"input":35,"group":1}]})", "input"},
      {R"({"switches":[{"input":3,"lamp":"l5"}]})", "нет светильника"},
      {R"({"rooms":[{"id":"r1"}],"lamps":[{"id":"l1","room":"r1","name":"x"},{"id":"l2","room":"r1","name":"x"}]})",
       "дважды"},
      {R"({"rooms":"r1"})", "массив"},
  };
  for (const auto& c : cases) {
    auto read = store::DecodePlanJson(c.json);
    ASSERT_EQ(read.Lines.size(), 1u);
    EXPECT_FALSE(read.Lines[0].Ok) << c.json;
    EXPECT_NE(read.Lines[0].Text.find(c.why), std::string::npos) << c.json << " → " << read.Lines[0].Text;
  }
}

// Every test gets its own directory and a store opened on a path where no file exists yet, which
// Open accepts.
class PlanRecords : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }
  // Reads the file into a new store and lets go of the old one, so a value seen afterwards must
  // have come from the disk.
  void reopen() {
    auto st = store::Store::Open(path_);
    // A failure here leaves only reopen(), and a test that called it goes on with the store it had
    // before.
    ASSERT_TRUE(st) << st.error().Message();
    store_ = *st;
  }
  testkit::TempDir dir_;
  // Must stay below dir_, because members are initialised in the order they are declared and this
  // one uses the directory.
  std::string path_ = dir_.File("config.json");
  std::shared_ptr<store::Store> store_;
};

TEST_F(PlanRecords, AFileWithoutAPlanLoadsAndSavesUnchanged) {
  // Compared byte for byte at the end, so it has to be exactly what a save writes: the indent, the
  // order of keys, each default spelled out and no line break at the end.
  const std::string text = R"({
  "listen": ":8912",
  "controller": {
    "host": "10.0.0.5",
    "port": 1824,
    "auto_connect": false
  },
  "devices": {
    "10.0.0.5:1824": {
      "lamps": {
        "3": {
          "name": "Холл",
          "groups": 1,
          "groups_read": true,
          "scanned": true,
          "present": true
        }
      }
    }
  }
})";
  WriteFile(path_, text);
  reopen();
  EXPECT_TRUE(store_->Plan(kKey).Empty());
  ASSERT_TRUE(store_->Save());
  EXPECT_EQ(ReadFile(path_), text);
}

TEST_F(PlanRecords, PlacementsNameTheUnitAndSurviveReopening) {
  ASSERT_TRUE(store_->SetPlan(kKey, samplePlan()));
  // Placing a lamp also copies its name and note to the unit's own record, which the next two
  // checks read.
  ASSERT_TRUE(store_->PlacePlanLamp(kKey, "l1", 7, false));
  EXPECT_EQ(store_->Lamps(kKey).at(7).Name, "Кабинет 3 — 1");
  EXPECT_EQ(store_->Lamps(kKey).at(7).Note, "A1");
  auto refused = store_->PlacePlanLamp(kKey, "l1", 8, false);
  ASSERT_FALSE(refused);
  // Units count from 0 in calls and from 1 in messages. The 8 here is unit 7, where the lamp
  // already stands, not the unit 8 just asked for.
  EXPECT_EQ(refused.error().Message(), "светильник \"Кабинет 3 — 1\" уже размещён на адресе 8");
  refused = store_->PlacePlanLamp(kKey, "l2", 7, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "на адресе 8 уже светильник плана \"Кабинет 3 — 1\"");
  ASSERT_FALSE(store_->PlacePlanLamp(kKey, "l404", 9, false));
  // The last argument forces the placement: l2 takes unit 7 and l1 loses its place, which is why
  // the next call can place l1 without force.
  ASSERT_TRUE(store_->PlacePlanLamp(kKey, "l2", 7, true));
  ASSERT_TRUE(store_->PlacePlanLamp(kKey, "l1", 9, false));
  // No Save() comes before this, so SetPlan and PlacePlanLamp must have written the file
  // themselves.
  reopen();
  auto plan = store_->Plan(kKey);
  auto expected = samplePlan();
  expected.Placements = {{"l1", {9, false}}, {"l2", {7, false}}};
  EXPECT_EQ(plan, expected);
  ASSERT_TRUE(store_->UnplacePlanLamp(kKey, "l1"));
  // Taking away a placement that is already gone is an error, not a silent success.
  EXPECT_FALSE(store_->UnplacePlanLamp(kKey, "l1"));
  EXPECT_EQ(store_->Plan(kKey).Placements.size(), 1u);
}

TEST_F(PlanRecords, ReplacingThePlanKeepsPlacementsOfLampsThatRemain) {
  ASSERT_TRUE(store_->SetPlan(kKey, samplePlan()));
  ASSERT_TRUE(store_->PlacePlanLamp(kKey, "l1", 1, false));
  ASSERT_TRUE(store_->PlacePlanLamp(kKey, "l2", 2, false));
  auto next = samplePlan();
  next.Lamps.pop_back();                    // l2 leaves the plan
  next.Placements = {{"l9", {30, false}}};  // a body's placements are not taken
  ASSERT_TRUE(store_->SetPlan(kKey, next));
  auto plan = store_->Plan(kKey);
  ASSERT_EQ(plan.Placements.size(), 1u);
  EXPECT_EQ(plan.Placements.at("l1"), (store::Placement{1, false}));

  // A lamp renamed in the plan is renamed on its unit; a unit named otherwise since keeps its name.
  ASSERT_TRUE(store_->PlacePlanLamp(kKey, "l9", 5, false));
  // Unit 5 no longer carries the plan's name for l9, and this difference is what protects it from
  // the renaming below.
  ASSERT_TRUE(store_->SetLampName(kKey, 5, "Своё имя", ""));
  next.Lamps[0].Name = "Кабинет 3 — первый";
  next.Lamps[0].Note = "Б2";
  next.Lamps[1].Name = "Цех — первый";
  // Unit 1 still has the old name of l1 and follows the plan to the new name and note. Unit 5 was
  // renamed by hand and stays as it is.
  ASSERT_TRUE(store_->SetPlan(kKey, next));
  EXPECT_EQ(store_->Lamps(kKey).at(1).Name, "Кабинет 3 — первый");
  EXPECT_EQ(store_->Lamps(kKey).at(1).Note, "Б2");
  EXPECT_EQ(store_->Lamps(kKey).at(5).Name, "Своё имя");
}

TEST_F(PlanRecords, ARemapThatMovesALampsNameMovesItsPlacement) {
  ASSERT_TRUE(store_->SetPlan(kKey, samplePlan()));
  ASSERT_TRUE(store_->PlacePlanLamp(kKey, "l1", 4, false));
  store::BusSnapshot snapshot;
  snapshot.Lamps["4"] = store::SnapshotLamp{"Кабинет 3 — 1", "A1", true, 0b101};
  // This second lamp stays unplaced, so placing the first does not use up the snapshot.
  snapshot.Lamps["5"] = store::SnapshotLamp{"Другая", "", false, 0};
  ASSERT_TRUE(store_->KeepSnapshot(kKey, snapshot));
  store_->ForgetLampNames(kKey);
  auto plan = store_->Plan(kKey);
  // The true marks unit 4 as an address from before the re-addressing. LampAt passes over such
  // placements, since another lamp may answer at that address now.
  EXPECT_EQ(plan.Placements.at("l1"), (store::Placement{4, true}));
  EXPECT_EQ(plan.LampAt(4), nullptr);
  // The lamp that was at 4 is now at 11. The placement follows it and the mark is cleared.
  store_->PlaceSnapshotLamp(kKey, 4, 11);
  plan = store_->Plan(kKey);
  EXPECT_EQ(plan.Placements.at("l1"), (store::Placement{11, false}));
  ASSERT_NE(plan.LampAt(11), nullptr);
  EXPECT_EQ(plan.LampAt(11)->Id, "l1");
}

TEST_F(PlanRecords, AHandEditedPlanIsStrictAndMergesWithTheStoresChanges) {
  ASSERT_TRUE(store_->SetPlan(kKey, samplePlan()));
  auto doc = util::ParseJson(ReadFile(path_));
  ASSERT_TRUE(doc);
  (*doc)["devices"][kKey]["plan"]["rooms"][0]["name"] = "Кабинет 4";
  WriteFile(path_, doc->dump(2));
  // The store still holds the old room name in memory. Its save must add only its own placement to
  // the file, or the hand edit would be overwritten.
  ASSERT_TRUE(store_->PlacePlanLamp(kKey, "l1", 3, false));
  reopen();
  auto plan = store_->Plan(kKey);
  EXPECT_EQ(plan.Rooms[0].Name, "Кабинет 4");
  EXPECT_EQ(plan.Placements.at("l1").Unit, 3);

  (*doc)["devices"][kKey]["plan"]["lamps"][0]["room"] = "r404";
  // This copy was read before the placement was made, so writing it also takes the placement out
  // of the file. Only the broken room reference matters from here on.
  WriteFile(path_, doc->dump(2));
  auto bad = store::Store::Open(path_);
  // One lamp pointing to a room that does not exist makes the whole open fail; the plan is not
  // dropped quietly.
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Message().find("план"), std::string::npos) << bad.error().Message();
}

}  // namespace
