// Fault soak: the rux-dali process against a controller that drops and
// delays replies, sends garbage and events of its own, resets connections
// and restarts with its bus down, while the test runs a matrix apply, a
// group scan and a state refresh in turn, sends direct unit commands and
// keeps 20 event streams open. Afterwards the process still answers, a
// cancel ends a running job, its memory has not grown beyond a bound, every
// job record ended not running, and every change a job confirmed is in the
// saved settings.
//
// RUX_SOAK_SECONDS sets how long the faults go on (default 60) and
// RUX_SOAK_SEED the seed of the faults and of the test's own choices; the
// seed is printed, so a failing run can be repeated.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sim/simulator.h"
#include "soak_ledger.h"
#include "soak_stream.h"
#include "store/store.h"
#include "testkit/free_port.h"
#include "testkit/process.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"
#include "util/text.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kDefaultSeconds = 60;
constexpr std::uint32_t kDefaultSeed = 20261215;
constexpr auto kFaultPeriod = 400ms;
constexpr int kStreams = 20;
constexpr int kChangesPerApply = 8;
constexpr int kUnitsPresent = 8;
constexpr int kChangeUnits = 10;  // changes also go to two absent units, which never confirm
constexpr int kCancelOneIn = 4;
constexpr int kFinalChanges = 12;
// A request may wait for a few controller time-outs in turn; beyond this the service hangs.
constexpr auto kAnswerWithin = 30s;
// A job step is at most a few requests, each at most a few seconds.
constexpr auto kCancelWithin = 60s;
constexpr const char* kLinkLost = "соединение с контроллером потеряно";

// Growth of the resident memory from the end of the first round of jobs to
// the end of the soak. Measured in the plain build, from about 13 MiB: 1–2
// MiB after one minute, 1.9 MiB after five. The bound is four times that;
// a default run makes about 1000 HTTP requests and 4500 controller requests
// a minute, so a leak of some 8 KiB per HTTP request or 2 KiB per controller
// request passes it. Sanitizer builds keep freed memory in quarantine (ASan)
// or shadow it (TSan) by design, so there the figure is printed only; ASan's
// leak check at exit stands in.
constexpr long kRssGrowthKiB = 8 * 1024;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kRssMeaningful = false;
#else
constexpr bool kRssMeaningful = true;
#endif

std::int64_t envNumber(const char* name, std::int64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  auto v = util::ParseDecimal(text);
  return v && *v > 0 ? *v : fallback;
}

// VmRSS of a process in KiB, -1 when it cannot be read.
long rssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// The job record is that of job id, which no longer runs.
bool ended(const nlohmann::json& job, int id) {
  return job.is_object() && job.value("id", 0) == id && job.value("running", true) == false;
}

struct Answer {
  int status = -1;  // -1: no answer
  nlohmann::json body;
};

class Soak {
 public:
  Soak() {
    sim::Options o;
    o.present.clear();
    for (int u = 0; u < kUnitsPresent; ++u) o.present.push_back(u);
    auto started = sim::Simulator::Start(o);
    if (!started) throw std::runtime_error(started.error().Message());
    sim = std::move(*started);
    child = std::make_unique<testkit::ChildProcess>(
        std::vector<std::string>{testkit::BinaryPath("rux-dali"), "-config", config, "-listen",
                                 "127.0.0.1:" + std::to_string(port), "-controller", sim->Addr()});
  }

  Answer Call(const std::string& method, const std::string& path, const std::string& body = "") const {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(std::chrono::duration_cast<std::chrono::seconds>(kAnswerWithin).count(), 0);
    auto res = method == "GET" ? c.Get(path) : c.Post(path, body, "application/json");
    if (!res) return {};
    return {res->status, nlohmann::json::parse(res->body, nullptr, false)};
  }

  // The state document, or an empty object when it did not come.
  nlohmann::json State() const {
    Answer a = Call("GET", "/api/state");
    return a.status == 200 && a.body.is_object() ? a.body : nlohmann::json::object();
  }
  nlohmann::json Job() const { return State().value("job", nlohmann::json::object()); }

  bool JobEnded(int id) const { return ended(Job(), id); }

  std::unique_ptr<sim::Simulator> sim;
  testkit::TempDir dir;
  std::string config = dir.File("config.json");
  int port = testkit::FreePort();
  std::unique_ptr<testkit::ChildProcess> child;
};

std::string applyBody(const std::vector<soaktest::Change>& changes) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& c : changes) list.push_back({{"unit", c.unit}, {"group", c.group}, {"member", c.member}});
  return nlohmann::json{{"changes", list}}.dump();
}

// The three jobs in turn; an apply gets fresh random changes.
soaktest::Job nextJob(int round, std::mt19937& rng, std::string& path, std::string& body) {
  soaktest::Job job;
  switch (round % 3) {
    case 0: {
      job.kind = "apply";
      // Distinct pairs: the service would fold a repeated pair into its last change.
      while (static_cast<int>(job.changes.size()) < kChangesPerApply) {
        soaktest::Change c{static_cast<int>(rng() % kChangeUnits), static_cast<int>(rng() % 16), rng() % 2 == 0};
        auto samePair = [&](const soaktest::Change& o) { return o.unit == c.unit && o.group == c.group; };
        if (std::none_of(job.changes.begin(), job.changes.end(), samePair)) job.changes.push_back(c);
      }
      path = "/api/apply";
      body = applyBody(job.changes);
      break;
    }
    case 1:
      job.kind = "scan";
      path = "/api/scan";
      body = R"({"from":0,"to":63})";
      break;
    default:
      job.kind = "refresh";
      path = "/api/refresh";
      body = "";
  }
  return job;
}

// A direct command to one unit, as a person clicking in the page sends it.
void directCommand(const Soak& soak, std::mt19937& rng, std::map<int, int>& statuses) {
  const int unit = static_cast<int>(rng() % 64);
  Answer a =
      rng() % 2 == 0
          ? soak.Call("POST", fmt::format("/api/unit/{}/power", unit), fmt::format(R"({{"on":{}}})", rng() % 2 == 0))
          : soak.Call("POST", fmt::format("/api/unit/{}/level", unit), fmt::format(R"({{"level":{}}})", rng() % 255));
  ++statuses[a.status];
}

TEST(ProcessSoak, ServiceOutlastsControllerFaults) {
  const auto seconds = envNumber("RUX_SOAK_SECONDS", kDefaultSeconds);
  const auto seed = static_cast<std::uint32_t>(envNumber("RUX_SOAK_SEED", kDefaultSeed));
  std::cout << fmt::format("soak: seed {} (RUX_SOAK_SEED), {} s of faults (RUX_SOAK_SECONDS)\n", seed, seconds)
            << std::flush;
  const auto began = Clock::now();

  Soak soak;
  ASSERT_TRUE(soak.child->WaitForOutput("Веб-интерфейс:"));
  ASSERT_TRUE(testkit::WaitUntil(
      [&] { return soak.State().value("status", nlohmann::json::object()).value("connected", false); }, 20s));
  soaktest::JobBook book;
  std::vector<std::unique_ptr<soaktest::EventStream>> streams;
  for (int i = 0; i < kStreams; ++i) streams.push_back(std::make_unique<soaktest::EventStream>(soak.port, book));

  std::mt19937 rng(seed);
  soak.sim->StartChaos({seed, kFaultPeriod});
  const auto soakEnd = Clock::now() + std::chrono::seconds(seconds);
  std::vector<soaktest::Job> jobs;
  std::map<int, int> directStatuses;
  int cancels = 0;
  long rssWarm = -1;
  long rssMax = 0;
  for (int round = 0; Clock::now() < soakEnd; ++round) {
    std::string path, body;
    soaktest::Job job = nextJob(round, rng, path, body);
    // While the link is down the service refuses to start a job; it is asked again.
    bool started = false;
    while (!started && Clock::now() < soakEnd) {
      Answer a = soak.Call("POST", path, body);
      ASSERT_NE(a.status, -1) << "no answer to POST " << path;
      ASSERT_TRUE(a.status == 200 || a.status == 409) << a.status << " " << a.body.dump();
      started = a.status == 200;
      if (!started) {
        directCommand(soak, rng, directStatuses);
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + rng() % 100));  // pacing, not waiting
      }
    }
    if (!started) break;
    job.id = static_cast<int>(jobs.size()) + 1;  // the test starts every job of the process
    jobs.push_back(job);
    // Now and then the user cancels a job that made some progress.
    const bool cancelThis = rng() % kCancelOneIn == 0;
    std::optional<Clock::time_point> cancelledAt;
    while (Clock::now() < soakEnd) {
      directCommand(soak, rng, directStatuses);
      auto record = soak.Job();
      if (ended(record, job.id)) break;
      if (cancelThis && !cancelledAt && record.value("done", 0) >= 2) {
        const int status = soak.Call("POST", "/api/job/cancel").status;
        ASSERT_TRUE(status == 200 || status == 409) << status;  // 409: it ended meanwhile
        cancelledAt = Clock::now();
        ++cancels;
      }
      ASSERT_TRUE(!cancelledAt || Clock::now() - *cancelledAt < kCancelWithin)
          << "job stuck running after a cancel: " << record.dump();
      std::this_thread::sleep_for(std::chrono::milliseconds(50 + rng() % 100));  // pacing, not waiting
    }
    rssMax = std::max(rssMax, rssKiB(soak.child->Pid()));
    if (round == 2) rssWarm = rssKiB(soak.child->Pid());
  }
  for (const auto& [status, n] : directStatuses) {
    EXPECT_TRUE(status == 200 || status == 409 || status == 502) << n << " direct commands answered " << status;
  }
  const long rssEnd = rssKiB(soak.child->Pid());
  if (rssWarm < 0) rssWarm = rssEnd;  // a run too short for a first round measures no growth

  // Still serving: the state document comes while the faults go on.
  Answer state = soak.Call("GET", "/api/state");
  ASSERT_EQ(state.status, 200);
  ASSERT_TRUE(state.body.contains("units"));
  std::string counts;
  int total = 0;
  for (const auto& [kind, n] : soak.sim->StopChaos()) {
    counts += fmt::format(" {} {}", kind, n);
    total += n;
  }
  std::cout << fmt::format("soak: seed {}, faults {}:{}\n", seed, total, counts) << std::flush;

  // A job that still runs is cancelled, and ends.
  if (soak.Job().value("running", false)) {
    const int status = soak.Call("POST", "/api/job/cancel").status;
    ASSERT_TRUE(status == 200 || status == 409) << status;  // 409: it ended meanwhile
    ASSERT_TRUE(testkit::WaitUntil([&] { return soak.JobEnded(static_cast<int>(jobs.size())); }, kCancelWithin))
        << "job stuck running after a cancel: " << soak.Job().dump();
  }
  // And once more on a controller that answers slowly but surely: an apply
  // that flips memberships is cancelled after its third change, ends before
  // the next one, and what it confirmed must reach the settings file
  // without any later scan to repair it.
  soak.sim->SetReplyDelay(20ms);
  soaktest::Job last{static_cast<int>(jobs.size()) + 1, "apply", {}};
  const int firstGroup = static_cast<int>(rng() % 16);
  for (int i = 0; i < kFinalChanges; ++i) {
    const int unit = i % kUnitsPresent, group = (firstGroup + i) % 16;
    last.changes.push_back({unit, group, (soak.sim->UnitGroups(unit) >> group & 1) == 0});
  }
  ASSERT_TRUE(testkit::WaitUntil([&] { return soak.Call("POST", "/api/apply", applyBody(last.changes)).status == 200; },
                                 kCancelWithin));
  jobs.push_back(last);
  ASSERT_TRUE(testkit::WaitUntil([&] { return soak.Job().value("done", 0) >= 3; }, kCancelWithin));
  soak.sim->SetReplyDelay(1s);  // the rest of the changes cannot pass before the cancel comes
  ASSERT_EQ(soak.Call("POST", "/api/job/cancel").status, 200);
  ASSERT_TRUE(testkit::WaitUntil([&] { return soak.JobEnded(last.id); }, kCancelWithin));
  auto cancelled = soak.Job();
  const int done = cancelled["done"];
  EXPECT_LT(done, kFinalChanges);
  EXPECT_EQ(cancelled["message"], fmt::format("Отменено, применено {} из {}", done + 1, kFinalChanges));
  soak.sim->ClearFaults();

  // Every stream is still open and saw the last job end.
  ASSERT_TRUE(testkit::WaitUntil([&] {
    for (const auto& s : streams) {
      if (!ended(s->LastJob(), jobs.back().id)) return false;
    }
    return true;
  })) << "the last job's final record did not reach every stream";
  int messages = 0;
  for (const auto& s : streams) {
    EXPECT_FALSE(s->Ended()) << "the service ended an event stream";
    messages += s->Messages();
  }
  const std::vector<nlohmann::json> records = book.Records();
  // Jobs by how they ended: the error text of their final record, or "Отменено" or "" without one.
  std::map<std::string, int> endings;
  for (const auto& job : jobs) {
    const nlohmann::json* final = nullptr;
    for (const auto& r : records) {
      if (r["id"] != job.id) continue;
      EXPECT_EQ(r["kind"], job.kind) << "job " << job.id;
      if (r["running"] == false) final = &r;
    }
    EXPECT_TRUE(final) << "job " << job.id << " (" << job.kind << ") has no record with running false";
    if (!final) continue;
    std::string error = final->value("error", "");
    if (error.empty() && final->value("message", "").starts_with("Отменено")) error = "Отменено";
    ++endings[error];
  }
  soaktest::Ledger ledger = soaktest::Reckon(jobs, records);
  EXPECT_TRUE(ledger.inconsistent.empty()) << ledger.inconsistent.front();

  streams.clear();
  soak.child->Signal(SIGTERM);
  auto exit = soak.child->Wait(30s);
  EXPECT_EQ(exit.status, 0) << exit.err;
  EXPECT_EQ(exit.err, "");

  auto saved = store::Store::Open(soak.config);
  ASSERT_TRUE(saved) << saved.error().Message();
  auto lamps = (*saved)->Lamps(soak.sim->Addr());
  ASSERT_FALSE(ledger.expected.empty()) << "no change was confirmed: the soak checked nothing";
  for (const auto& [bit, member] : ledger.expected) {
    const auto& [unit, group] = bit;
    EXPECT_EQ((lamps[unit].Groups >> group & 1) != 0, member) << "unit " << unit + 1 << " group " << group + 1;
  }

  std::map<std::string, int> kinds;
  for (const auto& job : jobs) ++kinds[job.kind];

  std::string directs;
  for (const auto& [status, n] : directStatuses) directs += fmt::format(" {}×{}", status, n);
  std::cout << fmt::format("soak: jobs {} (apply {}, scan {}, refresh {}), confirmed changes {}, bits checked {}\n",
                           jobs.size(), kinds["apply"], kinds["scan"], kinds["refresh"], ledger.confirmed,
                           ledger.expected.size())
            << fmt::format("soak: jobs ran through {}, cancelled {} (cancels sent {}), ended «{}» {}, otherwise {}\n",
                           endings[""], endings["Отменено"], cancels, kLinkLost, endings[kLinkLost],
                           jobs.size() - endings[""] - endings["Отменено"] - endings[kLinkLost])
            << fmt::format("soak: direct commands by status:{}; stream messages {}\n", directs, messages)
            << fmt::format("soak: VmRSS after the first round {} KiB, at the end {} KiB, most {} KiB\n", rssWarm,
                           rssEnd, rssMax)
            << fmt::format("soak: {:.1f} s in all\n", std::chrono::duration<double>(Clock::now() - began).count());
  ASSERT_GT(rssEnd, 0);
  if (kRssMeaningful) {
    EXPECT_LE(rssEnd - rssWarm, kRssGrowthKiB);
  }
}

}  // namespace
