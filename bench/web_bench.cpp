// The state document: building a snapshot (store reads, model copy, merge)
// and encoding it as the service does (records unchanged since the last
// document reused), and the encoding alone, with and without reuse, beside
// nlohmann's dump of the same document. Every unit, group and input has a
// name, as on a commissioned installation.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "sqi/client.h"
#include "store/store.h"
#include "util/json.h"
#include "web/core/state_publisher.h"
#include "web/server.h"
#include "web/state/live.h"

namespace {

struct Fixture {
  Fixture() {
    dir = std::filesystem::temp_directory_path() / fmt::format("rux-web-bench-{}", ::getpid());
    std::filesystem::create_directories(dir);
    st = *store::Store::Open((dir / "config.json").string());
    cli = sqi::Client::New();
    server = web::Server::NewServer(cli, st, "1.6.0", "2025-01-01T00:00:00Z");
    // The device key of a link never told to connect is empty.
    for (int i = 0; i < web::kUnits; ++i) {
      (void)st->SetLampName("", i, fmt::format("Светильник {} «коридор»", i + 1), "примечание");
      st->SetLampGroups("", i, static_cast<std::uint16_t>(1u << (i % 16)), true);
    }
    for (int g = 0; g < web::kGroups; ++g) (void)st->SetGroupName("", g, fmt::format("Группа {}", g + 1));
    for (int p = 0; p < web::kInputs; ++p) (void)st->SetSwitchName("", p, fmt::format("Вход {}", p + 1));
    auto& m = server->live().liveModel();
    for (int i = 0; i < web::kUnits; ++i) m.setUnitLevel(i, i * 3);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }

  std::filesystem::path dir;
  std::shared_ptr<store::Store> st;
  std::shared_ptr<sqi::Client> cli;
  std::shared_ptr<web::Server> server;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_SnapshotBuildAndEncode(benchmark::State& state) {
  auto& f = fixture();
  web::SnapshotEncoder encoder;
  std::size_t size = 0;
  for (auto _ : state) {
    util::JsonWriter w(false, web::kSnapshotReserve);
    encoder.write(w, f.server->publisher().snapshot());
    size = w.View().size();
    benchmark::DoNotOptimize(w.View().data());
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_SnapshotBuildAndEncode)->Unit(benchmark::kMicrosecond);

void BM_SnapshotBuild(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.server->publisher().snapshot());
}
BENCHMARK(BM_SnapshotBuild)->Unit(benchmark::kMicrosecond);

void BM_SnapshotEncodeReusingRecords(benchmark::State& state) {
  auto snap = fixture().server->publisher().snapshot();
  web::SnapshotEncoder encoder;
  for (auto _ : state) {
    util::JsonWriter w(false, web::kSnapshotReserve);
    encoder.write(w, snap);
    benchmark::DoNotOptimize(w.View().data());
  }
}
BENCHMARK(BM_SnapshotEncodeReusingRecords)->Unit(benchmark::kMicrosecond);

void BM_SnapshotEncodeWhole(benchmark::State& state) {
  auto snap = fixture().server->publisher().snapshot();
  for (auto _ : state) {
    util::JsonWriter w(false, web::kSnapshotReserve);
    web::writeSnapshot(w, snap);
    benchmark::DoNotOptimize(w.View().data());
  }
}
BENCHMARK(BM_SnapshotEncodeWhole)->Unit(benchmark::kMicrosecond);

// What the hand-written writer is measured against: the library's dump of
// the same document, its tree already built (building it is not counted).
void BM_SnapshotLibraryDump(benchmark::State& state) {
  util::JsonWriter w(false, web::kSnapshotReserve);
  web::writeSnapshot(w, fixture().server->publisher().snapshot());
  auto doc = nlohmann::ordered_json::parse(w.View());
  std::size_t size = 0;
  for (auto _ : state) {
    std::string out = doc.dump();
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_SnapshotLibraryDump)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
