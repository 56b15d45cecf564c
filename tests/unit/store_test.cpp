/*
 * Exercises store::Store through its public calls against real files: most tests write a
 * config.json into a temporary directory, open it, read or change settings, and compare the
 * getters or the bytes on disk with what is wanted. Setters are judged twice where it matters,
 * once in the live store and once by opening the same path again. Failures are compared by text,
 * context first and then the message of the cause, so rewording an error in the store breaks these
 * tests. The DefaultPath tests ask their question in a forked child, because environment and
 * effective user id belong to the whole process.
 */
#include "store/store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store_files.h"
#include "testkit/file_size_limit.h"
#include "testkit/temp_dir.h"
#include "util/json.h"

using storetest::Exists;
using storetest::ReadFile;
using storetest::WriteFile;

namespace {

// Compared byte for byte with a first save, so key order, the two-space indent and the missing
// final newline all count. There is no "devices" key, because an empty device list is left out.
const char* const kDefaultFile =
    "{\n"
    "  \"listen\": \":8912\",\n"
    "  \"controller\": {\n"
    "    \"host\": \"\",\n"
    "    \"port\": 1824,\n"
    "    \"auto_connect\": false\n"
    "  }\n"
    "}";

// EXPECT in a helper records the failure but does not stop the calling test, so callers must still
// ASSERT_TRUE the pointer before using it. The conditional in the message keeps error() from being
// called on a success.
std::shared_ptr<store::Store> openOk(const std::string& path) {
  auto st = store::Store::Open(path);
  EXPECT_TRUE(st) << (st ? "" : st.error().Message());
  return st ? *st : nullptr;
}

// POSIX offers no plain read of the mask: umask returns the old value only while setting a new
// one. It is 0 between the two calls, so no other thread may create files meanwhile.
mode_t currentUmask() {
  mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

// Runs in the current directory dir until the end of the scope.
class ChangeDir {
 public:
  // The old directory is taken in the initialiser list, before the body moves away; the destructor
  // would otherwise have nothing to return to.
  explicit ChangeDir(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ChangeDir() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

}  // namespace

// A missing file is not an error: Open answers with defaults and leaves the disk alone, and only
// the first save creates both missing directory levels, etc and rux-dali, and then the file.
TEST(StoreOpen, MissingFileGivesDefaultsAndFirstSaveCreatesDirectories) {
  testkit::TempDir dir;
  std::string path = dir.File("etc/rux-dali/config.json");
  auto st = openOk(path);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Path(), path);
  auto cfg = st->Config();
  EXPECT_EQ(cfg.Listen, ":8912");
  EXPECT_EQ(cfg.Controller.Host, "");
  EXPECT_EQ(cfg.Controller.Port, 1824);
  EXPECT_FALSE(cfg.Controller.AutoConnect);
  EXPECT_TRUE(cfg.Devices.empty());
  // Checks the topmost missing directory, so that even a parent created early by Open would be
  // noticed.
  EXPECT_FALSE(Exists(dir.File("etc"))) << "Open must not write anything";

  ASSERT_TRUE(st->Save());
  EXPECT_EQ(ReadFile(path), kDefaultFile);
  EXPECT_EQ(storetest::TempFilesOf(path), 0);
  struct stat sd{}, sf{};
  ASSERT_EQ(::stat(dir.File("etc").c_str(), &sd), 0);
  ASSERT_EQ(::stat(path.c_str(), &sf), 0);
  // The expected modes follow the mask of whoever runs the test: with umask 022 they are 0755 and
  // 0644, with 077 they are 0700 and 0600. Fixed numbers would fail on machines with a stricter
  // mask.
  EXPECT_EQ(sd.st_mode & 0777, 0755 & ~currentUmask());
  EXPECT_EQ(sf.st_mode & 0777, 0644 & ~currentUmask());
}

// An empty listen and a port of 0 count as not given and take the defaults, as do absent keys and
// null at any depth shown here. In the second case "" becomes ":8912" and 0 becomes 1824, while
// the host "h" beside them is kept. Unknown keys are passed over, even when they hold arrays or
// objects.
TEST(StoreOpen, DecodesOverDefaultsAndReplacesEmptyValues) {
  struct Case {
    const char* text;
    const char* listen;
    const char* host;
    int port;
    bool autoConnect;
  } cases[] = {
      {R"({"controller":{"host":"10.0.0.5"}})", ":8912", "10.0.0.5", 1824, false},
      {R"({"listen":"","controller":{"host":"h","port":0}})", ":8912", "h", 1824, false},
      {R"({"listen":"127.0.0.1:80","controller":{"host":"plc","port":502,"auto_connect":true}})", "127.0.0.1:80", "plc",
       502, true},
      {R"({"extra":[1,2],"controller":{"host":"h","x":{"y":1}},"listen":":9000"})", ":9000", "h", 1824, false},
      {R"({"listen":null,"controller":null,"devices":null})", ":8912", "", 1824, false},
      {R"({"controller":{"host":null,"port":null,"auto_connect":null}})", ":8912", "", 1824, false},
      {"null", ":8912", "", 1824, false},
      {"{}", ":8912", "", 1824, false},
  };
  testkit::TempDir dir;
  std::string path = dir.File("config.json");
  // All cases share one path, so each round overwrites the previous text and opens a new store on
  // it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFile(path, c.text);
    auto st = openOk(path);
    ASSERT_TRUE(st);
    auto cfg = st->Config();
    EXPECT_EQ(cfg.Listen, c.listen);
    EXPECT_EQ(cfg.Controller.Host, c.host);
    EXPECT_EQ(cfg.Controller.Port, c.port);
    EXPECT_EQ(cfg.Controller.AutoConnect, c.autoConnect);
    EXPECT_TRUE(cfg.Devices.empty());
  }
}

// Beyond broken syntax, a wrong type at any level refuses the whole document; nothing is half
// loaded. Numbers must be written as integers: 1824.0 and 1e3 are whole values but still refused.
// A group mask has 16 bits, so 65536 and -1 both fall outside it.
TEST(StoreOpen, RejectsTextThatIsNotASettingsDocument) {
  const char* cases[] = {
      "",
      " \n",
      "not json",
      "{",
      "[]",
      "42",
      R"({"listen":5})",
      R"({"controller":[]})",
      R"({"controller":"10.0.0.5"})",
      R"({"controller":{"host":1}})",
      R"({"controller":{"port":"1824"}})",
      R"({"controller":{"port":1824.5}})",
      R"({"controller":{"port":1824.0}})",
      R"({"controller":{"port":1e3}})",
      R"({"controller":{"port":99999999999}})",
      R"({"controller":{"auto_connect":"true"}})",
      R"({"controller":{"auto_connect":1}})",
      R"({"devices":[]})",
      R"({"devices":{"a":"x"}})",
      R"({"devices":{"a":{"title":7}}})",
      R"({"devices":{"a":{"last_scan_at":false}}})",
      R"({"devices":{"a":{"lamps":[]}}})",
      R"({"devices":{"a":{"lamps":{"1":"x"}}}})",
      R"({"devices":{"a":{"lamps":{"1":{"groups":65536}}}}})",
      R"({"devices":{"a":{"lamps":{"1":{"groups":-1}}}}})",
      R"({"devices":{"a":{"lamps":{"1":{"groups":1.5}}}}})",
      R"({"devices":{"a":{"lamps":{"1":{"groups":"3"}}}}})",
      R"({"devices":{"a":{"lamps":{"1":{"name":["x"]}}}}})",
      R"({"devices":{"a":{"lamps":{"1":{"present":"yes"}}}}})",
      R"({"devices":{"a":{"groups":{"1":{"name":1}}}}})",
      R"({"devices":{"a":{"switches":{"1":[]}}}})",
  };
  testkit::TempDir dir;
  std::string path = dir.File("config.json");
  std::string prefix = "не удалось разобрать " + path + ": ";
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    WriteFile(path, text);
    auto st = store::Store::Open(path);
    ASSERT_FALSE(st);
    // rfind with start position 0 can match only at the very beginning, so this is a "starts with"
    // test; it returns 0 on a match and npos otherwise.
    EXPECT_EQ(st.error().Message().rfind(prefix, 0), 0u) << st.error().Message();
    ASSERT_NE(st.error().Cause(), nullptr);
    // The message must be the prefix and the text of the cause with nothing between or after them.
    // The null check above has to come first, because Cause() is dereferenced here.
    EXPECT_EQ(st.error().Message(), prefix + st.error().Cause()->Message());
  }
}

// A file of nothing but brackets is refused at the first level too deep,
// without building its tree.
TEST(StoreOpen, RefusesNestingDeeperThanAnySettingsDocument) {
  // The text before the brackets is 11 characters long and its brace already takes level 1. So
  // kMaxJsonDepth - 1 brackets still fit, and the next one, at position 11 + kMaxJsonDepth counted
  // from 1, is refused. The other brackets of the 1048576 must not matter.
  testkit::TempDir dir;
  std::string path = dir.File("config.json");
  WriteFile(path, "{\"devices\":" + std::string(1 << 20, '['));
  auto st = store::Store::Open(path);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(),
            fmt::format("не удалось разобрать {}: неверный JSON в позиции {}: вложенность глубже {} уровней", path,
                        util::kMaxJsonDepth + 11, util::kMaxJsonDepth));
}

// A hand-edited file with a stray byte in a name must not stop the start.
TEST(StoreOpen, ReadsIllFormedUtf8InNamesAsReplacementCharacters) {
  testkit::TempDir dir;
  std::string path = dir.File("config.json");
  // Each bad byte turns into its own replacement character. In \xcf\xf0\xe8 every byte opens a
  // sequence that the next one does not continue, which gives three marks, and \xe0\xe0 gives two.
  // The valid note beside them must come through unchanged.
  WriteFile(path,
            "{\"controller\":{\"host\":\"plc\xff\"},"
            "\"devices\":{\"a\":{\"lamps\":{\"1\":{\"name\":\"\xcf\xf0\xe8\",\"note\":\"ok\"}},"
            "\"groups\":{\"2\":{\"name\":\"\xe0\xe0\"}}}}}");
  auto st = openOk(path);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Controller().Host, "plc\uFFFD");
  auto lamps = st->Lamps("a");
  EXPECT_EQ(lamps[1].Name, "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(lamps[1].Note, "ok");
  EXPECT_EQ(st->Groups("a")[2].Name, "\uFFFD\uFFFD");
  // The next save writes the repaired text.
  ASSERT_TRUE(st->Save());
  EXPECT_NE(ReadFile(path).find("\"plc\uFFFD\""), std::string::npos);
}

// Names for people, whether a hand-edited file or a setter brings them.
TEST(StoreNames, ControlAndReorderingCharactersNeverReachTheStore) {
  // The first half brings the characters in through JSON escapes in the file, the second through
  // every name setter used here, and both ways must end in the same cleaned text. The names sit in
  // lamps, groups, switches, the readdress snapshot and the handover block, so a field that skips
  // the cleaning shows up.
  testkit::TempDir dir;
  std::string path = dir.File("config.json");
  WriteFile(path, R"({"devices":{"a":{"lamps":{"1":{"name":"a\u0000b\u202Ec","note":"\u001b[2Jx\r\ny"}},)"
                  R"("groups":{"2":{"name":"\u2067G\u2069"}},"switches":{"3":{"name":"S\u0085\u007f"}},)"
                  R"("readdress_snapshot":{"lamps":{"4":{"name":"\u200Fold","note":"\u009bn"}}},)"
                  R"("handover":{"object":"\u202Eo","customer":"c\u0000","installer":"i\u001b"}}}})");
  auto st = openOk(path);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Lamps("a")[1].Name, "abc");
  // The escape character goes but the printable "[2J" after it stays, and \r\n together become one
  // space.
  EXPECT_EQ(st->Lamps("a")[1].Note, "[2Jx y");
  EXPECT_EQ(st->Groups("a")[2].Name, "G");
  EXPECT_EQ(st->Switches("a")[3].Name, "S ");
  auto snapshot = st->ReaddressSnapshot("a");
  ASSERT_TRUE(snapshot);
  // The snapshot is keyed by the number as text, "4", unlike Lamps, Groups and Switches, which are
  // indexed by the number itself.
  EXPECT_EQ(snapshot->Lamps["4"].Name, "old");
  EXPECT_EQ(snapshot->Lamps["4"].Note, "n");
  EXPECT_EQ(st->Handover("a"), (store::HandoverNames{"o", "c", "i"}));

  using namespace std::string_literals;
  // The s suffix keeps the whole literal. As a plain C string it would end at the zero byte, and
  // the test would pass on "x" without ever showing the store an embedded zero.
  ASSERT_TRUE(st->SetLampName("a", 5, "x\0y\u202D"s, "\u2066z"));
  ASSERT_TRUE(st->SetGroupName("a", 6, "\tg\u200E"));
  ASSERT_TRUE(st->SetSwitchName("a", 7, "\u0090s"));
  // One call carries lamps, groups and switches in that order, using numbers the single setters
  // above did not touch, so each path into the store leaves its own trace.
  ASSERT_TRUE(st->SetNames("a", {{8, "\u202Al", "\u202Cm"}}, {{9, "\x7fg", ""}}, {{10, "\x01s", ""}}));
  ASSERT_TRUE(st->SetHandover("a", {"\u2068O", "C\u0085", "\u007fI"}));
  // The same checks run on the live store and on one read back from disk. There is no Save in
  // between, so the setters themselves must have written the cleaned names.
  for (const auto& reread : {st, openOk(path)}) {
    ASSERT_TRUE(reread);
    auto lamps = reread->Lamps("a");
    EXPECT_EQ(lamps[5].Name, "xy");
    EXPECT_EQ(lamps[5].Note, "z");
    EXPECT_EQ(lamps[8].Name, "l");
    EXPECT_EQ(lamps[8].Note, "m");
    EXPECT_EQ(reread->Groups("a")[6].Name, " g");
    EXPECT_EQ(reread->Groups("a")[9].Name, "g");
    EXPECT_EQ(reread->Switches("a")[7].Name, "s");
    EXPECT_EQ(reread->Switches("a")[10].Name, "s");
    EXPECT_EQ(reread->Handover("a"), (store::HandoverNames{"O", "C ", "I"}));
  }
}

// Both ends of the 16-bit range are taken. A null lamp is not skipped: it becomes an entry with
// default values, which is why three lamps are counted and lamp 2 has mask 0 with GroupsRead
// false.
TEST(StoreOpen, AcceptsTheWholeRangeOfAGroupMask) {
  testkit::TempDir dir;
  std::string path = dir.File("config.json");
  WriteFile(path, R"({"devices":{"a":{"lamps":{"0":{"groups":0},"1":{"groups":65535},"2":null}}}})");
  auto st = openOk(path);
  ASSERT_TRUE(st);
  auto lamps = st->Lamps("a");
  ASSERT_EQ(lamps.size(), 3u);
  EXPECT_EQ(lamps[0].Groups, 0);
  EXPECT_EQ(lamps[1].Groups, 65535);
  EXPECT_EQ(lamps[2].Groups, 0);
  EXPECT_FALSE(lamps[2].GroupsRead);
}

// A directory at the path exists but cannot be read as a file, which must not be taken for the
// missing file that gives defaults. Unlike removed permission bits, this also stops a superuser.
TEST(StoreOpen, UnreadableFileIsAReadError) {
  testkit::TempDir dir;
  std::string path = dir.File("config.json");
  std::filesystem::create_directory(path);
  auto st = store::Store::Open(path);
  ASSERT_FALSE(st);
  std::string prefix = "не удалось прочитать " + path + ": ";
  EXPECT_EQ(st.error().Message().rfind(prefix, 0), 0u) << st.error().Message();
  ASSERT_NE(st.error().Cause(), nullptr);
  EXPECT_EQ(st.error().Message(), prefix + st.error().Cause()->Message());
}

TEST(StoreSave, WritesTheExactFileText) {
  testkit::TempDir dir;
  std::string path = dir.File("config.json");
  // Compact, shuffled and with unknown keys: the save rewrites it by its own rules.
  WriteFile(path, R"({"devices":{"z":{},"10.0.0.5:1824":{"last_scan_at":"2024-05-01T10:00:00+03:00","unknown":1,)"
                  R"("switches":{"3":{"name":"Кнопка"}},"groups":{"1":{"name":"Свет"},"0":{"name":""}},)"
                  R"("lamps":{"2":{"present":true,"scanned":true,"groups_read":true,"groups":5,"note":"у входа",)"
                  R"("baseline_groups":4,"name":"Холл <A&B>"},"10":{"baseline_groups":null}},"title":"Щит 1",)"
                  R"("baseline_at":"2024-05-02T09:00:00+03:00","readdress_snapshot":{"lamps":{"4":{"level":-1,)"
                  R"("groups":null,"name":"Кухня"},"0":{"now":3,"level":128,"groups":6}},"count":9,)"
                  R"("at":"2024-05-03T08:00:00+03:00"}}},)"
                  R"("controller":{"auto_connect":true,"port":1824,"host":"10.0.0.5"},"listen":":8912"})");
  auto st = openOk(path);
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->Save());
  const std::string want =
      "{\n"
      "  \"listen\": \":8912\",\n"
      "  \"controller\": {\n"
      "    \"host\": \"10.0.0.5\",\n"
      "    \"port\": 1824,\n"
      "    \"auto_connect\": true\n"
      "  },\n"
      "  \"devices\": {\n"
      "    \"10.0.0.5:1824\": {\n"
      "      \"title\": \"Щит 1\",\n"
      "      \"lamps\": {\n"
      "        \"10\": {\n"
      "          \"groups\": 0,\n"
      "          \"groups_read\": false,\n"
      "          \"scanned\": false,\n"
      "          \"present\": false\n"
      "        },\n"
      "        \"2\": {\n"
      "          \"name\": \"Холл \\u003cA\\u0026B\\u003e\",\n"
      "          \"note\": \"у входа\",\n"
      "          \"groups\": 5,\n"
      "          \"groups_read\": true,\n"
      "          \"scanned\": true,\n"
      "          \"present\": true,\n"
      "          \"baseline_groups\": 4\n"
      "        }\n"
      "      },\n"
      "      \"groups\": {\n"
      "        \"0\": {},\n"
      "        \"1\": {\n"
      "          \"name\": \"Свет\"\n"
      "        }\n"
      "      },\n"
      "      \"switches\": {\n"
      "        \"3\": {\n"
      "          \"name\": \"Кнопка\"\n"
      "        }\n"
      "      },\n"
      "      \"last_scan_at\": \"2024-05-01T10:00:00+03:00\",\n"
      "      \"baseline_at\": \"2024-05-02T09:00:00+03:00\",\n"
      "      \"readdress_snapshot\": {\n"
      "        \"at\": \"2024-05-03T08:00:00+03:00\",\n"
      "        \"count\": 9,\n"
      "        \"lamps\": {\n"
      "          \"0\": {\n"
      "            \"groups\": 6,\n"
      "            \"level\": 128,\n"
      "            \"now\": 3\n"
      "          },\n"
      "          \"4\": {\n"
      "            \"name\": \"Кухня\"\n"
      "          }\n"
      "        }\n"
      "      }\n"
      "    },\n"
      "    \"z\": {}\n"
      "  }\n"
      "}";
  EXPECT_EQ(ReadFile(path), want);

  // What was written reads back to the same settings and saves to the same bytes.
  auto again = openOk(path);
  // The second round starts from the store's own output. It catches a value that is written in a
  // form the reader takes differently, which a single save cannot show.
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->Save());
  EXPECT_EQ(ReadFile(path), want);
}

// The title comes only from the file and no call here sets it, so it must be carried through every
// rewrite that another setter causes.
TEST(StoreSave, HandWrittenTitleSurvivesSaves) {
  testkit::TempDir dir;
  std::string path = dir.File("config.json");
  WriteFile(path, R"({"devices":{"10.0.0.5:1824":{"title":"Щит 1"}}})");
  auto st = openOk(path);
  ASSERT_TRUE(st);
  // Two different setters write in each round, and i % 2 flips auto_connect so that the controller
  // part changes as well. Units 0, 1 and 2 are named, hence the three lamps expected at the end.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(st->SetLampName("10.0.0.5:1824", i, "Лампа", ""));
    ASSERT_TRUE(st->SetController("10.0.0.5", 1824, i % 2 == 0));
  }
  auto reopened = openOk(path);
  ASSERT_TRUE(reopened);
  auto cfg = reopened->Config();
  // Checked before the lookups below, because operator[] would quietly add an empty device and
  // hide that the entry was lost.
  ASSERT_TRUE(cfg.Devices.contains("10.0.0.5:1824"));
  EXPECT_EQ(cfg.Devices["10.0.0.5:1824"].Title, "Щит 1");
  EXPECT_EQ(cfg.Devices["10.0.0.5:1824"].Lamps.size(), 3u);
}

TEST(StoreSave, HandoverNamesAreKeptPerControllerAndLeftOutWhenEmpty) {
  testkit::TempDir dir;
  std::string path = dir.File("config.json");
  auto st = openOk(path);
  ASSERT_TRUE(st);
  // The quotation marks and the Cyrillic text also have to survive escaping on save and decoding
  // on the next open.
  const store::HandoverNames names{"ЖК «Северный»", "ООО \"Заказчик\"", "Иванов"};
  ASSERT_TRUE(st->SetHandover("10.0.0.5:1824", names));
  ASSERT_TRUE(st->SetLampName("10.0.0.6:1824", 0, "Лампа", ""));
  auto reopened = openOk(path);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->Handover("10.0.0.5:1824"), names);
  EXPECT_EQ(reopened->Handover("10.0.0.6:1824"), store::HandoverNames{});
  // This controller was never mentioned, yet asking for it gives empty names, the same answer as
  // for a known controller without any.
  EXPECT_EQ(reopened->Handover("10.0.0.7:1824"), store::HandoverNames{});
  const std::string text = ReadFile(path);
  // First and last occurrence coincide only when the word stands in the file once. Two missing
  // results would be equal too, but the names read back above rule that out.
  EXPECT_EQ(text.find("handover"), text.rfind("handover")) << "only the controller that has names writes them";
}

TEST(StoreSave, PathWithoutDirectoryIsWrittenInTheWorkingDirectory) {
  testkit::TempDir dir;
  // Declared after dir and so destroyed before it: the process is back in its old directory by the
  // time the temporary one ends.
  ChangeDir cd(dir.Path());
  auto st = openOk("rux-dali.json");
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->SetController("plc", 1824, false));
  EXPECT_TRUE(Exists(dir.File("rux-dali.json")));
  EXPECT_EQ(storetest::TempFilesOf(dir.File("rux-dali.json")), 0);
  // Counts everything in the directory, so a leftover under a name that the check for temporary
  // files does not look for is caught as well.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

// Each case makes a different step fail: creating the directory, writing the file, and reading
// what is at the target. In all of them the setter reports the error, yet the getters already show
// the new controller, so a later save can still write it.
TEST(StoreSave, FailuresNameTheStepAndKeepTheChangeInMemory) {
  testkit::TempDir dir;
  struct Case {
    const char* name;
    std::string path;
    std::string prefix;
    bool sizeLimited = false;
  } cases[] = {
      {"directory under a file", dir.File("plain/sub/config.json"),
       "не удалось создать каталог " + dir.File("plain/sub") + ": "},
      // A write that fails half-way leaves no temporary file.
      {"file size limit", dir.File("f/config.json"), "не удалось записать " + dir.File("f/config.json") + ": ", true},
      // The written temporary file is removed again.
      // What cannot be read is never written over.
      {"target is a directory", dir.File("r/config.json"), "не удалось прочитать " + dir.File("r/config.json") + ": "},
  };
  std::vector<std::shared_ptr<store::Store>> stores;
  // Opened while all three paths are still missing, so each store starts from defaults without an
  // error. With the obstacles in place first, Open itself could fail and the save would never be
  // reached.
  for (const auto& c : cases) stores.push_back(openOk(c.path));
  // The obstacles appear after opening, as they would while the process runs.
  WriteFile(dir.File("plain"), "x");
  // The entry inside keeps the target from being an empty directory. The expected prefix speaks of
  // reading, so the save must look at the target before it replaces it.
  std::filesystem::create_directories(dir.File("r/config.json/inside"));

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    auto& st = stores[i];
    ASSERT_TRUE(st);
    // The lambda bounds the life of the size limit to the one call under test. Left in force, the
    // limit would also cover whatever the rest of the loop writes. The optional stays empty for
    // the other two cases.
    auto saved = [&] {
      std::optional<testkit::SmallFileSizeLimit> limit;
      if (c.sizeLimited) limit.emplace();
      return st->SetController("10.0.0.5", 1824, true);
    }();
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().Message().rfind(c.prefix, 0), 0u) << saved.error().Message();
    ASSERT_NE(saved.error().Cause(), nullptr);
    EXPECT_EQ(saved.error().Message(), c.prefix + saved.error().Cause()->Message());
    EXPECT_EQ(st->Controller().Host, "10.0.0.5");
    EXPECT_TRUE(st->Controller().AutoConnect);
    EXPECT_EQ(storetest::TempFilesOf(c.path), 0) << "a failed save takes its temporary file away";
  }
}

// Four writers save through one store while a reader keeps parsing the file. It must find a
// complete object at every look, and no writer's names may be lost at the end.
TEST(StoreSave, ConcurrentSavesAlwaysLeaveAWholeFile) {
  testkit::TempDir dir;
  std::string path = dir.File("config.json");
  auto st = openOk(path);
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->Save());

  constexpr int kWriters = 4;
  constexpr int kNamesEach = 16;
  // The threads only count into atomics and the expectations run after the joins. The reader uses
  // writersLeft as its stop signal, so a writer that never counted down would hang the test.
  std::atomic<int> writersLeft{kWriters};
  std::atomic<int> badReads{0};
  std::atomic<int> failedSaves{0};

  // Started before the writers, and safe to do so because a save has already put a whole file in
  // place; otherwise the first look could find nothing and count as a bad read.
  std::thread reader([&] {
    // Every look at the file while saves run must find a whole document.
    while (writersLeft.load() > 0) {
      auto text = ReadFile(path);
      auto doc = util::ParseJson(text);
      if (!doc || !doc->is_object()) badReads++;
      (void)st->Lamps("10.0.0.5:1824");
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kNamesEach; ++i) {
        // Gives each writer its own block of 16 units: writer 2 at i = 3 takes unit 35. No two
        // threads touch the same lamp, so each final value has exactly one right answer.
        int unit = w * kNamesEach + i;
        // Long names make each write take long enough to overlap with others.
        if (!st->SetLampName("10.0.0.5:1824", unit, std::string(2000, static_cast<char>('a' + w)), "")) failedSaves++;
        // The bit is the writer's number, so a lamp's mask tells who wrote it. The explicit Save
        // that follows puts this change into the file.
        st->SetLampGroupBit("10.0.0.5:1824", unit, w, true);
        if (!st->Save()) failedSaves++;
      }
      writersLeft--;
    });
  }
  // Writers are joined first, since the reader's loop ends only once the last of them has counted
  // down.
  for (auto& t : writers) t.join();
  reader.join();

  EXPECT_EQ(failedSaves.load(), 0);
  EXPECT_EQ(badReads.load(), 0);
  EXPECT_EQ(storetest::TempFilesOf(path), 0);
  auto reopened = openOk(path);
  ASSERT_TRUE(reopened);
  auto lamps = reopened->Lamps("10.0.0.5:1824");
  ASSERT_EQ(lamps.size(), static_cast<std::size_t>(kWriters * kNamesEach));
  // unit / 16 leads back to the writer: unit 35 gives 2, so its name must be 2000 times 'c' and
  // its mask 1 << 2 = 4. A name or bit overwritten by an older state would differ.
  for (const auto& [unit, lamp] : lamps) {
    EXPECT_EQ(lamp.Name, std::string(2000, static_cast<char>('a' + unit / kNamesEach))) << unit;
    EXPECT_EQ(lamp.Groups, 1u << (unit / kNamesEach)) << unit;
  }
}

// With no host or with port 0 there is no address to dial, and the result is empty rather than
// half an address such as ":1824". Colons in the host mean IPv6 and bring brackets, but a host
// that already has them gets no second pair.
TEST(ControllerAddr, JoinsHostAndPort) {
  struct Case {
    const char* host;
    int port;
    const char* want;
  } cases[] = {
      {"", 1824, ""},
      {"", 0, ""},
      {"10.0.0.5", 0, ""},
      {"10.0.0.5", 1824, "10.0.0.5:1824"},
      {"plc.local", 502, "plc.local:502"},
      {"fe80::1", 1824, "[fe80::1]:1824"},
      {"::1", 7, "[::1]:7"},
      {"fe80::1%eth0", 1824, "[fe80::1%eth0]:1824"},
      {"[fe80::1]", 1824, "[fe80::1]:1824"},
  };
  for (const auto& c : cases) {
    store::Controller ctl{c.host, c.port, false};
    EXPECT_EQ(ctl.Addr(), c.want) << c.host << " " << c.port;
  }
}

namespace {

struct EnvCase {
  const char* xdg;   // null: unset
  const char* home;  // null: unset
};

// DefaultPath as seen by a child process with the given environment and,
// when asked, a non-zero effective user id.
std::string defaultPathInChild(const EnvCase& env, bool asUser) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // A null pointer removes the variable, while an empty string sets it to nothing. The table
    // needs both, because they are separate states of an environment.
    auto set = [](const char* name, const char* value) {
      if (value == nullptr) {
        ::unsetenv(name);
      } else {
        ::setenv(name, value, 1);
      }
    };
    set("XDG_CONFIG_HOME", env.xdg);
    set("HOME", env.home);
    // Only a superuser has to step down, and only a superuser can switch to an arbitrary id. If
    // the switch fails, the child exits with 2 and gives no answer, instead of answering for the
    // wrong user.
    if (asUser && ::geteuid() == 0 && ::seteuid(65534) != 0) ::_exit(2);
    std::string got = store::DefaultPath();
    // The child leaves through _exit, not exit or return, so it runs no exit handlers, does not
    // flush output buffers inherited from the parent and never goes on with the remaining tests. A
    // short write gives status 1.
    ssize_t n = ::write(fds[1], got.data(), got.size());
    ::_exit(n == static_cast<ssize_t>(got.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  // The parent has closed its own write end by now. With it open, read would never report the end
  // of the data, and the loop would wait forever after the child is gone.
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // The status is collected only after the pipe is drained, so a child blocked on a full pipe
  // could not deadlock with the wait. Ending by a signal counts as failure just like a non-zero
  // exit code.
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return out;
}

}  // namespace

// An empty XDG_CONFIG_HOME counts as unset and gives way to HOME. A relative one does not: it
// leads straight to rux-dali.json in the working directory, even though HOME is usable. A slash at
// the end of either variable is not doubled.
TEST(DefaultPath, UserConfigDirectoryOrWorkingDirectory) {
  struct Case {
    EnvCase env;
    const char* want;
  } cases[] = {
      {{"/xdg", "/home/u"}, "/xdg/rux-dali/config.json"},
      {{"/xdg/", nullptr}, "/xdg/rux-dali/config.json"},
      {{"", "/home/u"}, "/home/u/.config/rux-dali/config.json"},
      {{nullptr, "/home/u"}, "/home/u/.config/rux-dali/config.json"},
      {{nullptr, "/"}, "/.config/rux-dali/config.json"},
      {{"relative/xdg", "/home/u"}, "rux-dali.json"},
      {{nullptr, nullptr}, "rux-dali.json"},
      {{"", ""}, "rux-dali.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env.xdg ? c.env.xdg : "(unset)") + " " + (c.env.home ? c.env.home : "(unset)"));
    // asUser is true so that the table also holds when the tests run as a superuser, who would
    // otherwise get the path under /etc in every case.
    EXPECT_EQ(defaultPathInChild(c.env, true), c.want);
  }
}

TEST(DefaultPath, SuperuserUsesEtc) {
  // An ordinary user cannot take on id 0, so the case is skipped there rather than failed.
  if (::geteuid() != 0) GTEST_SKIP() << "needs effective user id 0";
  // Both variables are set to usable values on purpose: for effective id 0 they must be ignored.
  EXPECT_EQ(defaultPathInChild({"/xdg", "/root"}, false), "/etc/rux-dali/config.json");
}
