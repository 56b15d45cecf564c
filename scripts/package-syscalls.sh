#!/usr/bin/env bash
# Measures the system calls the service makes and checks them against its
# unit's SystemCallFilter=: the amd64 build of scripts/package.sh runs under
# strace -f in a network namespace of its own (loopback only), against the
# simulator, through the routes and jobs of the page and a stop; then every
# call is looked up in the filter as systemd expands it. Prints the calls,
# and fails naming those the unit would refuse. Needs root (unshare) and strace.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=build-pkg-amd64
unit=packaging/rux-dali.service
[ -x "$dir/rux-dali" ] || { echo "нет сборки: сначала scripts/package.sh amd64" >&2; exit 2; }
command -v strace >/dev/null || { echo "нет strace (пакет strace)" >&2; exit 2; }
if [ "${1:-}" != --inside ]; then
  [ "$(id -u)" -eq 0 ] || { echo "нужны права root (unshare -n)" >&2; exit 2; }
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  unshare -n "$0" --inside "$tmp"
  exit
fi
out=$2
ip link set lo up

"$dir/rux-dali-sim" -listen 127.0.0.1:1824 -units 0,3,5-9 -bus-up -count-time 200ms -reinit-time 500ms \
  >"$out/sim.out" 2>&1 &
sim=$!
strace -f -qq -c -o "$out/strace.out" "$dir/rux-dali" -config "$out/config.json" -listen 127.0.0.1:8912 \
  >"$out/service.out" 2>&1 &
traced=$!
base=http://127.0.0.1:8912
for _ in $(seq 100); do curl -fs -o /dev/null "$base/" && break; sleep 0.1; done
post() { curl -s -X POST -H 'Content-Type: application/json' -d "$2" "$base$1" >/dev/null; }
idle() { for _ in $(seq 300); do curl -s "$base/api/state" | grep -q '"running":true' || return 0; sleep 0.1; done; }

curl -s --compressed -o /dev/null "$base/"
curl -s --compressed -o /dev/null "$base/api/state"
curl -s -N --compressed --max-time 3 -o /dev/null "$base/api/stream" &
post /api/connect '{"host":"127.0.0.1","port":1824,"save":true}'
for _ in $(seq 100); do curl -s "$base/api/state" | grep -q '"connected":true' && break; sleep 0.1; done
post /api/bus/probe '{}'
post /api/bus/enable '{}'
post /api/unit/3/power '{"on":true}'
post /api/unit/3/level '{"level":100}'
post /api/unit/3/identify '{}'
post /api/unit/3/name '{"name":"Коридор","note":"у двери"}'
post /api/unit/3/read '{}'
post /api/unit/3/group '{"group":2,"member":true}'
post /api/group/2/power '{"on":true}'
post /api/group/2/level '{"level":50}'
post /api/group/2/name '{"name":"Холл"}'
post /api/switch/1/name '{"name":"Вход"}'
post /api/baseline '{}'
post /api/scan '{"from":0,"to":9}' && idle
post /api/refresh '{}' && idle
post /api/all '{"on":true,"level":200}' && idle
post /api/apply '{"changes":[{"unit":5,"group":1,"member":true}]}' && idle
post /api/switches/scan '{}' && idle
post /api/switch/1/bind '{"ctrl_obj":1,"ctrl_ch":3}'
post /api/switch/1/unbind '{}'
post /api/discover '{"timeout_ms":1000}'
post /api/bus/reinit '{"confirm":true}' && idle
curl -s -o /dev/null "$base/api/log?n=5"
post /api/disconnect '{}'
# The service itself, not strace, gets the stop.
kill -TERM "$(pgrep -P "$traced" -x rux-dali)"
wait "$traced" || true
kill "$sim"
wait "$sim" 2>/dev/null || true

# The filter as systemd builds it: the first allow list sets it, "~" lines
# take calls out, later allow lists put calls back.
expand() {
  local item
  for item in "$@"; do
    case $item in
      @*) systemd-analyze syscall-filter --no-pager "$item" | tail -n +2 | sed 's/^ *//' |
            grep -vE '^(#|$)' | while read -r sub; do expand "$sub"; done ;;
      *) echo "$item" ;;
    esac
  done
}
: >"$out/allowed"
while read -r value; do
  if [ "${value#\~}" != "$value" ]; then
    # shellcheck disable=SC2086
    expand ${value#\~} | sort -u >"$out/take"
    sort -u "$out/allowed" | comm -23 - "$out/take" >"$out/next"
  else
    # shellcheck disable=SC2086
    { cat "$out/allowed"; expand $value; } | sort -u >"$out/next"
  fi
  mv "$out/next" "$out/allowed"
done < <(sed -n 's/^SystemCallFilter=//p' "$unit")

awk 'NR > 2 && $NF != "total" && $NF !~ /^-/ { print $NF }' "$out/strace.out" | sort -u >"$out/used"
echo "вызовы службы ($(wc -l <"$out/used")): $(tr '\n' ' ' <"$out/used")"
refused=$(comm -23 "$out/used" "$out/allowed" | tr '\n' ' ')
if [ -n "$refused" ]; then
  echo "ОШИБКА: фильтр юнита отказал бы в: $refused" >&2
  exit 1
fi
echo "фильтр юнита разрешает все вызовы службы"
