// The password hash in the settings file: kept exactly through load and
// save, the file private while it holds one, and never lost to a save of a
// process that did not set it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "store/store.h"
#include "store_files.h"
#include "testkit/temp_dir.h"

using storetest::ReadFile;
using storetest::WriteFile;

namespace {

// A hash as libsodium writes it; the store never looks inside.
const std::string kHash =
    "$argon2id$v=19$m=8192,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g";

mode_t modeOf(const std::string& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::shared_ptr<store::Store> openOk(const std::string& path) {
  auto st = store::Store::Open(path);
  EXPECT_TRUE(st) << (st ? "" : st.error().Message());
  return st ? *st : nullptr;
}

}  // namespace

TEST(StorePassword, HashSurvivesLoadAndSaveUnchangedAndKeepsTheFilePrivate) {
  testkit::TempDir dir;
  const std::string path = dir.File("config.json");
  const std::string text =
      "{\n"
      "  \"listen\": \":8912\",\n"
      "  \"controller\": {\n"
      "    \"host\": \"10.0.0.5\",\n"
      "    \"port\": 1824,\n"
      "    \"auto_connect\": true\n"
      "  },\n"
      "  \"password_hash\": \"" +
      kHash +
      "\"\n"
      "}";
  WriteFile(path, text);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  auto st = openOk(path);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->PasswordHash(), kHash);
  ASSERT_TRUE(st->Save());
  EXPECT_EQ(ReadFile(path), text);
  EXPECT_EQ(modeOf(path), 0600u) << "a file with a hash in it is for its owner alone";
  ASSERT_TRUE(st->SetLampName("10.0.0.5:1824", 0, "Лампа", ""));
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(openOk(path)->PasswordHash(), kHash);
}

TEST(StorePassword, SetAndClearWriteTheFileAtOnce) {
  testkit::TempDir dir;
  const std::string path = dir.File("new/config.json");
  auto st = openOk(path);
  ASSERT_TRUE(st);
  ASSERT_TRUE(st->SetPasswordHash(kHash));
  EXPECT_EQ(modeOf(path), 0600u) << "a new file is private from its first byte";
  EXPECT_NE(ReadFile(path).find("\"password_hash\": \"" + kHash + "\""), std::string::npos);

  ASSERT_TRUE(st->SetPasswordHash(""));
  EXPECT_EQ(ReadFile(path).find("password_hash"), std::string::npos);
  EXPECT_EQ(openOk(path)->PasswordHash(), "");
}

// The service holds the file open for months while -set-password and
// -clear-password change it beside it; its saves, the last one at its
// stop included, must leave their change in place.
TEST(StorePassword, ASaveOfAnotherProcessKeepsTheFilesHash) {
  testkit::TempDir dir;
  const std::string path = dir.File("config.json");
  auto service = openOk(path);
  ASSERT_TRUE(service);
  ASSERT_TRUE(service->Save());

  auto commandLine = openOk(path);
  ASSERT_TRUE(commandLine->SetPasswordHash(kHash));
  ASSERT_TRUE(service->SetLampName("", 3, "Холл", ""));
  EXPECT_EQ(openOk(path)->PasswordHash(), kHash);
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(service->PasswordHash(), "") << "the running service keeps what it read at its start";

  ASSERT_TRUE(openOk(path)->SetPasswordHash(""));
  ASSERT_TRUE(service->Save());
  EXPECT_EQ(openOk(path)->PasswordHash(), "");
  EXPECT_EQ(openOk(path)->Lamps("").at(3).Name, "Холл");
}

TEST(StorePassword, AHashThatIsNotTextIsADecodeError) {
  testkit::TempDir dir;
  const std::string path = dir.File("config.json");
  WriteFile(path, R"({"password_hash": 5})");
  auto st = store::Store::Open(path);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("не удалось разобрать " + path)) << st.error().Message();
}
