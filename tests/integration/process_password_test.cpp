// -set-password and -clear-password as an installer runs them: the
// password from standard input, the hash in the settings file, nothing in
// the clear anywhere, and the process gone at once; beside a running
// service that saves all the time, every run tells the truth.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "service_process.h"
#include "sim/simulator.h"
#include "testkit/process.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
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
  struct stat st{};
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

TEST(PasswordCommand, APasswordThatIsNotUtf8IsRefusedAndNothingIsWritten) {
  testkit::TempDir dir;
  const std::string config = dir.File("config.json");
  // "Пароль" as a CP1251 terminal sends it, and a lone continuation byte.
  for (const char* input : {"\xCF\xE0\xF0\xEE\xEB\xFC\n", "abc\x80\n"}) {
    auto r = ruxDaliWithInput(input, "-config " + config + " -set-password");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Ошибка: пароль не в кодировке UTF-8; переключите терминал на UTF-8 и повторите\n");
  }
  EXPECT_FALSE(std::filesystem::exists(config));
}

// The superuser sets the first password of a fresh install: the new file
// belongs to the service's user, who owns the directory, and that user can
// go on using it.
TEST(PasswordCommand, AFileTheSuperuserCreatesBelongsToTheDirectorysOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser";
  testkit::TempDir dir;
  const std::string settingsDir = dir.File("rux-dali");
  std::filesystem::create_directory(settingsDir);
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chown(dir.Path().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(settingsDir.c_str(), kNobody, kNobody), 0);
  const std::string config = settingsDir + "/config.json";

  auto set = ruxDaliWithInput("пароль\n", "-config " + config + " -set-password");
  ASSERT_EQ(set.status, 0) << set.err;
  struct stat st{};
  ASSERT_EQ(::stat(config.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto asService = testkit::RunProcess({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                        testkit::BinaryPath("rux-dali"), "-config", config, "-clear-password"});
  EXPECT_EQ(asService.status, 0) << asService.err;
  EXPECT_EQ(hashIn(testkit::ReadFile(config)), "");
}

// A service renames lamps as fast as it is answered while -set-password
// (and now and then -clear-password) runs again and again beside it: each
// run that says it saved left its change in the file, and the service's
// saves, its last one at its stop included, never put an older hash back;
// none of them fails.
TEST(PasswordCommand, EveryRunBesideARunningServiceTellsTheTruth) {
  sim::Options options;
  options.busUp = true;
  auto started = sim::Simulator::Start(options);
  ASSERT_TRUE(started) << started.error().Message();
  testkit::TempDir dir;
  const std::string config = dir.File("config.json");
  servicetest::ServiceProcess service(config, (*started)->Addr());
  ASSERT_TRUE(service.Started()) << service.Child().Output();
  ASSERT_TRUE(service.RenameOnceConnected(0, "первая"));

  std::atomic<bool> stop{false};
  std::atomic<int> saved{0};
  std::atomic<int> failed{0};
  std::string firstFailure;
  std::jthread renames([&] {
    auto http = service.Client();
    for (int seq = 0; !stop; ++seq) {
      auto [status, body] = service.Rename(http, seq % 8, "имя " + std::to_string(seq));
      if (status == 200) {
        saved++;
      } else if (failed++ == 0) {
        firstFailure = std::to_string(status) + " " + body;
      }
    }
  });

  // Every sixth run clears the password instead.
  constexpr int kRuns = 36;
  auto clears = [](int run) { return run % 6 == 4; };
  std::string word;
  int sets = 0;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string before = hashIn(testkit::ReadFile(config));
    word = "пароль " + std::to_string(run);
    auto r = clears(run) ? testkit::RunProcess({testkit::BinaryPath("rux-dali"), "-config", config, "-clear-password"})
                         : ruxDaliWithInput(word + "\n", "-config " + config + " -set-password");
    ASSERT_EQ(r.status, 0) << r.err;
    sets += clears(run) ? 0 : 1;
    auto holdsItsChange = [&] {
      const std::string hash = hashIn(testkit::ReadFile(config));
      return clears(run) ? hash.empty() : hash != before && util::VerifyPassword(hash, word);
    };
    EXPECT_TRUE(holdsItsChange());
    // The service saves a few times more; the change must still be there.
    const int savedBefore = saved.load();
    ASSERT_TRUE(testkit::WaitUntil([&] { return saved.load() >= savedBefore + 3 || failed.load() > 0; }));
    EXPECT_TRUE(holdsItsChange()) << "undone by a save of the service";
  }
  EXPECT_EQ(sets, 30);
  stop = true;
  renames.join();
  EXPECT_EQ(failed.load(), 0) << firstFailure;
  EXPECT_GE(saved.load(), 3 * kRuns);

  service.Child().Signal(SIGTERM);
  EXPECT_EQ(service.Child().Wait().status, 0);
  EXPECT_TRUE(util::VerifyPassword(hashIn(testkit::ReadFile(config)), word)) << "the last save keeps it";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "no temporary file is left";
}
