// Event fan-out under load, for bench/web_fanout.sh and bench/web_memory.sh:
//   web_fanout_bench serve            - the service with a job that reports
//                                       progress every 20 ms; prints the port,
//                                       serves until stdin closes
//   web_fanout_bench hold PORT N SECS [gzip]
//                                     - opens N event streams for SECS
//                                       seconds, saying "streams open" once
//                                       each has its first state message;
//                                       gzip: the streams ask for gzip
//   web_fanout_bench read PORT N SECS - the same, then says how many state
//                                       messages each got and whether any
//                                       stream missed one that others got
//   web_fanout_bench wire PORT SECS   - one plain and one gzip stream side by
//                                       side for SECS seconds: the bytes each
//                                       took on the wire
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sqi/client.h"
#include "store/store.h"
#include "web/state/live.h"
#include "web/web.h"

namespace {

using namespace std::chrono_literals;

int serve() {
  auto dir = std::filesystem::temp_directory_path() / fmt::format("rux-fanout-bench-{}", ::getpid());
  std::filesystem::create_directories(dir);
  auto st = *store::Store::Open((dir / "config.json").string());
  auto cli = sqi::Client::New();
  auto server = web::Server::NewServer(cli, st, "1.6.0", "");
  server->Start();
  // All streams come from one address here.
  web::HttpOptions options;
  options.maxPerPeer = options.maxConnections;
  web::HttpService http(server->routes(), options);
  if (!http.Listen("127.0.0.1:0")) return 1;
  fmt::print("{}\n", http.Port());
  std::fflush(stdout);
  std::jthread serving([&] {
    if (auto served = http.Serve(); !served) fmt::print(stderr, "{}\n", served.error().Message());
  });
  std::jthread job([&](std::stop_token stop) {
    (void)server->live().jobSlot().start("refresh", "Чтение состояния светильников и групп", 1000000);
    for (int step = 1; !stop.stop_requested(); ++step) {
      server->live().jobSlot().progress(step, fmt::format("Светильник {}", step % 64 + 1));
      server->live().liveModel().setUnitLevel(step % 64, step % 255);
      server->live().pushJob();
      server->live().markDirty();
      std::this_thread::sleep_for(20ms);
    }
    server->live().jobSlot().finish("", "");
  });
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  job.request_stop();
  job.join();
  http.Shutdown(1s);
  serving.join();
  std::filesystem::remove_all(dir);
  return 0;
}

// The job's step in each state message of a stream body.
std::vector<long> stateSteps(const std::string& body) {
  std::vector<long> steps;
  std::size_t pos = 0;
  while ((pos = body.find("data: {\"type\":\"state\"", pos)) != std::string::npos) {
    auto end = body.find("\n\n", pos);
    if (end == std::string::npos) break;
    auto job = body.find("\"job\":{", pos);
    auto done = job < end ? body.find("\"done\":", job) : std::string::npos;
    if (done < end) steps.push_back(std::stol(body.substr(done + 7)));
    pos = end;
  }
  return steps;
}

// A gzip-encoded stream's first chunk, which is its first state message, has come whole.
bool firstGzipChunk(const std::string& raw) {
  auto head = raw.find("\r\n\r\n");
  if (head == std::string::npos) return false;
  if (raw.substr(0, head).find("Content-Encoding: gzip") == std::string::npos) return false;
  auto sizeEnd = raw.find("\r\n", head + 4);
  if (sizeEnd == std::string::npos) return false;
  std::size_t size = std::stoul(raw.substr(head + 4, sizeEnd - head - 4), nullptr, 16);
  return size > 0 && raw.size() >= sizeEnd + 2 + size;
}

// Opens n event streams and reads them for secs seconds; says "streams open"
// once each has its first state message. Empty when a stream could not be
// opened or never got its first state. gzip: every stream, or (nullopt) every
// second one asks for gzip.
std::optional<std::vector<std::string>> holdStreams(int port, int n, int secs, std::optional<bool> gzip = false) {
  std::vector<int> fds;
  auto closeAll = [&] {
    for (int fd : fds) ::close(fd);
  };
  for (int i = 0; i < n; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;
    // 50 streams from each loopback address, below the service's cap per client.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<std::uint32_t>(i / 50));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd);
      break;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      break;
    }
    fds.push_back(fd);
    std::string req = "GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    req += gzip.value_or(i % 2 == 1) ? "Accept-Encoding: gzip\r\n\r\n" : "\r\n";
    (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  }
  if (fds.size() < static_cast<std::size_t>(n)) {
    fmt::print("could not open {} streams\n", n);
    closeAll();
    return std::nullopt;
  }
  std::vector<std::string> bodies(fds.size());
  std::vector<pollfd> polls;
  for (int fd : fds) polls.push_back({fd, POLLIN, 0});
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
  char buf[65536];
  std::vector<bool> open(fds.size());
  std::size_t opened = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (::poll(polls.data(), polls.size(), 100) <= 0) continue;
    for (std::size_t i = 0; i < polls.size(); ++i) {
      if (!(polls[i].revents & POLLIN)) continue;
      ssize_t got = ::recv(polls[i].fd, buf, sizeof buf, 0);
      if (got > 0) bodies[i].append(buf, static_cast<std::size_t>(got));
      bool first = gzip.value_or(i % 2 == 1) ? firstGzipChunk(bodies[i])
                                             : bodies[i].find("data: {\"type\":\"state\"") != std::string::npos;
      if (!open[i] && first) {
        open[i] = true;
        if (++opened == fds.size()) {
          fmt::print("streams open\n");
          std::fflush(stdout);
        }
      }
    }
  }
  closeAll();
  if (opened < fds.size()) {
    fmt::print("{} of {} streams never got a state message\n", fds.size() - opened, fds.size());
    return std::nullopt;
  }
  return bodies;
}

int hold(int port, int n, int secs, bool gzip) { return holdStreams(port, n, secs, gzip) ? 0 : 1; }

int wire(int port, int secs) {
  auto held = holdStreams(port, 2, secs, std::nullopt);
  if (!held) return 1;
  auto bodyBytes = [](const std::string& raw) { return raw.size() - raw.find("\r\n\r\n") - 4; };
  auto plain = bodyBytes((*held)[0]), gzip = bodyBytes((*held)[1]);
  fmt::print("{} s side by side: plain stream {} bytes, gzip stream {} bytes ({:.2f}% of plain)\n", secs, plain, gzip,
             100.0 * static_cast<double>(gzip) / static_cast<double>(plain));
  return 0;
}

int read(int port, int n, int secs) {
  auto held = holdStreams(port, n, secs);
  if (!held) return 1;
  const auto& bodies = *held;

  // Compare the streams over the steps that all of them were open for.
  std::vector<std::vector<long>> steps;
  long from = 0, to = std::numeric_limits<long>::max();
  for (const auto& b : bodies) {
    auto s = stateSteps(b);
    if (s.size() < 2) {
      fmt::print("a stream got fewer than two state messages\n");
      return 1;
    }
    from = std::max(from, s[1]);  // s[0] is the stream's own first state
    to = std::min(to, s.back());
    steps.push_back(std::move(s));
  }
  std::set<long> all;
  for (const auto& s : steps) {
    for (long v : s) {
      if (v >= from && v <= to) all.insert(v);
    }
  }
  std::size_t minGot = all.size(), missed = 0;
  for (const auto& s : steps) {
    std::size_t got = std::count_if(s.begin(), s.end(), [&](long v) { return v >= from && v <= to; });
    minGot = std::min(minGot, got);
    if (got < all.size()) ++missed;
  }
  fmt::print(
      "{} streams, {} state messages each in the common window ({:.1f}/s), fewest received {}, "
      "streams that missed one: {}\n",
      n, all.size(), static_cast<double>(all.size()) / secs, minGot, missed);
  return missed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "serve") return serve();
  if (args.size() == 4 && args[0] == "read") return read(std::stoi(args[1]), std::stoi(args[2]), std::stoi(args[3]));
  if (args.size() == 3 && args[0] == "wire") return wire(std::stoi(args[1]), std::stoi(args[2]));
  if ((args.size() == 4 || (args.size() == 5 && args[4] == "gzip")) && args[0] == "hold") {
    return hold(std::stoi(args[1]), std::stoi(args[2]), std::stoi(args[3]), args.size() == 5);
  }
  std::fputs("usage: web_fanout_bench serve | read PORT N SECONDS | hold PORT N SECONDS [gzip] | wire PORT SECONDS\n",
             stderr);
  return 2;
}
