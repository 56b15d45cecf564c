// Resident memory of rux-dali while discovery searches meet a hostile
// crowd: the service runs in a network namespace of its own, joined by a
// veth pair to one where 1,024 addresses answer each probing socket with a
// reply of 60 KB of text each. Several searches are asked for at once, as
// pages that double-tap or many browsers would; the benchmark prints the
// service's resident memory before, its peak (VmHWM) and after, what each
// request got and how many lines the searches left in the traffic log.
// Needs root (it makes network namespaces); nothing leaves them.
//   discover_memory_bench [searches] [replies] [reply-bytes] [bin-dir]
#include <fmt/format.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testkit/netns.h"
#include "testkit/process.h"
#include "testkit/reply_chorus.h"

namespace {

using namespace std::chrono_literals;

// A field of /proc/PID/status in KiB.
long statusKiB(pid_t pid, const std::string& field) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == field + ":") {
      in >> value;
      return value;
    }
  }
  return -1;
}

// The pid of the service that `ip netns exec` runs (its only child).
pid_t serviceOf(pid_t launcher) {
  std::ifstream in(fmt::format("/proc/{}/task/{}/children", launcher, launcher));
  pid_t child = 0;
  return in >> child ? child : launcher;
}

struct Answer {
  int status = 0;
  std::size_t rows = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int searches = argc > 1 ? std::stoi(argv[1]) : 20;
  const int replies = argc > 2 ? std::stoi(argv[2]) : 1024;
  const std::size_t replyBytes = argc > 3 ? std::stoul(argv[3]) : 60 * 1024;
  const std::string bin = argc > 4 ? argv[4] : "build";
  if (std::string why = testkit::NetNamespacesUnavailable(); !why.empty()) {
    fmt::print(stderr, "{}\n", why);
    return 2;
  }
  testkit::NetNamespace web("bweb"), crowd("bcrowd");
  testkit::LinkVeth(web, "sa", "198.18.0.1/21", crowd, "c0", "198.18.0.2/21");
  std::vector<std::string> voices = testkit::ConsecutiveAddresses("198.18.0.2", replies);
  std::vector<std::string> more;
  for (std::size_t i = 1; i < voices.size(); ++i) more.push_back(voices[i] + "/21");
  crowd.AddAddresses("c0", more);
  std::string reply;
  while (reply.size() < replyBytes) reply += "hostile device with a very long story ";
  reply.resize(replyBytes);
  // Paced so that the service's sockets can take every answer in.
  auto chorus = crowd.Run([&] { return std::make_unique<testkit::ReplyChorus>(voices, reply, 100us); });

  auto dir = std::filesystem::temp_directory_path() / fmt::format("rux-discover-bench-{}", ::getpid());
  std::filesystem::create_directories(dir);
  testkit::ChildProcess launcher({"/usr/sbin/ip", "netns", "exec", web.Name(), bin + "/rux-dali", "-listen",
                                  "127.0.0.1:0", "-config", (dir / "config.json").string()});
  if (!launcher.WaitForOutput("Веб-интерфейс: http://127.0.0.1:")) {
    fmt::print(stderr, "the service did not start: {}\n", launcher.Output());
    return 1;
  }
  std::smatch m;
  const std::string out = launcher.Output();
  std::regex_search(out, m, std::regex("http://127\\.0\\.0\\.1:([0-9]+)"));
  const int port = std::stoi(m[1]);
  const pid_t service = serviceOf(launcher.Pid());
  const long idle = statusKiB(service, "VmRSS");

  std::vector<Answer> answers(static_cast<std::size_t>(searches));
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> askers;
    for (int i = 0; i < searches; ++i) {
      askers.emplace_back([&, i] {
        web.Run([&] {
          httplib::Client c("127.0.0.1", port);
          c.set_read_timeout(60, 0);
          auto res = c.Post("/api/discover", R"({"timeout_ms":3000})", "application/json");
          if (!res) return;
          auto rows = nlohmann::json::parse(res->body, nullptr, false);
          answers[static_cast<std::size_t>(i)] = {res->status, rows.is_array() ? rows.size() : 0};
        });
      });
    }
  }
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak = statusKiB(service, "VmHWM");
  const long after = statusKiB(service, "VmRSS");

  std::size_t logLines = 0, replyLines = 0;
  web.Run([&] {
    httplib::Client c("127.0.0.1", port);
    auto res = c.Get("/api/log?n=1000");
    auto log = res ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
    if (!log.is_array()) return;
    logLines = log.size();
    for (const auto& e : log) replyLines += e.value("text", "").starts_with("  ← ответ от ");
  });
  launcher.Signal(SIGTERM);
  (void)launcher.Wait();
  std::filesystem::remove_all(dir);

  int ok = 0;
  std::size_t fewest = SIZE_MAX, most = 0;
  for (const auto& a : answers) {
    ok += a.status == 200;
    fewest = std::min(fewest, a.rows);
    most = std::max(most, a.rows);
  }
  fmt::print("{} searches at once, {} addresses answering with {} bytes each (askers answered: {})\n", searches,
             replies, replyBytes, chorus->Askers());
  fmt::print("answered 200: {} of {} in {:.1f} s; rows per answer {}–{}\n", ok, searches, took, fewest, most);
  fmt::print("traffic log: {} entries, {} of them answer lines\n", logLines, replyLines);
  fmt::print("resident memory: before {} KiB, peak {} KiB, after {} KiB\n", idle, peak, after);
  return ok == searches ? 0 : 1;
}
