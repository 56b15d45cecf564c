// Stopping never waits for the bus: SIGTERM while a job waits for a slow
// controller ends the rux-dali process at once, with the settings saved,
// including what the job had confirmed.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sim/simulator.h"
#include "store/store.h"
#include "testkit/free_port.h"
#include "testkit/process.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace {

using namespace std::chrono_literals;

// How long the stop may take; the controller would hold the job far longer.
constexpr auto kStopWithin = 5s;

struct Running {
  std::unique_ptr<sim::Simulator> sim;
  testkit::TempDir dir;
  std::string config = dir.File("config.json");
  int port = testkit::FreePort();
  std::unique_ptr<testkit::ChildProcess> child;

  explicit Running(sim::Options options) {
    options.busUp = true;
    auto started = sim::Simulator::Start(options);
    if (!started) throw std::runtime_error(started.error().Message());
    sim = std::move(*started);
    child = std::make_unique<testkit::ChildProcess>(
        std::vector<std::string>{testkit::BinaryPath("rux-dali"), "-config", config, "-listen",
                                 "127.0.0.1:" + std::to_string(port), "-controller", sim->Addr()});
  }

  httplib::Client Http() const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(5, 0);
    return c;
  }

  nlohmann::json State() const {
    auto res = Http().Get("/api/state");
    return res ? nlohmann::json::parse(res->body) : nlohmann::json{};
  }

  bool Connected() const {
    return testkit::WaitUntil([&] { return State().value("status", nlohmann::json{}).value("connected", false); });
  }

  // Sends SIGTERM and waits no longer than kStopWithin for the exit.
  testkit::ProcessResult Terminate() {
    child->Signal(SIGTERM);
    return child->Wait(std::chrono::duration_cast<std::chrono::milliseconds>(kStopWithin));
  }
};

TEST(ProcessStop, SigtermDuringReaddressing) {
  sim::Options o;
  o.reinitTime = 150s;
  Running run(o);
  ASSERT_TRUE(run.child->WaitForOutput("Веб-интерфейс:"));
  ASSERT_TRUE(run.Connected());
  auto res = run.Http().Post("/api/bus/reinit", R"({"confirm":"WYIUSVMDDHDLDD"})", "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  ASSERT_TRUE(testkit::WaitUntil([&] {
    for (const auto& f : run.sim->Received())
      if (f.Cmd == 0x74 && f.Flag == 1) return true;
    return false;
  }));
  auto r = run.Terminate();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Завершение работы…"), std::string::npos) << r.out;
  auto saved = store::Store::Open(run.config);
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)->Controller().Addr(), run.sim->Addr());
  EXPECT_TRUE((*saved)->Controller().AutoConnect);
}

TEST(ProcessStop, SigtermDuringMatrixApplyKeepsTheConfirmedChanges) {
  Running run(sim::Options{});
  ASSERT_TRUE(run.child->WaitForOutput("Веб-интерфейс:"));
  ASSERT_TRUE(run.Connected());
  // More changes than can pass before the controller goes quiet below, also
  // when the machine delays the state reads for seconds: the job's pauses
  // between changes alone make this one last half a minute.
  std::string changes;
  for (int unit = 1; unit <= 60; ++unit) {
    for (int group = 0; group < 16; ++group) {
      if (!changes.empty()) changes += ",";
      changes += R"({"unit":)" + std::to_string(unit) + R"(,"group":)" + std::to_string(group) + R"(,"member":true})";
    }
  }
  auto res = run.Http().Post("/api/apply", R"({"changes":[)" + changes + "]}", "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  // The first change is confirmed; then the controller stops answering.
  ASSERT_TRUE(testkit::WaitUntil([&] {
    auto state = run.State();
    return state.contains("job") && state["job"]["ok"] >= 1;
  }));
  run.sim->DropReplies(1000);
  // A later request is out and waits for its answer. When one was already out
  // as the controller went quiet, the next comes only after its time-out.
  const auto sent = run.sim->Received().size();
  ASSERT_TRUE(testkit::WaitUntil([&] { return run.sim->Received().size() > sent; }, 20s));
  ASSERT_TRUE(run.State()["job"]["running"] == true);
  auto r = run.Terminate();
  EXPECT_EQ(r.status, 0) << r.err;
  auto saved = store::Store::Open(run.config);
  ASSERT_TRUE(saved);
  auto lamps = (*saved)->Lamps(run.sim->Addr());
  EXPECT_EQ(lamps[1].Groups & 0x0001, 0x0001);
  EXPECT_TRUE(lamps[1].GroupsRead);
}

}  // namespace
