// The long jobs (group scan, matrix apply, state refresh) timed end to end
// through the HTTP API against the timed bus with 64 units: POST the job,
// follow the event stream until its record says it no longer runs, and set
// that beside the bus time the simulator charged for it. Beside the scan and
// the apply, the same commands sent straight through the link the service
// uses: the floor that the simulator's own timing and loopback leave. The
// simulator runs as its own process, so the CPU time of this process during
// the scan is the service's own (plus the thin client here: one POST and
// the stream reader).
//   job_bench [path/to/rux-dali-sim] [runs]
#include <arpa/inet.h>
#include <fmt/format.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sqi/client.h"
#include "store/store.h"
#include "web/state/live.h"
#include "web/web.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using ClockType = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kChanges = web::kUnits;  // the apply changes one group bit of every unit
constexpr int kStableReads = 3;        // as the scan job reads each unit
constexpr std::array<const char*, 3> kJobNames{"scan", "apply", "refresh"};

// rux-dali-sim with the timed bus, 64 units and its control interface.
class SimProcess {
 public:
  explicit SimProcess(const std::string& path) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args{path, "-listen", "127.0.0.1:0", "-control",    "127.0.0.1:0", "-units",
                                  "64", "-bus-up", "-bus-timing", "-count-time", "100ms"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int spawned = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
    if (spawned != 0) throw std::runtime_error("cannot start " + path);
    // "rux-dali-sim: контроллер 127.0.0.1:P, управление 127.0.0.1:C"
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
    auto port = [&line](std::size_t from) {
      auto at = line.find("127.0.0.1:", from);
      if (at == std::string::npos) throw std::runtime_error("simulator said: " + line);
      return std::pair{std::stoi(line.substr(at + 10)), at + 10};
    };
    auto [proto, next] = port(0);
    port_ = proto;
    control_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port(next).first));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(control_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("control connect");
  }
  ~SimProcess() {
    ::close(control_);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::close(out_);
  }

  int Port() const { return port_; }
  void ResetBusTime() { (void)control("bus-time reset"); }
  Ms BusTime() { return Ms(nlohmann::json::parse(control("bus-time"))["charged_ms"].get<double>()); }

  // Returns once the bus has charged nothing for a while, so the service's
  // background read-back after a burst of events does not fall into a job.
  void WaitQuiet() {
    Ms before = BusTime();
    while (true) {
      std::this_thread::sleep_for(2500ms);
      Ms now = BusTime();
      if (now == before) return;
      before = now;
    }
  }

 private:
  std::string control(const std::string& line) {
    std::string req = line + "\n";
    if (::send(control_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size()))
      throw std::runtime_error("control send");
    std::string answer;
    char c;
    while (::recv(control_, &c, 1, 0) == 1 && c != '\n') answer += c;
    return answer;
  }

  pid_t pid_ = 0;
  int out_ = -1;
  int control_ = -1;
  int port_ = 0;
};

// Follows GET /api/stream and notes when each job record arrived.
class JobWatch {
 public:
  explicit JobWatch(int port) : client_("127.0.0.1", port) {
    // A stream stays quiet between jobs for longer than the library's 5 s;
    // the service's keep-alive comment comes every 20 s.
    client_.set_read_timeout(60, 0);
    reader_ = std::jthread([this] {
      std::string buf;
      auto res = client_.Get("/api/stream", [&](const char* data, std::size_t len) {
        buf.append(data, len);
        for (auto end = buf.find("\n\n"); end != std::string::npos; end = buf.find("\n\n")) {
          std::string event = buf.substr(0, end);
          buf.erase(0, end + 2);
          if (!event.starts_with("data: ")) continue;
          auto j = nlohmann::json::parse(event.substr(6));
          if (j["type"] != "job") continue;
          std::lock_guard lock(mu_);
          seen_.push_back({ClockType::now(), j["data"]});
          cv_.notify_all();
        }
        return true;
      });
      std::lock_guard lock(mu_);
      ended_ = "the event stream ended: " + httplib::to_string(res.error());
      cv_.notify_all();
    });
  }

  // The records of the jobs newer than `after` with the moments they arrived, in that order.
  std::vector<std::pair<ClockType::time_point, nlohmann::json>> RecordsAfter(int after) {
    std::lock_guard lock(mu_);
    std::vector<std::pair<ClockType::time_point, nlohmann::json>> out;
    for (const auto& r : seen_) {
      if (r.second["id"].get<int>() > after) out.push_back(r);
    }
    return out;
  }

  // The moment the record of a job newer than `after` arrived with running
  // false, and that record.
  std::pair<ClockType::time_point, nlohmann::json> WaitEnded(int after) {
    std::unique_lock lock(mu_);
    std::size_t from = 0;
    while (true) {
      for (; from < seen_.size(); ++from) {
        const auto& job = seen_[from].second;
        if (job["id"].get<int>() > after && !job["running"].get<bool>()) return seen_[from];
      }
      if (!cv_.wait_for(lock, 120s, [&] { return seen_.size() > from || !ended_.empty(); })) {
        throw std::runtime_error("job never ended");
      }
      if (seen_.size() == from) throw std::runtime_error(ended_);
    }
  }

 private:
  httplib::Client client_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<ClockType::time_point, nlohmann::json>> seen_;  // guarded by mu_
  std::string ended_;                                                   // guarded by mu_
  std::jthread reader_;
};

struct Timed {
  Ms job{};
  Ms bus{};
  Ms cpu{};
  nlohmann::json record;
  Ms shownBus{};  // the bus time the job's last record gives
  // Half way through: the time left the record estimated, and the time the rest took.
  Ms leftEstimate{};
  Ms leftReal{};
};

Ms cpuTime() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto tv = [](timeval t) {
    return Ms(static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0);
  };
  return tv(u.ru_utime) + tv(u.ru_stime);
}

int lastJobId(httplib::Client& http) {
  auto res = http.Get("/api/state");
  if (!res || res->status != 200) throw std::runtime_error("GET /api/state");
  auto state = nlohmann::json::parse(res->body);
  return state.contains("job") ? state["job"]["id"].get<int>() : 0;
}

Timed timeJob(SimProcess& sim, JobWatch& watch, httplib::Client& http, const std::string& route,
              const std::string& body) {
  sim.WaitQuiet();
  int after = lastJobId(http);
  sim.ResetBusTime();
  Ms cpu0 = cpuTime();
  auto start = ClockType::now();
  auto res = http.Post(route, body, "application/json");
  if (!res || res->status != 200) throw std::runtime_error("POST " + route + " refused");
  auto [end, record] = watch.WaitEnded(after);
  Timed timed{end - start, sim.BusTime(), cpuTime() - cpu0, record, Ms(record["bus_ms"].get<double>())};
  for (const auto& [at, job] : watch.RecordsAfter(after)) {
    if (job["running"].get<bool>() && job.contains("left_ms") &&
        2 * job["done"].get<int>() >= job["total"].get<int>()) {
      timed.leftEstimate = Ms(job["left_ms"].get<double>());
      timed.leftReal = end - at;
      break;
    }
  }
  return timed;
}

// The commands of the scan and of the apply, one after the other on the link.
double timeDirect(SimProcess& sim, sqi::Client& link, bool apply, bool member) {
  sim.WaitQuiet();
  sim.ResetBusTime();
  auto start = ClockType::now();
  for (int u = 0; u < web::kUnits; ++u) {
    if (apply) {
      (void)(member ? link.AddToGroup(u, u % 16) : link.RemoveFromGroup(u, u % 16));
      (void)link.UnitGroups(u);
    } else {
      (void)link.UnitGroupsStable(u, kStableReads);
    }
  }
  Ms took = ClockType::now() - start;
  return took / sim.BusTime();
}

// "median (lowest–highest)" over the runs.
std::string spread(std::vector<double> v, const char* format) {
  std::sort(v.begin(), v.end());
  const double median = v.size() % 2 != 0 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  return fmt::format(fmt::runtime(std::string(format) + " (" + format + "–" + format + ")"), median, v.front(),
                     v.back());
}

}  // namespace

// A run that cannot start ends on its exception, whose text says why.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  std::string simPath =
      argc > 1 ? argv[1]
               : (std::filesystem::canonical("/proc/self/exe").parent_path().parent_path() / "rux-dali-sim").string();
  int runs = argc > 2 ? std::stoi(argv[2]) : 3;
  SimProcess sim(simPath);

  auto dir = std::filesystem::temp_directory_path() / fmt::format("rux-job-bench-{}", ::getpid());
  std::filesystem::create_directories(dir);
  auto st = *store::Store::Open((dir / "config.json").string());
  (void)st->SetController("127.0.0.1", sim.Port(), true);
  auto link = sqi::Client::New();
  auto server = web::Server::NewServer(link, st, "1.6.0", "");
  server->Start();
  web::HttpService service(server->routes());
  if (auto bound = service.Listen("127.0.0.1:0"); !bound) return 1;
  std::jthread serving([&] {
    if (auto served = service.Serve(); !served) fmt::print(stderr, "{}\n", served.error().Message());
  });
  while (server->live().liveModel().bus().CheckedAt.empty()) std::this_thread::sleep_for(10ms);

  std::vector<double> scanRatio, applyRatio, applyRatioNoPause, cpuShare, cpuMs, scanFloor, applyFloor, refreshRatio;
  // Per job (scan, apply, refresh): the bus time shown against the time charged, and the
  // estimate of the time left half way against the time the rest took.
  std::array<std::vector<double>, 3> shownBus, leftEstimate;
  {
    JobWatch watch(service.Port());
    httplib::Client http("127.0.0.1", service.Port());
    http.set_read_timeout(10, 0);
    const Ms pauses = kChanges * Ms(web::Options{}.applyPause);
    for (int run = 0; run < runs; ++run) {
      Timed scan = timeJob(sim, watch, http, "/api/scan", R"({"from":0,"to":63})");
      nlohmann::json changes = nlohmann::json::array();
      for (int u = 0; u < kChanges; ++u) changes.push_back({{"unit", u}, {"group", u % 16}, {"member", run % 2 == 0}});
      Timed apply = timeJob(sim, watch, http, "/api/apply", nlohmann::json{{"changes", changes}}.dump());
      Timed refresh = timeJob(sim, watch, http, "/api/refresh", "{}");

      scanRatio.push_back(scan.job / scan.bus);
      applyRatio.push_back(apply.job / apply.bus);
      applyRatioNoPause.push_back((apply.job - pauses) / apply.bus);
      cpuShare.push_back(scan.cpu / scan.job);
      cpuMs.push_back(scan.cpu.count());
      refreshRatio.push_back(refresh.job / refresh.bus);
      scanFloor.push_back(timeDirect(sim, *link, false, false));
      applyFloor.push_back(timeDirect(sim, *link, true, run % 2 == 0));
      fmt::print("run {}: scan {:.0f} ms / bus {:.0f} ms = {:.4f} (ok {} of {}), CPU {:.0f} ms = {:.2f}% of one core\n",
                 run + 1, scan.job.count(), scan.bus.count(), scanRatio.back(), scan.record["ok"].get<int>(),
                 scan.record["total"].get<int>(), scan.cpu.count(), 100 * cpuShare.back());
      fmt::print(
          "       apply {:.0f} ms / bus {:.0f} ms = {:.4f}; without the {:.0f} ms of pauses {:.4f} (ok {} of {})\n",
          apply.job.count(), apply.bus.count(), applyRatio.back(), pauses.count(), applyRatioNoPause.back(),
          apply.record["ok"].get<int>(), apply.record["total"].get<int>());
      fmt::print("       refresh {:.0f} ms / bus {:.0f} ms = {:.4f}\n", refresh.job.count(), refresh.bus.count(),
                 refreshRatio.back());
      fmt::print("       the same commands straight on the link: scan {:.4f}, apply {:.4f}\n", scanFloor.back(),
                 applyFloor.back());
      const std::array<const Timed*, 3> jobs{&scan, &apply, &refresh};
      for (std::size_t i = 0; i < jobs.size(); ++i) {
        shownBus[i].push_back(jobs[i]->shownBus / jobs[i]->bus);
        leftEstimate[i].push_back(jobs[i]->leftEstimate / jobs[i]->leftReal);
        fmt::print(
            "       {}: bus time shown {:.0f} ms of {:.0f} ms charged; half way {:.0f} ms left said, {:.0f} ms taken\n",
            kJobNames[i], jobs[i]->shownBus.count(), jobs[i]->bus.count(), jobs[i]->leftEstimate.count(),
            jobs[i]->leftReal.count());
      }
    }
    for (auto& share : cpuShare) share *= 100;
    fmt::print(
        "median of {} (lowest–highest): scan {}, apply {} (without pauses {}), refresh {}, "
        "CPU of this process (service, HTTP client and stream reader) during the scan {} ms = {}% of one core; "
        "link alone: scan {}, apply {}\n",
        runs, spread(scanRatio, "{:.4f}"), spread(applyRatio, "{:.4f}"), spread(applyRatioNoPause, "{:.4f}"),
        spread(refreshRatio, "{:.4f}"), spread(cpuMs, "{:.0f}"), spread(cpuShare, "{:.2f}"),
        spread(scanFloor, "{:.4f}"), spread(applyFloor, "{:.4f}"));
    for (std::size_t i = 0; i < kJobNames.size(); ++i) {
      fmt::print("{}: bus time shown / charged {}, time left said half way / taken {}\n", kJobNames[i],
                 spread(shownBus[i], "{:.3f}"), spread(leftEstimate[i], "{:.3f}"));
    }
    service.Shutdown(1s);
  }
  serving.join();
  std::filesystem::remove_all(dir);
  return 0;
}
