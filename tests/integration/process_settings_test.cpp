// The settings file edited by a person while the service runs: taken in on
// SIGHUP, kept by every save after it (its last one at the stop included),
// and never written over when it cannot be read or decoded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "service_process.h"
#include "sim/simulator.h"
#include "testkit/process.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "util/json.h"

namespace {

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A person's edit: the file's settings changed by edit and written back in place.
template <class Edit>
void editFile(const std::string& path, Edit edit) {
  auto doc = util::ParseJson(testkit::ReadFile(path));
  ASSERT_TRUE(doc) << testkit::ReadFile(path);
  edit(*doc);
  writeFile(path, doc->dump(2));
}

// A lamp's name in the file; empty when it has none.
std::string nameInFile(const std::string& path, const std::string& device, int unit) {
  auto doc = util::ParseJson(testkit::ReadFile(path));
  if (!doc) return "";
  const auto& lamps = (*doc)["devices"][device]["lamps"];
  auto it = lamps.find(std::to_string(unit));
  return it == lamps.end() ? "" : it->value("name", "");
}

// A simulator, a settings file and the service on it, with lamp 1 named once the link is up.
class SettingsEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Options options;
    options.busUp = true;
    auto started = sim::Simulator::Start(options);
    ASSERT_TRUE(started) << started.error().Message();
    sim_ = std::move(*started);
    dev_ = sim_->Addr();
  }

  // prefix runs the service (as another user, say).
  void StartService(std::vector<std::string> prefix = {}) {
    service_.emplace(config_, dev_, std::move(prefix));
    ASSERT_TRUE(service_->Started()) << service_->Child().Output();
    ASSERT_TRUE(service_->RenameOnceConnected(1, "Холл"));
  }

  std::unique_ptr<sim::Simulator> sim_;
  std::string dev_;
  testkit::TempDir dir_;
  const std::string config_ = dir_.File("config.json");
  std::optional<servicetest::ServiceProcess> service_;
};

}  // namespace

TEST_F(SettingsEdit, AnEditWhileRunningIsTakenInAtSighupAndNeverUndone) {
  ASSERT_NO_FATAL_FAILURE(StartService());

  editFile(config_, [&](nlohmann::json& doc) {
    doc["devices"][dev_]["lamps"]["2"]["name"] = "Кухня";
    doc["devices"][dev_]["title"] = "Щит 1";
  });
  service_->Child().Signal(SIGHUP);
  EXPECT_TRUE(testkit::WaitUntil([&] { return service_->NameInState(2) == "Кухня"; })) << "the reload shows the edit";
  EXPECT_EQ(service_->NameInState(1), "Холл");

  // Edited again without a reload: the next save of the page keeps it.
  editFile(config_, [&](nlohmann::json& doc) { doc["devices"][dev_]["lamps"]["3"]["name"] = "Склад"; });
  auto http = service_->Client();
  ASSERT_EQ(service_->Rename(http, 1, "Холл 2").first, 200);
  EXPECT_EQ(nameInFile(config_, dev_, 1), "Холл 2");
  EXPECT_EQ(nameInFile(config_, dev_, 2), "Кухня");
  EXPECT_EQ(nameInFile(config_, dev_, 3), "Склад");
  EXPECT_EQ(service_->NameInState(3), "Склад") << "the page shows what the save took in";

  // Edited once more and the service stopped: its last save keeps it too.
  editFile(config_, [&](nlohmann::json& doc) { doc["devices"][dev_]["lamps"]["4"]["name"] = "Чердак"; });
  service_->Child().Signal(SIGTERM);
  auto ended = service_->Child().Wait();
  EXPECT_EQ(ended.status, 0) << ended.err;
  EXPECT_EQ(nameInFile(config_, dev_, 4), "Чердак");
  EXPECT_EQ(nameInFile(config_, dev_, 3), "Склад");
  EXPECT_EQ(util::ParseJson(testkit::ReadFile(config_))->at("devices").at(dev_).value("title", ""), "Щит 1");
}

TEST_F(SettingsEdit, AHalfDoneEditFailsTheSaveAndStaysUntilItIsMended) {
  ASSERT_NO_FATAL_FAILURE(StartService());

  const std::string good = testkit::ReadFile(config_);
  const std::string broken = good.substr(0, good.size() / 2);
  writeFile(config_, broken);
  auto http = service_->Client();
  auto [status, body] = service_->Rename(http, 1, "Холл 2");
  EXPECT_EQ(status, 500);
  EXPECT_NE(body.find("изменён вне службы и не разбирается; он оставлен как есть"), std::string::npos) << body;
  EXPECT_EQ(testkit::ReadFile(config_), broken);

  writeFile(config_, good);
  // Mended: the change the failed save kept in memory is saved over the mended file.
  ASSERT_EQ(service_->Rename(http, 5, "Окно").first, 200);
  EXPECT_EQ(nameInFile(config_, dev_, 1), "Холл 2");
  EXPECT_EQ(nameInFile(config_, dev_, 5), "Окно");
}

// The service's user can no longer read its file (the superuser made it
// his own): a save refuses to write a file without what it could not read,
// says so, and the file with its password stays; the last save at the stop too.
TEST_F(SettingsEdit, AFileTheServiceCannotReadIsNeverWrittenOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs the superuser to run the service as another user";
  constexpr uid_t kNobody = 65534;
  ASSERT_EQ(::chown(dir_.Path().c_str(), kNobody, kNobody), 0);
  ASSERT_NO_FATAL_FAILURE(StartService({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"}));

  editFile(config_, [](nlohmann::json& doc) { doc["password_hash"] = "$argon2id$v=19$m=8192,t=2,p=1$c2FsdA$aGFzaA"; });
  ASSERT_EQ(::chown(config_.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(config_.c_str(), 0600), 0);
  const std::string held = testkit::ReadFile(config_);

  auto http = service_->Client();
  auto [status, body] = service_->Rename(http, 1, "Холл 2");
  EXPECT_EQ(status, 500);
  EXPECT_NE(body.find("не удалось прочитать " + config_ + ": Permission denied"), std::string::npos) << body;
  EXPECT_EQ(testkit::ReadFile(config_), held);
  auto state = http.Get("/api/state");
  ASSERT_TRUE(state);
  EXPECT_NE(state->body.find("\"save_error\""), std::string::npos) << "the page says so";

  service_->Child().Signal(SIGTERM);
  auto ended = service_->Child().Wait();
  EXPECT_NE(ended.err.find("Ошибка: не удалось сохранить настройки: не удалось прочитать " + config_),
            std::string::npos)
      << ended.err;
  EXPECT_EQ(testkit::ReadFile(config_), held);
}
