#!/usr/bin/env bash
# Runs the binaries that ship in the arm64 (or armhf) package of
# scripts/package.sh under qemu-user: the banner, then the service against
# the (also emulated) simulator on loopback, answering GET /api/state
# connected. Ends what it started, by PID. Says why when it cannot run, and
# exits 0 then.
#   scripts/smoke-arm64.sh [arm64|armhf]
set -euo pipefail
cd "$(dirname "$0")/.."

arch=${1:-arm64}
case $arch in
  arm64) qemu_name=qemu-aarch64-static loader=/lib/ld-linux-aarch64.so.1 ;;
  armhf) qemu_name=qemu-arm-static loader=/lib/ld-linux-armhf.so.3 ;;
  *) echo "неизвестная архитектура: $arch" >&2; exit 2 ;;
esac
bin=build-pkg-$arch/shipped/usr/bin
qemu=$(command -v "$qemu_name" || true)
skip() { echo "проверка $arch пропущена: $*"; exit 0; }
[ -x "$bin/rux-dali" ] || { echo "нет пакета $arch: сначала scripts/package.sh $arch" >&2; exit 2; }
[ -n "$qemu" ] || skip "нет $qemu_name (пакет qemu-user-static)"
[ -e "$loader" ] || skip "нет загрузчика $arch (пакет libc6:$arch)"

banner=$("$qemu" "$bin/rux-dali" -version)
echo "$banner"
grep -q "сборка от" <<<"$banner" || { echo "ОШИБКА: в баннере нет времени сборки" >&2; exit 1; }

tmp=$(mktemp -d)
pids=()
# qemu itself is started in the background, so its PID is the one ended here.
stop() {
  ((${#pids[@]})) && kill "${pids[@]}" 2>/dev/null
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap stop EXIT
"$qemu" "$bin/rux-dali-sim" -listen 127.0.0.1:0 -control 127.0.0.1:0 -bus-up >"$tmp/sim.out" 2>&1 &
pids+=($!)
addr=
for _ in $(seq 200); do
  addr=$(grep -oE 'контроллер 127\.0\.0\.1:[0-9]+' "$tmp/sim.out" | grep -oE '127\.0\.0\.1:[0-9]+' || true)
  [ -n "$addr" ] && break
  sleep 0.1
done
[ -n "$addr" ] || { echo "ОШИБКА: симулятор $arch не запустился: $(cat "$tmp/sim.out")" >&2; exit 1; }

# Port 0: the banner tells the port the service bound.
"$qemu" "$bin/rux-dali" -listen 127.0.0.1:0 -config "$tmp/config.json" -controller "$addr" >"$tmp/service.out" 2>&1 &
pids+=($!)
url=
for _ in $(seq 300); do
  url=$(grep -oE 'http://127\.0\.0\.1:[0-9]+' "$tmp/service.out" | head -n1 || true)
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { echo "ОШИБКА: служба $arch не запустилась: $(cat "$tmp/service.out")" >&2; exit 1; }
for _ in $(seq 300); do
  if curl -fsS "$url/api/state" 2>/dev/null | grep -q '"connected":true'; then
    echo "$arch под qemu: GET /api/state отвечает, связь с симулятором есть"
    exit 0
  fi
  sleep 0.1
done
echo "ОШИБКА: служба $arch не ответила: $(cat "$tmp/service.out")" >&2
exit 1
