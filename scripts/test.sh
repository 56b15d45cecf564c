#!/usr/bin/env bash
# Sets up, checks the layout and the names (clang-format, clang-tidy), then
# builds and runs every test: the plain build, then the same tests
# under AddressSanitizer + UndefinedBehaviorSanitizer, then all but the unit
# tests under ThreadSanitizer, then each fuzz target for half a minute, then
# (as root) the arm64 package under qemu-user and the amd64 package booted
# under systemd; RUX_PACKAGE_TEST=required makes a skipped package test fail.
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

echo "== clang-format"
scripts/format.sh --check
echo "== clang-tidy"
scripts/tidy.sh build
run build
run build-asan -DRUX_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=Debug -DRUX_BENCH=OFF
# Some tests run the service as another user (nobody), which must read the
# suppressions too: a checkout may sit in a directory only its owner enters.
tsan_supp=$(mktemp /tmp/rux-tsan-XXXXXX.supp)
trap 'rm -f "$tsan_supp"' EXIT
cp tests/tsan.supp "$tsan_supp"
chmod 644 "$tsan_supp"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$tsan_supp" \
  run build-tsan -DRUX_SANITIZE=thread -DRUX_BENCH=OFF -DRUX_UNIT_TESTS=OFF
echo "== build-fuzz"
scripts/fuzz.sh 30
# The packages: the arm64 one under qemu-user (one cross build fits the run's
# time, two would not), the amd64 one booted under systemd. Both need root:
# the package test to boot it, the cross build to install its tool chain.
status=0
if [ "$(id -u)" -eq 0 ]; then
  echo "== пакет arm64 под qemu"
  scripts/package.sh arm64
  scripts/smoke-arm64.sh arm64
  echo "проверка armhf под qemu пропущена: вторая сборка не укладывается во время прогона;" \
    "вручную: scripts/package.sh armhf && scripts/smoke-arm64.sh armhf"
  echo "== пакет amd64 под systemd"
  scripts/package.sh amd64
  scripts/package-syscalls.sh
  scripts/package-test.sh || status=$?
else
  echo "проверка пакетов пропущена: нужны права root (тулчейн arm64, debootstrap, systemd-nspawn)"
  status=77
fi
if [ "$status" -eq 77 ] && [ "${RUX_PACKAGE_TEST:-}" = required ]; then
  echo "ОШИБКА: проверка пакета пропущена там, где она обязательна" >&2
  exit 1
fi
[ "$status" -eq 0 ] || [ "$status" -eq 77 ] || exit "$status"
