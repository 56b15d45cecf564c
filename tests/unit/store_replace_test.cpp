// How a save replaces the settings file: the file's owner and mode stay, a
// symbolic link stays a link to a file with the new text, and what an
// interrupted save left behind can be removed at the next start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "store/store.h"
#include "store_files.h"
#include "testkit/temp_dir.h"

using storetest::Exists;
using storetest::ReadFile;
using storetest::WriteFile;

namespace {

namespace fs = std::filesystem;

// A function that returns a value cannot use ASSERT, so a failed open is recorded here and null is
// returned. Callers that go on using the store assert on it first.
std::shared_ptr<store::Store> openOk(const std::string& path) {
  auto st = store::Store::Open(path);
  EXPECT_TRUE(st) << (st ? "" : st.error().Message());
  return st ? *st : nullptr;
}

// Uses lstat so that a link is described itself and not the file it points to. The word struct is
// needed because a function named stat exists as well.
struct stat statOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(StoreReplace, KeepsTheModeOfTheFile) {
  testkit::TempDir dir;
  std::string path = dir.File("config.json");
  for (mode_t mode : {0600, 0640, 0664}) {
    // The trace prints the mode in decimal, so 0600 appears as 384.
    SCOPED_TRACE(mode);
    auto st = openOk(path);
    ASSERT_TRUE(st);
    // Creates the file, since chmod needs one and opening a store does not write it.
    ASSERT_TRUE(st->Save());
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    // This save replaces the file. A new file made with default permissions would lose the mode
    // set above: under the common umask 022, for example, 0664 would become 0644.
    ASSERT_TRUE(st->SetController("plc", 1824, false));
    // The mask leaves the permission bits and drops the file type that st_mode also carries.
    EXPECT_EQ(statOf(path).st_mode & 07777, mode);
    EXPECT_EQ(openOk(path)->Controller().Host, "plc");
  }
}

TEST(StoreReplace, KeepsTheOwnerOfTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a file away";
  testkit::TempDir dir;
  std::string path = dir.File("config.json");
  auto st = openOk(path);
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->Save());
  // The numbers need no matching accounts, because chown takes any ids from the superuser.
  ASSERT_EQ(::chown(path.c_str(), 4321, 8765), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(st->SetController("plc", 1824, false));
  auto after = statOf(path);
  EXPECT_EQ(after.st_uid, 4321u);
  EXPECT_EQ(after.st_gid, 8765u);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
}

TEST(StoreReplace, WritesThroughSymbolicLinks) {
  testkit::TempDir dir;
  fs::create_directories(dir.File("etc"));
  fs::create_directories(dir.File("data"));
  struct Case {
    const char* name;
    std::string link;
    std::string target;
  } cases[] = {
      {"relative link", dir.File("etc/relative.json"), dir.File("data/relative.json")},
      {"absolute link", dir.File("etc/absolute.json"), dir.File("data/absolute.json")},
      {"link to a link", dir.File("etc/chain.json"), dir.File("data/chain.json")},
      {"link to a file not yet there", dir.File("etc/new.json"), dir.File("data/new.json")},
  };
  // A relative target is resolved from the directory of the link, so this one leads from etc to
  // data.
  fs::create_symlink("../data/relative.json", cases[0].link);
  fs::create_symlink(cases[1].target, cases[1].link);
  // Two steps: chain.json leads to middle.json beside it, and that one leads to the file in data.
  fs::create_symlink("middle.json", cases[2].link);
  fs::create_symlink("../data/chain.json", dir.File("etc/middle.json"));
  fs::create_symlink("../data/new.json", cases[3].link);
  // The fourth target is left out so that the save has to create the file at the end of its link.
  for (const auto& c : {cases[0], cases[1], cases[2]}) {
    WriteFile(c.target, "{}");
    ASSERT_EQ(::chmod(c.target.c_str(), 0600), 0);
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = openOk(c.link);
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->SetController("plc", 1900, false));
    EXPECT_TRUE(fs::is_symlink(c.link));
    // symlink_status does not follow links, so this shows that the target is a plain file itself
    // and the link was not moved there.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.target)));
    EXPECT_EQ(ReadFile(c.link), ReadFile(c.target));
    EXPECT_EQ(openOk(c.target)->Controller().Port, 1900);
    // Temporary files are looked for beside the link as well as beside the target.
    EXPECT_EQ(storetest::TempFilesOf(c.link), 0);
    EXPECT_EQ(storetest::TempFilesOf(c.target), 0);
  }
  EXPECT_EQ(statOf(cases[0].target).st_mode & 07777, 0600u);
}

TEST(StoreReplace, LinkLoopIsAFailureToReplace) {
  testkit::TempDir dir;
  std::string path = dir.File("config.json");
  // Opened while nothing is at the path, so that the loop made next is met only by the save.
  auto st = openOk(path);
  ASSERT_TRUE(st);
  fs::create_symlink("other.json", path);
  fs::create_symlink("config.json", dir.File("other.json"));
  auto saved = st->SetController("plc", 1824, false);
  ASSERT_FALSE(saved);
  std::string prefix = "не удалось заменить " + path + ": ";
  // Asserted because the next line reads the cause through this pointer.
  ASSERT_NE(saved.error().Cause(), nullptr);
  EXPECT_EQ(saved.error().Message(), prefix + saved.error().Cause()->Message());
}

TEST(StoreReplace, LeftoversOfAnInterruptedSaveAreRemovedOnRequest) {
  testkit::TempDir dir;
  fs::create_directories(dir.File("data"));
  std::string direct = dir.File("config.json");
  std::string linked = dir.File("linked.json");
  std::string target = dir.File("data/linked.json");
  fs::create_symlink("data/linked.json", linked);
  // For the linked file the leftovers lie beside the target in data, not beside the link, so the
  // cleanup has to follow the link to find them.
  for (const auto& file : {direct, target}) {
    WriteFile(file, R"({"listen":":9000"})");
    // The fixed name of earlier versions and a name of this one's.
    WriteFile(file + ".tmp", R"({"listen":":90)");
    WriteFile(file + ".tmp.a1B2c3", R"({"listen":":90)");
  }

  for (const auto& [path, file] : {std::pair{direct, direct}, std::pair{linked, target}}) {
    SCOPED_TRACE(path);
    auto st = openOk(path);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->Config().Listen, ":9000");
    EXPECT_EQ(storetest::TempFilesOf(file), 2) << "opening alone writes nothing";
    // Removal happens only on this call; the check before it shows that both files were still
    // there after opening.
    st->RemoveLeftovers();
    EXPECT_EQ(storetest::TempFilesOf(file), 0);
  }
}

TEST(StoreReplace, NeverWritesThroughALinkAtTheTemporaryName) {
  testkit::TempDir dir;
  std::string path = dir.File("config.json");
  std::string victim = dir.File("victim");
  WriteFile(victim, "keep me");
  auto st = openOk(path);
  ASSERT_TRUE(st);
  // A save that simply opened this name for writing would follow the link and overwrite the other
  // file.
  fs::create_symlink(victim, path + ".tmp");
  ASSERT_TRUE(st->SetController("plc", 1824, false));
  EXPECT_EQ(ReadFile(victim), "keep me");
  EXPECT_EQ(openOk(path)->Controller().Host, "plc");
  // The link itself counts as a temporary file and must be gone after the save, while the file it
  // pointed to keeps its text.
  EXPECT_EQ(storetest::TempFilesOf(path), 0);
}

}  // namespace
