/*
 * Checks the records a settings store keeps for each device: names, group membership, the
 * baseline, the snapshot taken before a re-addressing and the lamps found. Tests change a store
 * through its setters and then look from three sides: the getters, the raw JSON from File(), and
 * the getters again after Reopen() has loaded the file anew. Setting a name writes the file at
 * once, while scan results, baselines and snapshot choices wait in memory for the next save. A
 * test must therefore call Save() or set a name before it reopens, or those changes are lost.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <tuple>

#include "store/store.h"
#include "store_files.h"
#include "testkit/temp_dir.h"
#include "util/clock.h"
#include "util/json.h"

using storetest::Exists;
using storetest::ReadFile;
using storetest::WriteFile;

namespace {

const std::string kKey = "10.0.0.5:1824";

class StoreRecords : public ::testing::Test {
 protected:
  void SetUp() override { Reopen(); }

  // The old store is released only when the new one is assigned, and nothing is saved on the way.
  // Changes not yet written are meant to disappear here.
  void Reopen() {
    auto st = store::Store::Open(path_);
    ASSERT_TRUE(st) << st.error().Message();
    store_ = *st;
  }

  // The saved file as a JSON value, for checks of single keys.
  nlohmann::json File() const {
    // The file is read again on every call, so a value taken earlier does not show later saves.
    // Callers should copy what they pick out, as auto does, because a reference into the returned
    // temporary would dangle.
    auto doc = util::ParseJson(ReadFile(path_));
    EXPECT_TRUE(doc) << (doc ? "" : doc.error().Message());
    // ASSERT cannot be used in a function that returns a value, so a file that does not parse is
    // recorded as a failure and read as null.
    return doc ? *doc : nlohmann::json();
  }

  testkit::TempDir dir_;
  std::string path_ = dir_.File("config.json");
  std::shared_ptr<store::Store> store_;
};

std::string now() { return util::Rfc3339(std::chrono::system_clock::now()); }

}  // namespace

// Nothing has been written for this device, and the getters must answer with empty tables rather
// than fail.
TEST_F(StoreRecords, UnknownDeviceHasEmptyTables) {
  EXPECT_TRUE(store_->Lamps(kKey).empty());
  EXPECT_TRUE(store_->Groups(kKey).empty());
  EXPECT_TRUE(store_->Switches(kKey).empty());
  EXPECT_TRUE(store_->Lamps("").empty());
}

TEST_F(StoreRecords, LampNameUnderNewKeyCreatesDeviceAndSaves) {
  ASSERT_TRUE(store_->SetLampName(kKey, 5, "Коридор", "над дверью"));
  ASSERT_TRUE(store_->SetLampName(kKey, 6, "Склад", ""));

  auto lamps = File()["devices"][kKey]["lamps"];
  // Compared as JSON values, so the order of keys does not matter. A lamp known only by name is
  // written with its membership fields at their defaults, which shows it was never scanned.
  EXPECT_EQ(lamps["5"], nlohmann::json::parse(R"({"name":"Коридор","note":"над дверью","groups":0,)"
                                              R"("groups_read":false,"scanned":false,"present":false})"));
  // An empty note is left out rather than written as an empty string.
  EXPECT_FALSE(lamps["6"].contains("note"));
  EXPECT_EQ(lamps["6"]["name"], "Склад");
  EXPECT_FALSE(File()["devices"][kKey].contains("groups"));

  Reopen();
  auto read = store_->Lamps(kKey);
  // Checked before the entries are read, because operator[] on a map adds the missing ones and
  // would hide a lost lamp.
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[5].Name, "Коридор");
  EXPECT_EQ(read[5].Note, "над дверью");
}

TEST_F(StoreRecords, NameChangesKeepMembershipAndEmptyNamesKeepEntries) {
  // The mask 0x0005 is bits 0 and 2, stored in the file as the plain number 5. The last argument
  // tells whether the lamp is present.
  store_->SetLampGroups(kKey, 7, 0x0005, true);
  ASSERT_TRUE(store_->SetLampName(kKey, 7, "Холл", "заметка"));
  // Clears the name and the note but must not touch the membership read above.
  ASSERT_TRUE(store_->SetLampName(kKey, 7, "", ""));
  ASSERT_TRUE(store_->SetGroupName(kKey, 2, "Свет"));
  ASSERT_TRUE(store_->SetGroupName(kKey, 2, ""));
  // An empty name for a switch not seen before still creates its entry.
  ASSERT_TRUE(store_->SetSwitchName(kKey, 34, ""));

  auto lamp = store_->Lamps(kKey).at(7);
  EXPECT_EQ(lamp.Name, "");
  EXPECT_EQ(lamp.Note, "");
  EXPECT_EQ(lamp.Groups, 5);
  EXPECT_TRUE(lamp.GroupsRead && lamp.Scanned && lamp.Present);
  ASSERT_EQ(store_->Groups(kKey).size(), 1u);
  EXPECT_EQ(store_->Groups(kKey).at(2).Name, "");
  ASSERT_EQ(store_->Switches(kKey).size(), 1u);

  auto dev = File()["devices"][kKey];
  EXPECT_EQ(dev["lamps"]["7"],
            nlohmann::json::parse(R"({"groups":5,"groups_read":true,"scanned":true,"present":true})"));
  // With its only field empty the entry is written as an empty object, so the group is still
  // listed after a reload.
  EXPECT_EQ(dev["groups"]["2"], nlohmann::json::object());
  EXPECT_EQ(dev["switches"]["34"], nlohmann::json::object());
}

TEST_F(StoreRecords, LampGroupsStoresAReadAndDoesNotSave) {
  // The clock may tick during the call, so the stamp may match the time taken before it or the
  // time taken after it.
  std::string before = now();
  store_->SetLampGroups(kKey, 3, 0x8001, false);
  std::string after = now();

  auto lamp = store_->Lamps(kKey).at(3);
  EXPECT_EQ(lamp.Groups, 0x8001);
  EXPECT_TRUE(lamp.GroupsRead);
  EXPECT_TRUE(lamp.Scanned);
  // Present is stored as given, apart from the membership: a lamp can have its groups read and
  // still be marked as not present.
  EXPECT_FALSE(lamp.Present);
  std::string at = store_->Config().Devices[kKey].LastScanAt;
  EXPECT_TRUE(at == before || at == after) << at;
  EXPECT_TRUE(util::ParseRfc3339(at)) << at;
  // No file existed when the store was opened, so one appearing here would mean that a scan result
  // had been saved on its own.
  EXPECT_FALSE(Exists(path_));

  ASSERT_TRUE(store_->Save());
  EXPECT_EQ(File()["devices"][kKey]["last_scan_at"], at);
}

TEST_F(StoreRecords, LampGroupsAbsentKeepsStoredMembership) {
  store_->SetLampGroups(kKey, 9, 0x0012, true);
  // Marks the lamp as scanned and not present while its last known groups stay: 0x0012 must still
  // be there.
  store_->SetLampGroupsAbsent(kKey, 9);
  // This lamp has no earlier read, so its record is created with groups 0 and GroupsRead false,
  // which keeps "unknown" apart from "in no group".
  store_->SetLampGroupsAbsent(kKey, 10);

  auto lamps = store_->Lamps(kKey);
  EXPECT_EQ(lamps[9].Groups, 0x0012);
  EXPECT_TRUE(lamps[9].GroupsRead);
  EXPECT_TRUE(lamps[9].Scanned);
  EXPECT_FALSE(lamps[9].Present);
  EXPECT_EQ(lamps[10].Groups, 0);
  EXPECT_FALSE(lamps[10].GroupsRead);
  EXPECT_TRUE(lamps[10].Scanned);
  EXPECT_FALSE(store_->Config().Devices[kKey].LastScanAt.empty());
  EXPECT_FALSE(Exists(path_));
}

TEST_F(StoreRecords, BaselineIsReplacedWholeUpdatedByUnitAndForgottenWithTheAddresses) {
  // Membership is decided by the flag and not by the mask: unit 2 starts with mask 0 and still
  // belongs, while unit 7 has only a name and must not show up.
  auto baseline = [&] {
    std::map<int, int> out;
    for (const auto& [i, lamp] : store_->Lamps(kKey)) {
      if (lamp.InBaseline) out[i] = lamp.BaselineGroups;
    }
    return out;
  };
  ASSERT_TRUE(store_->SetLampName(kKey, 7, "Холл", ""));
  store_->SetBaseline(kKey, {{1, 0x0003}, {2, 0x0000}});
  // Merges by unit: 1 keeps 0x0003, 2 changes from 0 to 0x0100 and 4 is added.
  store_->UpdateBaseline(kKey, {{2, 0x0100}, {4, 0x8000}});
  EXPECT_EQ(baseline(), (std::map<int, int>{{1, 0x0003}, {2, 0x0100}, {4, 0x8000}}));
  EXPECT_TRUE(util::ParseRfc3339(store_->BaselineAt(kKey)));

  // Replaces the whole baseline, so units 1 and 2 drop out although they are not mentioned.
  store_->SetBaseline(kKey, {{4, 0x0001}});
  EXPECT_EQ(baseline(), (std::map<int, int>{{4, 0x0001}}));
  ASSERT_TRUE(store_->Save());
  Reopen();
  EXPECT_EQ(baseline(), (std::map<int, int>{{4, 0x0001}}));

  // Takes the baseline and its time away together. Names are a separate record, so unit 7 keeps
  // its own.
  store_->ForgetLampGroups(kKey);
  EXPECT_EQ(baseline(), (std::map<int, int>{}));
  EXPECT_EQ(store_->BaselineAt(kKey), "");
  EXPECT_EQ(store_->Lamps(kKey).at(7).Name, "Холл");
}

TEST_F(StoreRecords, SnapshotIsKeptUntilDroppedAndItsChoicesAreForgottenTogether) {
  store::BusSnapshot first;
  first.Count = 2;
  first.Lamps["0"].Name = "Кухня";
  first.Lamps["0"].GroupsRead = true;
  first.Lamps["0"].Groups = 0x0006;
  first.Lamps["0"].Level = 200;
  first.Lamps["1"].Name = "Холл";
  store::BusSnapshot second;
  second.Count = 5;
  // The result tells whether this snapshot was the one kept. While one is held, a later call
  // returns false.
  ASSERT_TRUE(store_->KeepSnapshot(kKey, first));
  // A second re-addressing before the remap keeps the first bus's snapshot.
  EXPECT_FALSE(store_->KeepSnapshot(kKey, second));
  // The first number is the address before the re-addressing and the second the one chosen now, so
  // old lamp 0 is matched to address 4.
  store_->SetSnapshotChoice(kKey, 0, 4);
  store_->SetSnapshotChoice(kKey, 1, 2);
  ASSERT_TRUE(store_->Save());
  Reopen();
  auto kept = store_->ReaddressSnapshot(kKey);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Count, 2);
  // The test never set a time, so the store must have stamped the snapshot when it was kept.
  EXPECT_TRUE(util::ParseRfc3339(kept->At));
  EXPECT_EQ(kept->Lamps.at("0").Groups, 0x0006);
  EXPECT_EQ(kept->Lamps.at("0").Now, 4);
  EXPECT_FALSE(kept->Lamps.at("1").GroupsRead);
  // No level was given for this lamp. The -1 that means unknown must come back from the file as -1
  // and not as level 0.
  EXPECT_EQ(kept->Lamps.at("1").Level, -1);

  // The pair -1, -1 clears the choices of all lamps at once and leaves the snapshot itself in
  // place.
  store_->SetSnapshotChoice(kKey, -1, -1);
  // Held in a variable because a loop directly over the members of a returned temporary could
  // outlive it.
  const auto forgotten = store_->ReaddressSnapshot(kKey);
  for (const auto& [old, lamp] : forgotten->Lamps) EXPECT_EQ(lamp.Now, -1) << old;
  store_->DropSnapshot(kKey);
  EXPECT_FALSE(store_->ReaddressSnapshot(kKey));
  // The same snapshot that was refused above is taken now that the first one is dropped.
  EXPECT_TRUE(store_->KeepSnapshot(kKey, second));
}

// Placing a lamp keeps its record until every lamp is placed; a second
// re-addressing takes the placed ones back in as their addresses now hold
// them, and the marks survive the file.
TEST_F(StoreRecords, SnapshotLampsArePlacedOneByOneAndTakenBackByAnotherReaddressing) {
  store::BusSnapshot before;
  before.Count = 2;
  // Fills only what a lamp with known groups needs; the choice and placement marks keep their
  // defaults.
  auto lamp = [](std::string name, std::uint16_t groups) {
    store::SnapshotLamp l;
    l.Name = std::move(name);
    l.GroupsRead = true;
    l.Groups = groups;
    return l;
  };
  before.Lamps["0"] = lamp("Кухня", 0x1);
  before.Lamps["1"] = lamp("Холл", 0x6);
  ASSERT_TRUE(store_->KeepSnapshot(kKey, before));
  // False is not an error here: it says that other lamps are still to be placed, in this case old
  // lamp 0.
  EXPECT_FALSE(store_->PlaceSnapshotLamp(kKey, 1, 5));
  EXPECT_EQ(store_->PlacedAt(kKey, 5), 1);
  // PlacedAt is asked by the new address and answers with the old one. Address 1 is the lamp's old
  // address, where nothing has been placed.
  EXPECT_EQ(store_->PlacedAt(kKey, 1), std::nullopt);
  // Stays in memory until the next line saves it. Zero is a real value for this mark and -1 means
  // there is none.
  store_->SetSwitchBoundBefore(kKey, 3, 0);
  ASSERT_TRUE(store_->SetSwitchName(kKey, 3, "У двери"));  // saves; the name keeps the mark
  Reopen();
  EXPECT_EQ(store_->ReaddressSnapshot(kKey)->Lamps.at("1").Placed, 5);
  EXPECT_EQ(File()["devices"][kKey]["readdress_snapshot"]["lamps"]["1"]["placed"], 5);
  EXPECT_EQ(store_->Switches(kKey)[3].BoundBefore, 0);
  EXPECT_EQ(store_->Switches(kKey)[3].Name, "У двери");

  // Renamed and regrouped since it was placed, then re-addressed again.
  ASSERT_TRUE(store_->SetLampName(kKey, 5, "Холл большой", "у лестницы"));
  store_->SetLampGroups(kKey, 5, 0x8, true);
  // The false hides a change: the held snapshot stays, but its placed lamp takes the name, note
  // and groups now stored at address 5 and counts as unplaced again.
  EXPECT_FALSE(store_->KeepSnapshot(kKey, store::BusSnapshot{}));
  auto again = store_->ReaddressSnapshot(kKey);
  ASSERT_TRUE(again);
  // Still filed under its old key "1", although its data now comes from address 5: the groups went
  // from 0x6 to 0x8 and Placed is back to -1.
  const store::SnapshotLamp hall = again->Lamps.at("1");
  EXPECT_EQ(std::make_tuple(hall.Name, hall.Note, hall.Groups, hall.Placed),
            std::make_tuple(std::string("Холл большой"), std::string("у лестницы"), std::uint16_t{0x8}, -1));
  // Only the names go. The groups read at each address stay, since they describe the unit that
  // answers there.
  store_->ForgetLampNames(kKey);
  EXPECT_EQ(store_->Lamps(kKey)[5].Name, "");
  EXPECT_EQ(store_->Lamps(kKey)[5].Groups, 0x8);

  // Both lamps wait for a place again, so this one returns false and the next, the last, returns
  // true and removes the snapshot.
  EXPECT_FALSE(store_->PlaceSnapshotLamp(kKey, 0, 2));
  EXPECT_TRUE(store_->PlaceSnapshotLamp(kKey, 1, 3));  // the last one: used up
  EXPECT_FALSE(store_->ReaddressSnapshot(kKey));
  store_->SetSwitchBoundBefore(kKey, 3, -1);
  EXPECT_EQ(store_->Switches(kKey)[3].BoundBefore, -1);
}

TEST_F(StoreRecords, LampGroupBitChangesOneBitAndLeavesScanFieldsAlone) {
  // A fixed old scan time in the file makes it visible if changing a single bit were to stamp a
  // new one.
  WriteFile(path_, R"({"devices":{")" + kKey + R"(":{"last_scan_at":"2024-01-02T03:04:05Z"}}})");
  Reopen();

  // Clearing a bit on a lamp without a record still creates one: groups 0, known and present, but
  // not scanned, since no scan took place.
  store_->SetLampGroupBit(kKey, 1, 4, false);
  auto lamp = store_->Lamps(kKey).at(1);
  EXPECT_EQ(lamp.Groups, 0);
  EXPECT_TRUE(lamp.GroupsRead);
  EXPECT_TRUE(lamp.Present);
  EXPECT_FALSE(lamp.Scanned);

  // The steps build on each other for lamp 2: bit 3 gives 0x0008, bit 0 makes it 0x0009, bit 15
  // makes it 0x8009, and clearing bit 3 leaves 0x8001. Clearing it again changes nothing, and
  // groups 16 and -1 lie outside 0 to 15 and are ignored.
  struct Step {
    int group;
    bool member;
    std::uint16_t want;
  } steps[] = {
      {3, true, 0x0008},  {0, true, 0x0009},  {15, true, 0x8009}, {3, false, 0x8001},
      {3, false, 0x8001}, {16, true, 0x8001}, {-1, true, 0x8001},
  };
  for (const auto& s : steps) {
    store_->SetLampGroupBit(kKey, 2, s.group, s.member);
    EXPECT_EQ(store_->Lamps(kKey).at(2).Groups, s.want) << s.group << " " << s.member;
  }
  EXPECT_EQ(store_->Config().Devices[kKey].LastScanAt, "2024-01-02T03:04:05Z");
  EXPECT_FALSE(store_->Lamps(kKey).at(2).Scanned);
}

TEST_F(StoreRecords, SetNamesAppliesAllListsInOrderAndSavesOnce) {
  // Address 0 comes twice on purpose: entries are applied in order, so the later name and note
  // win.
  std::vector<store::NameEntry> lamps = {{0, "Первая", "старая"}, {1, "Вторая", ""}, {0, "Новая", "заметка"}};
  // All three lists share one entry type, but groups have no note, so this one must not reach the
  // file.
  std::vector<store::NameEntry> groups = {{15, "Все", "не хранится"}};
  std::vector<store::NameEntry> switches = {{0, "Кнопка 1", ""}, {0, "Кнопка у двери", ""}};
  ASSERT_TRUE(store_->SetNames(kKey, lamps, groups, switches));

  auto read = store_->Lamps(kKey);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].Name, "Новая");
  EXPECT_EQ(read[0].Note, "заметка");
  EXPECT_EQ(read[1].Name, "Вторая");
  EXPECT_EQ(store_->Switches(kKey).at(0).Name, "Кнопка у двери");

  auto dev = File()["devices"][kKey];
  EXPECT_EQ(dev["groups"]["15"], nlohmann::json::parse(R"({"name":"Все"})"));
  EXPECT_EQ(dev["lamps"]["0"]["note"], "заметка");
  EXPECT_EQ(dev["switches"]["0"]["name"], "Кнопка у двери");
}

TEST_F(StoreRecords, KeysThatAreNotNumbersAreSkippedButKept) {
  // Each table mixes keys that are whole numbers with keys that are not. "1a" must be passed over
  // as a whole and not read as group 1.
  WriteFile(path_,
            R"({"devices":{")" + kKey +
                R"(":{"lamps":{"x":{"name":"рукой"},"2":{"name":"два"},"10":{"name":"десять"},"":{}},)"
                R"("groups":{"1a":{"name":"g"}},"switches":{"-":{}},)"
                R"("readdress_snapshot":{"at":"","count":2,"lamps":{"y":{"name":"рукой"},"4":{"name":"четыре"}}}}}})");
  Reopen();
  auto snapshot = store_->ReaddressSnapshot(kKey);
  ASSERT_TRUE(snapshot);
  auto byAddress = store::LampsByAddress(*snapshot);
  // The snapshot's lamps follow the same rule: "y" is passed over and only "4" is returned.
  ASSERT_EQ(byAddress.size(), 1u);
  EXPECT_EQ(byAddress.at(4)->Name, "четыре");
  EXPECT_EQ(store_->PlacedAt(kKey, 0), std::nullopt);
  auto lamps = store_->Lamps(kKey);
  ASSERT_EQ(lamps.size(), 2u);
  EXPECT_EQ(lamps[2].Name, "два");
  EXPECT_EQ(lamps[10].Name, "десять");
  EXPECT_TRUE(store_->Groups(kKey).empty());
  EXPECT_TRUE(store_->Switches(kKey).empty());

  // Setting a name rewrites the file, and this is the moment when the skipped entries could be
  // lost.
  ASSERT_TRUE(store_->SetLampName(kKey, 3, "три", ""));
  std::string text = ReadFile(path_);
  // The text includes its line break and ten spaces of indent, so a change in how files are laid
  // out fails here too.
  EXPECT_NE(text.find("\"x\": {\n          \"name\": \"рукой\""), std::string::npos) << text;
  // Keys are sorted as text and not as numbers, so "10" comes before "2".
  EXPECT_LT(text.find("\"10\""), text.find("\"2\"")) << text;
  auto dev = File()["devices"][kKey];
  EXPECT_TRUE(dev["lamps"].contains(""));
  EXPECT_TRUE(dev["groups"].contains("1a"));
  EXPECT_TRUE(dev["switches"].contains("-"));
}

TEST_F(StoreRecords, FailedSaveKeepsTheNameInMemory) {
  // A file appears where the settings directory should be made.
  path_ = dir_.File("later/config.json");
  // The directory does not exist yet, and opening a store there still works; it is needed only
  // when saving.
  Reopen();
  WriteFile(dir_.File("later"), "x");

  auto saved = store_->SetGroupName(kKey, 4, "Лестница");
  ASSERT_FALSE(saved);
  // Searching backwards from position 0 can only match at the start, so this is a check of the
  // prefix. The rest of the message comes from the system and may vary.
  EXPECT_EQ(saved.error().Message().rfind("не удалось создать каталог " + dir_.File("later") + ": ", 0), 0u)
      << saved.error().Message();
  // A failed save is reported but not undone, so the name can still be written by a later save.
  EXPECT_EQ(store_->Groups(kKey).at(4).Name, "Лестница");
}

TEST_F(StoreRecords, FoundLampsSurviveAReopenUntilForgottenAndOnlyRealAddressesCount) {
  // The values in order are on, level, whether on is known, whether a command was recorded, and
  // the commanded on and level. The JSON below shows the pairing.
  const store::FoundLamp lit{true, 200, true, true, true, 180};
  const store::FoundLamp guessed{false, 90, false, false, false, 0};
  store_->KeepFoundLamps(kKey, {{3, lit}, {63, guessed}});
  ASSERT_TRUE(store_->Save());
  // Only what differs from the usual case is written: on_known appears when it is false, and
  // commanded when there was a command.
  EXPECT_EQ(File()["devices"][kKey]["found_lamps"],
            nlohmann::json::parse(R"({"3":{"on":true,"level":200,"commanded":{"on":true,"level":180}},
                                      "63":{"on":false,"level":90,"on_known":false}})"));
  Reopen();
  EXPECT_EQ(store_->FoundLamps(kKey), (std::map<int, store::FoundLamp>{{3, lit}, {63, guessed}}));
  store_->ForgetFoundLamp(kKey, 3);
  // The key differs only in its port, which is enough to make it another device.
  store_->ForgetFoundLamp("10.0.0.5:1", 63);  // another controller's record is not this one's
  ASSERT_TRUE(store_->Save());
  Reopen();
  EXPECT_EQ(store_->FoundLamps(kKey), (std::map<int, store::FoundLamp>{{63, guessed}}));
  store_->ForgetFoundLamp(kKey, 63);
  ASSERT_TRUE(store_->Save());
  // Once the last lamp is forgotten the whole key goes, rather than staying as an empty object.
  EXPECT_FALSE(File()["devices"][kKey].contains("found_lamps"));

  // An address no unit has, edited in by hand, stays in the file but is never put back.
  WriteFile(path_, R"({"devices":{")" + kKey +
                       R"(":{"found_lamps":{"64":{"on":true,"level":5},"7":{"on":true,"level":5}}}}})");
  Reopen();
  // Address 63 was accepted above and 64 is left out here, so the valid addresses end at 63.
  EXPECT_EQ(store_->FoundLamps(kKey), (std::map<int, store::FoundLamp>{{7, {true, 5}}}));
  WriteFile(path_, R"({"devices":{")" + kKey + R"(":{"found_lamps":{"7":{"on":1}}}}})");
  // A malformed record under a valid address makes the whole open fail, unlike the address 64,
  // which is only passed over.
  EXPECT_FALSE(store::Store::Open(path_));
}
