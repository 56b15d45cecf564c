// -set-password and -clear-password as an installer runs them: the
// password from standard input, the hash in the settings file, nothing in
// the clear anywhere, and the process gone at once.
#include <gtest/gtest.h>
#include <sys/stat.h>


#include "testkit/process.h"
#include "testkit/temp_dir.h"
#include "util/password.h"

namespace {

// rux-dali with input on its standard input, through the shell's pipe.
testkit::ProcessResult ruxDaliWithInput(const std::string& input, const std::string& args) {
  return testkit::RunProcess(
      {"/bin/sh", "-c", "printf '%s' \"$1\" | \"$2\" " + args, "sh", input, testkit::BinaryPath("rux-dali")});
}

std::string hashIn(const std::string& text) {
  const std::string key = "\"password_hash\": \"";
  auto at = text.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return text.substr(at, text.find('"', at) - at);
}

}  // namespace

TEST(PasswordCommand, SetsAndClearsTheHashAndExits) {
  testkit::TempDir dir;
  const std::string config = dir.File("config.json");
  auto set = ruxDaliWithInput("верный пароль\n", "-config " + config + " -set-password");
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "Пароль сохранён в " + config + "; служба применит его при следующем запуске\n");
  const std::string saved = testkit::ReadFile(config);
  EXPECT_EQ(saved.find("верный"), std::string::npos) << "never in the clear";
  EXPECT_TRUE(util::VerifyPassword(hashIn(saved), "верный пароль")) << saved;
  struct stat st {};
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto clear = testkit::RunProcess({testkit::BinaryPath("rux-dali"), "-config", config, "-clear-password"});
  ASSERT_EQ(clear.status, 0) << clear.err;
  EXPECT_EQ(clear.out, "Пароль удалён из " + config + "; служба применит это при следующем запуске\n");
  EXPECT_EQ(testkit::ReadFile(config).find("password_hash"), std::string::npos);
}

TEST(PasswordCommand, AnEmptyPasswordIsRefusedAndNothingIsWritten) {
  testkit::TempDir dir;
  const std::string config = dir.File("config.json");
  for (const char* input : {"", "\n", "\r\n"}) {
    auto r = ruxDaliWithInput(input, "-config " + config + " -set-password");
    EXPECT_EQ(r.status, 1) << input;
    EXPECT_EQ(r.err, "Ошибка: пароль не может быть пустым\n");
  }
  EXPECT_EQ(testkit::ReadFile(config), "");
}
