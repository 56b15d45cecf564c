// The settings file changed outside the store while it holds the settings
// in memory (a person with an editor, another process): a save lays the
// store's own changes over the file's, a reload takes the file's in under
// the store's unsaved ones, and a file that is no settings document is
// never written over.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "store/store.h"
#include "store_files.h"
#include "testkit/temp_dir.h"
#include "util/json.h"

using storetest::ReadFile;
using storetest::WriteFile;

namespace {

// The key under "devices" is the controller's host and port joined by a colon, so it has to agree
// with kStart.
const std::string kDev = "10.0.0.5:1824";

std::shared_ptr<store::Store> openOk(const std::string& path) {
  auto st = store::Store::Open(path);
  EXPECT_TRUE(st) << (st ? "" : st.error().Message());
  // A failed open is recorded as a test failure and yields null, so callers check the pointer
  // before using it.
  return st ? *st : nullptr;
}

// A person's edit of the file's settings, written back in place.
void editFile(const std::string& path, const std::function<void(nlohmann::json&)>& edit) {
  auto doc = util::ParseJson(ReadFile(path));
  // ASSERT_TRUE leaves only this helper, not the calling test; the file then stays unedited and
  // the caller's later checks run against it.
  ASSERT_TRUE(doc);
  edit(*doc);
  WriteFile(path, doc->dump(2));
}

// Two named lamps, lamp 1 in group 0, and the controller at 10.0.0.5.
const char* const kStart = R"({"controller":{"host":"10.0.0.5","port":1824},"devices":{"10.0.0.5:1824":{"lamps":{)"
                           R"("1":{"name":"Старое","groups":1,"groups_read":true},"2":{"name":"Второе"}}}}})";

// Returns a reference into doc, so assigning through it edits the document. A missing key would be
// created by operator[] rather than reported.
nlohmann::json& lampIn(nlohmann::json& doc, const char* unit) { return doc["devices"][kDev]["lamps"][unit]; }

}  // namespace

TEST(StoreOutside, ASaveKeepsWhatWasChangedInTheFileAndLaysItsOwnChangeOverIt) {
  // In each case person edits the file behind the open store, ours changes the store and saves,
  // and check states the merged result. The same check runs on the file and on memory.
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> person;
    std::function<void(store::Store&)> ours;
    std::function<void(const store::Config&)> check;
  } cases[] = {
      {"another lamp's name", [](auto& doc) { lampIn(doc, "2")["name"] = "Кухня"; },
       [](auto& st) { ASSERT_TRUE(st.SetLampName(kDev, 1, "Холл", "")); },
       [](const auto& cfg) {
         EXPECT_EQ(cfg.Devices.at(kDev).Lamps.at("1").Name, "Холл");
         EXPECT_EQ(cfg.Devices.at(kDev).Lamps.at("2").Name, "Кухня");
       }},
      {"one name changed by both: the change being saved wins", [](auto& doc) { lampIn(doc, "1")["name"] = "Кухня"; },
       [](auto& st) { ASSERT_TRUE(st.SetLampName(kDev, 1, "Холл", "")); },
       [](const auto& cfg) { EXPECT_EQ(cfg.Devices.at(kDev).Lamps.at("1").Name, "Холл"); }},
      {"one lamp, other fields", [](auto& doc) { lampIn(doc, "1")["note"] = "у окна"; },
       [](auto& st) {
         // Setting a group bit changes memory only, unlike SetLampName, so this case has to call
         // Save itself.
         st.SetLampGroupBit(kDev, 1, 3, true);
         ASSERT_TRUE(st.Save());
       },
       [](const auto& cfg) {
         EXPECT_EQ(cfg.Devices.at(kDev).Lamps.at("1").Note, "у окна");
         // The mask starts at 1, group 0, and gains bit 3: 0b0001 | 0b1000 = 0b1001.
         EXPECT_EQ(cfg.Devices.at(kDev).Lamps.at("1").Groups, 0b1001);
         EXPECT_EQ(cfg.Devices.at(kDev).Lamps.at("1").Name, "Старое");
       }},
      {"a lamp the person removed", [](auto& doc) { doc["devices"][kDev]["lamps"].erase("2"); },
       [](auto& st) { ASSERT_TRUE(st.SetLampName(kDev, 1, "Холл", "")); },
       [](const auto& cfg) {
         // The store still had lamp 2 in memory when it saved. As it had not changed that lamp
         // itself, the removal stands and the lamp is not written back.
         EXPECT_FALSE(cfg.Devices.at(kDev).Lamps.contains("2"));
         EXPECT_EQ(cfg.Devices.at(kDev).Lamps.at("1").Name, "Холл");
       }},
      {"the controller and a title",
       [](auto& doc) {
         doc["controller"]["host"] = "10.0.0.7";
         doc["devices"][kDev]["title"] = "Щит 1";
       },
       [](auto& st) { ASSERT_TRUE(st.SetGroupName(kDev, 4, "Коридор")); },
       [](const auto& cfg) {
         EXPECT_EQ(cfg.Controller.Host, "10.0.0.7");
         EXPECT_EQ(cfg.Devices.at(kDev).Title, "Щит 1");
         EXPECT_EQ(cfg.Devices.at(kDev).Groups.at("4").Name, "Коридор");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempDir dir;
    const std::string path = dir.File("config.json");
    WriteFile(path, kStart);
    auto st = openOk(path);
    ASSERT_TRUE(st);
    // The edit comes after the open, so the store's memory is out of date by the time it saves.
    editFile(path, c.person);
    c.ours(*st);
    // A fresh store reads the merged file from disk, independently of what the first one holds in
    // memory.
    auto reopened = openOk(path);
    ASSERT_TRUE(reopened);
    c.check(reopened->Config());
    // Taking the notice clears it, so one outside change is reported a single time.
    EXPECT_TRUE(st->TakeOutsideChange());
    EXPECT_FALSE(st->TakeOutsideChange()) << "told once";
    SCOPED_TRACE("in memory");
    // The save has also brought the person's edits into the store's own memory, with no Reload in
    // between.
    c.check(st->Config());
  }
}

TEST(StoreOutside, AFileOnlyThisStoreChangedIsNoOutsideChange) {
  testkit::TempDir dir;
  const std::string path = dir.File("config.json");
  WriteFile(path, kStart);
  auto st = openOk(path);
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->SetLampName(kDev, 1, "Холл", ""));
  // The second save finds the file as the first one left it, not as it was at opening; the store
  // must recognise its own write as no outside change.
  ASSERT_TRUE(st->SetLampName(kDev, 2, "Кухня", ""));
  ASSERT_TRUE(st->Reload());
  EXPECT_FALSE(st->TakeOutsideChange());
}

TEST(StoreOutside, AFileThatIsNoSettingsDocumentIsNeverWrittenOver) {
  testkit::TempDir dir;
  const std::string path = dir.File("config.json");
  WriteFile(path, kStart);
  auto st = openOk(path);
  ASSERT_TRUE(st);
  // The first 40 bytes end right after "port":, so a value and the closing braces are missing and
  // the text cannot be parsed.
  const std::string halfDone = std::string(kStart).substr(0, 40);
  WriteFile(path, halfDone);

  auto saved = st->SetLampName(kDev, 1, "Холл", "");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().Message().starts_with("файл " + path +
                                                  " изменён вне службы и не разбирается; он оставлен как есть: "))
      << saved.error().Message();
  EXPECT_EQ(ReadFile(path), halfDone);
  // Reload fails on the same text and leaves memory alone, including the name that could not be
  // saved.
  EXPECT_FALSE(st->Reload());
  EXPECT_EQ(st->Lamps(kDev).at(1).Name, "Холл") << "the change waits in memory";

  WriteFile(path, kStart);
  // Once the file parses again, a plain Save writes the waiting name without it being set a second
  // time.
  ASSERT_TRUE(st->Save());
  EXPECT_EQ(openOk(path)->Lamps(kDev).at(1).Name, "Холл");
  EXPECT_EQ(openOk(path)->Lamps(kDev).at(2).Name, "Второе");
}

TEST(StoreOutside, AReloadTakesTheFileInUnderTheUnsavedChanges) {
  testkit::TempDir dir;
  const std::string path = dir.File("config.json");
  WriteFile(path, kStart);
  auto st = openOk(path);
  ASSERT_TRUE(st);
  st->SetLampGroupBit(kDev, 2, 5, true);  // not saved
  // The person renames the very lamp whose group bit is still unsaved, so the reload has to merge
  // by field, not by lamp.
  editFile(path, [](auto& doc) {
    lampIn(doc, "2")["name"] = "Кухня";
    lampIn(doc, "1")["name"] = "Холл";
  });
  const std::string edited = ReadFile(path);

  ASSERT_TRUE(st->Reload());
  EXPECT_TRUE(st->TakeOutsideChange());
  EXPECT_EQ(ReadFile(path), edited) << "a reload writes nothing";
  auto lamps = st->Lamps(kDev);
  EXPECT_EQ(lamps.at(1).Name, "Холл");
  EXPECT_EQ(lamps.at(2).Name, "Кухня");
  // Lamp 2 has no groups in the file, so the 32 seen here is the unsaved bit 5, carried through
  // the reload.
  EXPECT_EQ(lamps.at(2).Groups, 1 << 5);

  std::filesystem::remove(path);
  // A missing file is an error for Reload, which has nothing to read, but not for Save, which
  // creates it again from memory.
  auto missing = st->Reload();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "файла " + path + " нет");
  EXPECT_EQ(st->Lamps(kDev).at(1).Name, "Холл") << "the settings stay";
  ASSERT_TRUE(st->Save()) << "a file removed is written anew from memory";
  // The rewritten file also holds the group bit that had been waiting unsaved since before the
  // reload.
  EXPECT_EQ(openOk(path)->Lamps(kDev).at(2).Groups, 1 << 5);
}

// -clear-password beside -set-password: the hash of the store that set or
// cleared it is what its save writes, whatever the file got meanwhile.
TEST(StoreOutside, TheStoreThatChangesThePasswordWinsOverTheFilesHash) {
  testkit::TempDir dir;
  const std::string path = dir.File("config.json");
  WriteFile(path, kStart);
  // Both stores open before either one saves, so neither has the other's change in memory.
  auto clearing = openOk(path);
  auto setting = openOk(path);
  ASSERT_TRUE(clearing && setting);
  ASSERT_TRUE(setting->SetPasswordHash("$argon2id$v=19$m=8192,t=2,p=1$c2FsdA$aGFzaA"));
  // This store's hash was empty from the start, yet setting it to empty still counts as a change
  // and removes the hash the other store has just written.
  ASSERT_TRUE(clearing->SetPasswordHash(""));
  EXPECT_EQ(openOk(path)->PasswordHash(), "");
  EXPECT_EQ(openOk(path)->Lamps(kDev).at(1).Name, "Старое");
}
