#!/usr/bin/env bash
# Runs the arm64 build of scripts/package.sh under qemu-user: the banner, then
# the service against the (also emulated) simulator on loopback, answering
# GET /api/state connected. Says why when it cannot run, and exits 0 then.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build-pkg-arm64
qemu=$(command -v qemu-aarch64-static || true)
skip() { echo "проверка arm64 пропущена: $*"; exit 0; }
[ -x "$dir/rux-dali" ] || { echo "нет сборки arm64: сначала scripts/package.sh arm64" >&2; exit 2; }
[ -n "$qemu" ] || skip "нет qemu-aarch64-static (пакет qemu-user-static)"
[ -e /lib/ld-linux-aarch64.so.1 ] || skip "нет загрузчика arm64 (пакет libc6:arm64)"

run() { "$qemu" "$@"; }
banner=$(run "$dir/rux-dali" -version)
echo "$banner"
grep -q "сборка от" <<<"$banner" || { echo "ОШИБКА: в баннере нет времени сборки" >&2; exit 1; }

tmp=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$tmp"' EXIT
run "$dir/rux-dali-sim" -listen 127.0.0.1:0 -control 127.0.0.1:0 -bus-up >"$tmp/sim.out" 2>&1 &
pids+=($!)
addr=
for _ in $(seq 200); do
  addr=$(grep -oE 'контроллер 127\.0\.0\.1:[0-9]+' "$tmp/sim.out" | grep -oE '127\.0\.0\.1:[0-9]+' || true)
  [ -n "$addr" ] && break
  sleep 0.1
done
[ -n "$addr" ] || { echo "ОШИБКА: симулятор arm64 не запустился: $(cat "$tmp/sim.out")" >&2; exit 1; }

# A loopback port that nothing answers on.
port=$((20000 + RANDOM % 20000))
while (: >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((20000 + RANDOM % 20000)); done
run "$dir/rux-dali" -listen "127.0.0.1:$port" -config "$tmp/config.json" -controller "$addr" >"$tmp/service.out" 2>&1 &
pids+=($!)
for _ in $(seq 300); do
  if curl -fsS "http://127.0.0.1:$port/api/state" 2>/dev/null | grep -q '"connected":true'; then
    echo "arm64 под qemu: GET /api/state отвечает, связь с симулятором есть"
    exit 0
  fi
  sleep 0.1
done
echo "ОШИБКА: служба arm64 не ответила: $(cat "$tmp/service.out")" >&2
exit 1
