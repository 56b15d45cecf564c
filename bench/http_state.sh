#!/usr/bin/env bash
# Requests per second of GET /api/state with 1 and 16 keep-alive connections,
# from the service and from a minimal cpp-httplib server answering the same
# bytes from memory, and their ratio (goal: at least 0.7).
#   bench/http_state.sh [build-dir] [seconds]
set -euo pipefail
build=${1:-build}
secs=${2:-3}
bin="$build/bench/web_http_bench"

start() {  # mode -> sets pid and port
  coproc srv { exec "$bin" "$1"; }
  read -r port <&"${srv[0]}"
  pid=$srv_PID
}

rps() {  # port connections -> requests/s
  wrk -t1 -c"$2" -d"${secs}s" "http://127.0.0.1:$1/api/state" | awk '/Requests\/sec/ {print $2}'
}

declare -A result
for mode in plain rux; do
  start "$mode"
  rps "$port" 1 >/dev/null  # warm-up
  for c in 1 16; do result[$mode,$c]=$(rps "$port" "$c"); done
  exec {srv[1]}>&-
  wait "$pid" || true
done

for c in 1 16; do
  awk -v c="$c" -v r="${result[rux,$c]}" -v p="${result[plain,$c]}" \
    'BEGIN { printf "%2d connection(s): service %8.0f req/s, plain httplib %8.0f req/s, ratio %.2f\n", c, r, p, r / p }'
done
