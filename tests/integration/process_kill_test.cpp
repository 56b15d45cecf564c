// The settings file survives the process being killed at any moment: while
// names are changed one after another and unit reads end (both save), the
// rux-dali process gets SIGKILL at a random moment, many times over. After
// every kill the file opens and holds the settings as they were after some
// run of the changes, never less than what was answered as saved; the next
// start leaves no temporary file behind.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <ranges>
#include <string>
#include <thread>

#include "sim/simulator.h"
#include "store/store.h"
#include "testkit/free_port.h"
#include "testkit/process.h"
#include "testkit/temp_dir.h"

namespace {

using namespace std::chrono_literals;

constexpr int kNamedUnits = 8;

int roundsToRun() {
  const char* env = std::getenv("RUX_KILL_ROUNDS");
  return env ? std::atoi(env) : 50;
}

// The unit a numbered name change goes to, and its name text.
int unitOf(long seq) { return static_cast<int>(seq % kNamedUnits); }
std::string nameOf(long seq) { return "n" + std::to_string(seq); }

httplib::Client clientFor(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(1, 0);
  c.set_read_timeout(2, 0);
  return c;
}

// What became of a numbered name change.
enum class Outcome { Saved, Maybe };

// One life of the process: started, loaded with saves, killed.
struct Life {
  long nextSeq;
  // Changes that may be in the file: answered as saved, or cut off by the
  // kill after reaching the process. A refused connection changed nothing.
  std::map<long, Outcome>& outcomes;
  std::atomic<long> lastAnswered{0};
  std::atomic<bool> stop{false};
  int port = testkit::FreePort();

  // Name changes one after another, each sent once its predecessor is answered.
  void RenameLoop() {
    auto http = clientFor(port);
    for (; !stop; ++nextSeq) {
      long seq = nextSeq;
      auto res = http.Post("/api/unit/" + std::to_string(unitOf(seq)) + "/name", R"({"name":")" + nameOf(seq) + R"("})",
                           "application/json");
      if (res && res->status == 200) {
        outcomes[seq] = Outcome::Saved;
        lastAnswered = seq;
      } else if (res.error() != httplib::Error::Connection) {
        outcomes[seq] = Outcome::Maybe;
      }
    }
  }

  // Single-unit reads, each of which saves when it ends.
  void ReadLoop() {
    auto http = clientFor(port);
    for (int unit = 0; !stop; unit = (unit + 1) % kNamedUnits) {
      (void)http.Post("/api/unit/" + std::to_string(unit) + "/read", "", "application/json");
      std::this_thread::sleep_for(5ms);
    }
  }
};

// Whether a unit's name in the file is the one it had after the changes up
// to upTo: its latest change by then, or an earlier one when every later one
// was cut off by a kill. 0 stands for no name.
bool heldFitsRun(const std::map<long, Outcome>& outcomes, long upTo, int unit, long held) {
  for (auto it = outcomes.upper_bound(upTo); it != outcomes.begin();) {
    --it;
    if (unitOf(it->first) != unit) continue;
    if (it->first == held) return true;
    if (it->second == Outcome::Saved) return false;
  }
  return held == 0;
}

TEST(ProcessKill, SettingsFileIsWholeAfterEveryKill) {
  sim::Options options;
  options.busUp = true;
  auto started = sim::Simulator::Start(options);
  ASSERT_TRUE(started) << started.error().Message();
  auto& sim = **started;
  testkit::TempDir dir;
  const std::string config = dir.File("config.json");
  // A save writes a temporary file of its own beside the settings file.
  auto tempLeft = [&] {
    return std::ranges::any_of(std::filesystem::directory_iterator(dir.Path()), [](const auto& e) {
      return e.path().filename().string().starts_with("config.json.tmp");
    });
  };

  std::random_device seeder;
  const unsigned seed = seeder();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> killAfterMs(10, 400);
  long nextSeq = 1;
  std::map<long, Outcome> outcomes;
  int rounds = roundsToRun(), killsDuringSave = 0;

  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
    Life life{nextSeq, outcomes};
    testkit::ChildProcess child({testkit::BinaryPath("rux-dali"), "-config", config, "-listen",
                                 "127.0.0.1:" + std::to_string(life.port), "-controller", sim.Addr()});
    ASSERT_TRUE(child.WaitForOutput("Веб-интерфейс:", 20s));
    EXPECT_FALSE(tempLeft()) << "a started process left the temporary file";

    std::jthread renames([&] { life.RenameLoop(); });
    std::jthread reads([&] { life.ReadLoop(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs(rng)));
    child.Signal(SIGKILL);
    (void)child.Wait(10s);
    life.stop = true;
    renames.join();
    reads.join();
    nextSeq = life.nextSeq;
    if (tempLeft()) killsDuringSave++;

    auto opened = store::Store::Open(config);
    ASSERT_TRUE(opened) << opened.error().Message();
    // Restore the file's names to change numbers; the highest one tells which
    // run of changes the file holds, and every unit must match that run.
    std::map<int, long> held;
    for (const auto& [unit, lamp] : (*opened)->Lamps(sim.Addr())) {
      if (lamp.Name.empty()) continue;
      ASSERT_EQ(lamp.Name[0], 'n') << lamp.Name;
      held[unit] = std::stol(lamp.Name.substr(1));
    }
    long upTo = 0;
    for (const auto& [unit, seq] : held) upTo = std::max(upTo, seq);
    EXPECT_GE(upTo, life.lastAnswered.load()) << "a change answered as saved is missing";
    ASSERT_TRUE(upTo == 0 || outcomes.contains(upTo)) << "the file holds a change never made: " << upTo;
    for (int unit = 0; unit < kNamedUnits; ++unit)
      EXPECT_TRUE(heldFitsRun(outcomes, upTo, unit, held.contains(unit) ? held[unit] : 0))
          << "unit " << unit << " holds " << held[unit] << ", not from the changes up to " << upTo;
  }
  testkit::ChildProcess last({testkit::BinaryPath("rux-dali"), "-config", config, "-listen",
                              "127.0.0.1:" + std::to_string(testkit::FreePort())});
  ASSERT_TRUE(last.WaitForOutput("Веб-интерфейс:", 20s));
  EXPECT_FALSE(tempLeft()) << "a started process left the temporary file";
  const auto saved = std::ranges::count(outcomes | std::views::values, Outcome::Saved);
  std::cout << "kills survived: " << rounds << ", during a save: " << killsDuringSave
            << ", name changes answered as saved: " << saved << " of " << outcomes.size() << ", seed " << seed << "\n";
  // Rounds in which nothing was saved, or no kill hit a save, prove nothing.
  EXPECT_GT(saved, 0) << "no name change was answered as saved";
  EXPECT_GT(killsDuringSave, 0) << "no kill came during a save";
}

}  // namespace
