// A kill in the middle of a walk that keeps the other lamps dark, or of the
// lamp finder: the lamps stay as the job left them while no process runs, and the next start puts
// them back as soon as the link carries them, says so once in the traffic
// log and keeps no found state in the settings file.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/simulator.h"
#include "store/store.h"
#include "testkit/free_port.h"
#include "testkit/process.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace {

using namespace std::chrono_literals;

struct Lamp {
  int unit = 0;
  int level = 0;
  bool on = false;
};

constexpr std::array<Lamp, 5> kFound = {
    {{0, 180, true}, {2, 254, true}, {3, 60, false}, {5, 40, true}, {11, 254, true}}};

bool asFound(const sim::Simulator& sim) {
  for (const auto& l : kFound) {
    if (sim.UnitLevel(l.unit) != l.level || sim.UnitOn(l.unit) != l.on) return false;
  }
  return true;
}

std::map<int, store::FoundLamp> foundIn(const std::string& config, const std::string& key) {
  auto opened = store::Store::Open(config);
  return opened ? (*opened)->FoundLamps(key) : std::map<int, store::FoundLamp>{};
}

std::vector<std::string> logTexts(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(2, 0);
  std::vector<std::string> out;
  auto res = c.Get("/api/log?n=1000");
  if (!res || res->status != 200) return out;
  for (const auto& e : nlohmann::json::parse(res->body)) out.push_back(e["text"]);
  return out;
}

// A service killed once the job it starts shows what ready says, and
// started again on the same settings: the lamps must go back as found,
// told once in the log as those of told.
void killAndRestart(const std::string& path, const std::string& body,
                    const std::function<bool(const nlohmann::json& job)>& ready, const std::string& told,
                    std::size_t kept) {
  sim::Options options;
  options.busUp = true;
  auto started = sim::Simulator::Start(options);
  ASSERT_TRUE(started) << started.error().Message();
  auto& sim = **started;
  testkit::TempDir dir;
  const std::string config = dir.File("config.json");
  {
    auto st = store::Store::Open(config);
    ASSERT_TRUE(st);
    for (const auto& l : kFound) {
      (*st)->SetLampGroups(sim.Addr(), l.unit, 0, true);
      sim.SetUnitPresent(l.unit, true);
      sim.SetUnitState(l.unit, static_cast<std::uint8_t>(l.level), l.on);
    }
    ASSERT_TRUE((*st)->Save());
  }
  auto run = [&](int port) {
    return std::make_unique<testkit::ChildProcess>(
        std::vector<std::string>{testkit::BinaryPath("rux-dali"), "-config", config, "-listen",
                                 "127.0.0.1:" + std::to_string(port), "-controller", sim.Addr()});
  };

  const int firstPort = testkit::FreePort();
  auto first = run(firstPort);
  ASSERT_TRUE(first->WaitForOutput("Веб-интерфейс:", 20s));
  httplib::Client http("127.0.0.1", firstPort);
  ASSERT_TRUE(testkit::WaitUntil(
      [&] {
        auto res = http.Post(path, body, "application/json");
        return res && res->status == 200;
      },
      20s));
  // Every lamp the job changes is kept by now.
  ASSERT_TRUE(testkit::WaitUntil(
      [&] {
        auto res = http.Get("/api/state");
        return res && res->status == 200 && ready(nlohmann::json::parse(res->body)["job"]);
      },
      20s));
  first->Signal(SIGKILL);
  (void)first->Wait(10s);
  // Nobody puts them back while no process runs.
  EXPECT_FALSE(asFound(sim));
  EXPECT_EQ(foundIn(config, sim.Addr()).size(), kept);

  const int secondPort = testkit::FreePort();
  auto second = run(secondPort);
  ASSERT_TRUE(second->WaitForOutput("Веб-интерфейс:", 20s));
  EXPECT_TRUE(testkit::WaitUntil([&] { return asFound(sim); }, 20s));
  ASSERT_TRUE(testkit::WaitUntil(
      [&] {
        auto texts = logTexts(secondPort);
        return std::count(texts.begin(), texts.end(), told) == 1;
      },
      20s));
  EXPECT_TRUE(testkit::WaitUntil([&] { return foundIn(config, sim.Addr()).empty(); }, 20s));
}

TEST(ProcessPutBack, LampsAKilledWalkLeftDarkGoBackAtTheNextStart) {
  // The first lamp blinks, the others are dark.
  killAndRestart(
      "/api/walk/names", R"({"dark_others":true})",
      [](const nlohmann::json& job) { return job.value("unit", -1) == 0; },
      "после сбоя возвращены как были светильники 1, 3, 6, 12", 4);
}

TEST(ProcessPutBack, LampsAKilledFinderSwitchedGoBackAtTheNextStart) {
  // The first question is on: the dim lamp 6 went dark for it.
  killAndRestart(
      "/api/find", "{}", [](const nlohmann::json& job) { return job.value("ask", "") == "lit"; },
      "после сбоя возвращены как были светильники 1, 3, 4, 6, 12", 5);
}

}  // namespace
