// Round trips of the link against the in-process simulator over loopback,
// next to the floor for this design: a bare blocking socket client whose
// reader thread hands each reply to the waiting caller. Also the frame
// decoder's throughput over back-to-back frames and over noise.
//
// The run ends with the ratio of the two round-trip rates; on a shared
// machine run it as
//   link_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// so that the medians are compared.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "sim/simulator.h"
#include "sqi/client.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kRate = "req/s";

std::unique_ptr<sim::Simulator> startSim() {
  sim::Options o;
  o.busUp = true;
  auto s = sim::Simulator::Start(o);
  if (!s) {
    std::fprintf(stderr, "simulator: %s\n", s.error().Message().c_str());
    std::exit(1);
  }
  return std::move(*s);
}

void BM_ClientRequest(benchmark::State& state) {
  auto sim = startSim();
  auto client = sqi::Client::New();
  client->Connect(sim->Addr());
  while (!client->Status().Connected) std::this_thread::sleep_for(1ms);
  for (auto _ : state) {
    auto r = client->Request(sqi::kFlagGet, 0xFE, {}, 3s);
    if (r.error) {
      state.SkipWithError(r.error->Message().c_str());
      break;
    }
  }
  state.counters[kRate] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ClientRequest)->UseRealTime();

// The least a request/response over one socket with a separate reader can cost.
class BareLink {
 public:
  explicit BareLink(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      std::perror("connect");
      std::exit(1);
    }
    reader_ = std::jthread([this] { readLoop(); });
  }
  ~BareLink() {
    ::shutdown(fd_, SHUT_RDWR);
    reader_.join();
    ::close(fd_);
  }

  bool RoundTrip(std::uint32_t id) {
    sqi::Bytes out = sqi::Encode(sqi::kFlagGet, id, 0xFE, {});
    if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) return false;
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return (reply_ && reply_->ID == id) || closed_; });
    bool ok = reply_ && reply_->ID == id;
    reply_.reset();
    return ok;
  }

 private:
  void readLoop() {
    sqi::Bytes pending;
    std::uint8_t block[2048];
    while (true) {
      ssize_t n = ::recv(fd_, block, sizeof block, 0);
      if (n <= 0) break;
      pending.insert(pending.end(), block, block + n);
      std::size_t pos = 0;
      while (true) {
        auto r = sqi::extract(std::span<const std::uint8_t>(pending).subspan(pos));
        if (r.status == sqi::ExtractStatus::NeedMore) break;
        pos += r.consumed;
        if (r.status != sqi::ExtractStatus::Ok || r.frame.Flag == sqi::kFlagEvent) continue;
        {
          std::lock_guard lock(mu_);
          reply_ = std::move(r.frame);
        }
        cv_.notify_one();
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pos));
    }
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_one();
  }

  int fd_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<sqi::Frame> reply_;  // guarded by mu_
  bool closed_ = false;              // guarded by mu_
  std::jthread reader_;
};

void BM_BareSocketFloor(benchmark::State& state) {
  auto sim = startSim();
  BareLink link(sim->Port());
  std::uint32_t id = 1;
  for (auto _ : state) {
    if (!link.RoundTrip(++id)) {
      state.SkipWithError("connection lost");
      break;
    }
  }
  state.counters[kRate] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareSocketFloor)->UseRealTime();

// Drives extract over buf the way the link's reader does; returns frames found.
std::size_t drain(std::span<const std::uint8_t> buf) {
  std::size_t pos = 0, frames = 0;
  while (pos < buf.size()) {
    auto r = sqi::extract(buf.subspan(pos));
    if (r.status == sqi::ExtractStatus::NeedMore || r.consumed == 0) break;
    pos += r.consumed;
    frames += r.status == sqi::ExtractStatus::Ok;
  }
  return frames;
}

void BM_ExtractFrames(benchmark::State& state) {
  sqi::Bytes buf;
  for (std::uint32_t i = 0; buf.size() < 64 * 1024; ++i) {
    sqi::Bytes payload(i % 16, static_cast<std::uint8_t>(i));
    auto f = sqi::Encode(static_cast<std::uint8_t>(i % 3), i, 0x76, payload);
    buf.insert(buf.end(), f.begin(), f.end());
  }
  std::size_t frames = 0;
  for (auto _ : state) {
    frames = drain(buf);
    benchmark::DoNotOptimize(frames);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExtractFrames);

void BM_ExtractGarbage(benchmark::State& state) {
  // Random bytes: now and then a start byte, almost never a valid frame.
  std::mt19937 rng(7);
  sqi::Bytes buf(64 * 1024);
  for (auto& b : buf) b = static_cast<std::uint8_t>(rng());
  for (auto _ : state) benchmark::DoNotOptimize(drain(buf));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buf.size()));
}
BENCHMARK(BM_ExtractGarbage);

// Console output plus the ratio of the link's rate to the floor's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so that saved output stays plain text.
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (auto it = run.counters.find(kRate); it != run.counters.end()) rates_[run.benchmark_name()] = it->second;
    }
  }
  // With --benchmark_repetitions the medians are compared.
  void Finalize() override {
    ConsoleReporter::Finalize();
    double link = rate("BM_ClientRequest/real_time"), floor = rate("BM_BareSocketFloor/real_time");
    if (link > 0 && floor > 0) {
      std::printf("Client::Request %.0f req/s, bare socket floor %.0f req/s, ratio %.2f\n", link, floor, link / floor);
    }
  }

 private:
  double rate(const std::string& name) const {
    for (const auto& key : {name + "_median", name}) {
      if (auto it = rates_.find(key); it != rates_.end()) return it->second.value;
    }
    return 0;
  }

  std::map<std::string, benchmark::Counter> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
