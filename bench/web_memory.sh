#!/usr/bin/env bash
# Resident memory of rux-dali connected to the simulator: idle after
# start-up, and with N open event streams, 50 unless given (goal: under
# 12 MiB idle); gzip: the streams ask for gzip. Prints the growth per stream.
#   bench/web_memory.sh [build-dir] [gzip|plain] [streams]
set -euo pipefail
build=${1:-build}
encoding=${2:-}
[[ $encoding == plain ]] && encoding=
streams=${3:-50}
tmp=$(mktemp -d)
sim=
app=
reader=
trap 'kill $reader $app $sim 2>/dev/null; wait $reader $app $sim 2>/dev/null; rm -rf "$tmp"' EXIT

until_true() {  # what seconds command... -> polls the command until it succeeds, fails after the deadline
  local what=$1 deadline=$((SECONDS + $2))
  shift 2
  until "$@"; do
    if ((SECONDS >= deadline)); then
      echo "gave up waiting for $what" >&2
      exit 1
    fi
    sleep 0.1
  done
}
# Both listen on port 0 and say which port they got: no chosen port can be taken meanwhile.
port_in() { grep -o "$2[0-9]*" "$1" | head -1 | sed 's/.*://'; }  # file, text before the port
"$build/rux-dali-sim" -listen 127.0.0.1:0 -bus-up >"$tmp/sim" &
sim=$!
until_true "the simulator" 20 grep -q 'контроллер 127' "$tmp/sim"
sim_port=$(port_in "$tmp/sim" 'контроллер 127.0.0.1:')
"$build/rux-dali" -listen 127.0.0.1:0 -config "$tmp/config.json" -controller "127.0.0.1:$sim_port" >"$tmp/out" &
app=$!
until_true "the web interface" 20 grep -q 'Веб-интерфейс' "$tmp/out"
web_port=$(port_in "$tmp/out" 'http://127.0.0.1:')

state() { curl -sf "http://127.0.0.1:$web_port/api/state"; }
linked() { state | grep -q '"connected":true' && state | grep -q '"ready_known":true'; }

until_true "the link and the bus probe" 20 linked

rss() { awk '/VmRSS/ {print $2}' "/proc/$app/status"; }
idle=$(rss)
echo "idle after start-up: $idle KiB"
"$build/bench/web_fanout_bench" hold "$web_port" "$streams" 4 $encoding >"$tmp/reader" &
reader=$!
until_true "$streams open streams" 20 grep -q 'streams open' "$tmp/reader"
held=$(rss)
echo "with $streams open ${encoding:+$encoding }streams: $held KiB, $(((held - idle) / streams)) KiB a stream"
if ! wait $reader; then
  echo "the stream reader failed: $(cat "$tmp/reader")" >&2
  exit 1
fi
reader=
