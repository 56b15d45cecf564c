#!/usr/bin/env bash
# Resident memory of rux-dali connected to the simulator: idle after
# start-up, and with 50 open event streams (goal: under 12 MiB idle).
#   bench/web_memory.sh [build-dir]
set -euo pipefail
build=${1:-build}
tmp=$(mktemp -d)
sim_port=$(shuf -i 20000-40000 -n 1)
web_port=$(shuf -i 40001-60000 -n 1)

"$build/rux-dali-sim" -listen "127.0.0.1:$sim_port" -bus-up >/dev/null &
sim=$!
"$build/rux-dali" -listen "127.0.0.1:$web_port" -config "$tmp/config.json" -controller "127.0.0.1:$sim_port" \
  >"$tmp/out" &
app=$!
trap 'kill $app $sim 2>/dev/null; wait $app $sim 2>/dev/null; rm -rf "$tmp"' EXIT
for _ in $(seq 50); do grep -q 'Веб-интерфейс' "$tmp/out" && break; sleep 0.1; done
sleep 2  # connect and bus probe

rss() { awk '/VmRSS/ {print $2}' "/proc/$app/status"; }
echo "idle after start-up: $(rss) KiB"
"$build/bench/web_fanout_bench" read "$web_port" 50 4 >/dev/null &
reader=$!
sleep 3
echo "with 50 open streams: $(rss) KiB"
wait $reader || true
