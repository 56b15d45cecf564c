// What one login costs: checking a password against a hash made with the
// cost the service uses (the README's figure for choosing it).
#include <benchmark/benchmark.h>

#include "util/password.h"

namespace {

void BM_VerifyPassword(benchmark::State& state) {
  const auto hash = util::HashPassword("ключ от щита");
  if (!hash) {
    state.SkipWithError(hash.error().Message().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(util::VerifyPassword(*hash, "ключ от щита"));
}
BENCHMARK(BM_VerifyPassword)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
