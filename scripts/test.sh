#!/usr/bin/env bash
# Sets up, builds and runs every test: the plain build, then the same tests
# under AddressSanitizer + UndefinedBehaviorSanitizer, then all but the unit
# tests under ThreadSanitizer, then each fuzz target for half a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

run() {
  local dir=$1
  shift
  echo "== $dir"
  scripts/build.sh "$dir" "$@"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j2 --timeout 300
  # A throwaway clone (CI) needs no tree once its tests passed; the disk then holds one at a time.
  if [ "${RUX_DROP_TREES:-}" = 1 ]; then rm -rf "$dir"; fi
}

run build
run build-asan -DRUX_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug -DRUX_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
  run build-tsan -DRUX_SANITIZE=thread -DRUX_BENCH=OFF -DRUX_UNIT_TESTS=OFF
echo "== build-fuzz"
scripts/fuzz.sh 30
# Two cross builds would take the test run past its time budget.
echo "== проверка arm64 под qemu пропущена: сборки пакетов arm64 и armhf не укладываются во время прогона тестов;" \
  "вручную: scripts/package.sh arm64 && scripts/smoke-arm64.sh"
