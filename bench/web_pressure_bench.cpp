// One peer holds 600 connections (idle, sending their head slowly, stuck
// in their body, and open event streams) while a second client, from
// another loopback address, asks GET /api/state on fresh connections: that
// client's latency, what the peer was left with, how soon the peer is
// served again after it closed them all, and resident memory before,
// during and after the flood.
//   web_pressure_bench [requests]
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sqi/client.h"
#include "store/store.h"
#include "testkit/loopback_conn.h"
#include "web/state/live.h"
#include "web/web.h"

namespace {

using namespace std::chrono_literals;
using ClockType = std::chrono::steady_clock;

void sendAll(int fd, const std::string& bytes) { (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

// One GET /api/state on a fresh connection; its duration, or none on failure.
std::optional<std::chrono::microseconds> timedState(int port, const char* from) {
  auto start = ClockType::now();
  int fd = testkit::ConnectFrom(port, from);
  if (fd < 0) return std::nullopt;
  sendAll(fd, "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::string got;
  char buf[65536];
  pollfd p{fd, POLLIN, 0};
  // The request asks for Connection: close, so recv returning 0 marks the end of the answer. The 5
  // s limit applies to each wait, not to the whole answer.
  while (::poll(&p, 1, 5000) > 0) {
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!got.starts_with("HTTP/1.1 200 ")) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::microseconds>(ClockType::now() - start);
}

long rssKiB() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    // The file is read word by word, so the word after this label is the size in kB; without the
    // label the result is 0.
    if (key == "VmRSS:") {
      in >> value;
      return value;
    }
  }
  return 0;
}

bool closedByServer(int fd) {
  // The zero timeout samples the present state without waiting. POLLRDHUP must be asked for, while
  // POLLHUP and POLLERR are reported unasked.
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

}  // namespace

int main(int argc, char** argv) {
  int requests = argc > 1 ? std::stoi(argv[1]) : 200;
  auto dir = std::filesystem::temp_directory_path() / fmt::format("rux-pressure-bench-{}", ::getpid());
  std::filesystem::create_directories(dir);
  auto st = *store::Store::Open((dir / "config.json").string());
  auto server = web::Server::NewServer(sqi::Client::New(), st, "1.6.0", "");
  server->Start();
  // No options are passed, so the default limit per peer stays in force; raising it would change
  // what is measured.
  web::HttpService http(server->routes());
  if (!http.Listen("127.0.0.1:0")) return 1;
  std::jthread serving([&] {
    if (auto served = http.Serve(); !served) fmt::print(stderr, "{}\n", served.error().Message());
  });
  long idleRss = rssKiB();

  // Picked by i % 4, so 600 tries give 150 of each kind, interleaved. The third lacks the blank
  // line that ends a head; the fourth announces 50 body bytes and sends 10.
  const char* kinds[] = {"GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "", "GET / HTTP/1.1\r\n",
                         "POST /api/job/cancel HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 50\r\n\r\n{\"a\":1234}"};
  std::vector<int> held;
  for (int i = 0; i < 600; ++i) {
    int fd = testkit::ConnectFrom(http.Port(), "127.0.0.1");
    if (fd < 0) continue;
    sendAll(fd, kinds[i % 4]);
    held.push_back(fd);
  }
  std::this_thread::sleep_for(500ms);
  auto kept = std::count_if(held.begin(), held.end(), [](int fd) { return !closedByServer(fd); });

  std::vector<std::chrono::microseconds> times;
  int failed = 0;
  for (int i = 0; i < requests; ++i) {
    if (auto t = timedState(http.Port(), "127.0.0.2")) {
      times.push_back(*t);
    } else {
      ++failed;
    }
  }
  long floodRss = rssKiB();
  // Taken before the closes, so servedAgain covers them and the successful probe too.
  auto closedAt = ClockType::now();
  for (int fd : held) ::close(fd);
  int retries = 0;
  while (!timedState(http.Port(), "127.0.0.1") && ClockType::now() - closedAt < 30s) ++retries;
  auto servedAgain = std::chrono::duration<double, std::milli>(ClockType::now() - closedAt).count();
  while (server->live().openStreams() > 0 && ClockType::now() - closedAt < 30s) std::this_thread::sleep_for(10ms);
  long afterRss = rssKiB();

  std::sort(times.begin(), times.end());
  // Needs times sorted. The index is rounded down: with 200 times, 0.5 gives 99 and 0.99 gives
  // 197. The empty case must come first, because size() - 1 would wrap around.
  auto at = [&](double q) {
    return times.empty() ? 0.0
                         : static_cast<double>(
                               times[static_cast<std::size_t>(q * static_cast<double>(times.size() - 1))].count()) /
                               1000.0;
  };
  fmt::print(
      "600 connections of one peer (150 idle, 150 slow head, 150 stalled body, 150 streams): the service kept {}\n",
      kept);
  fmt::print(
      "second client, GET /api/state on a fresh connection, {} requests: median {:.2f} ms, "
      "99th percentile {:.2f} ms, max {:.2f} ms, failed {}\n",
      times.size(), at(0.5), at(0.99), at(1.0), failed);
  fmt::print("the peer closes them all: served again after {:.1f} ms ({} refused tries)\n", servedAgain, retries);
  fmt::print("resident memory: idle {} KiB, during the flood {} KiB, after it {} KiB\n", idleRss, floodRss, afterRss);
  // Shutdown comes before the join, which waits for Serve to return.
  http.Shutdown(1s);
  serving.join();
  std::filesystem::remove_all(dir);
  return failed == 0 ? 0 : 1;
}
