#!/usr/bin/env bash
# Requests per second of GET /api/state with 1 and 16 keep-alive connections,
# from the service and from a minimal cpp-httplib server answering the same
# bytes from memory, and their ratio (goal: at least 0.7). The two servers
# take turns, round after round; each figure is the median over the rounds
# with the lowest and highest beside it. Fails when wrk reports socket errors,
# time-outs or answers other than 2xx.
#   bench/http_state.sh [build-dir] [seconds] [rounds]
set -euo pipefail
build=${1:-build}
secs=${2:-3}
rounds=${3:-5}
bin="$build/bench/web_http_bench"

start() {  # mode -> sets pid and port
  coproc srv { exec "$bin" "$1"; }
  read -r port <&"${srv[0]}"
  pid=$srv_PID
}

rps() {  # port connections -> requests/s
  local out
  out=$(wrk -t1 -c"$2" -d"${secs}s" "http://127.0.0.1:$1/api/state")
  if grep -qE 'Socket errors|Non-2xx' <<<"$out"; then
    echo "wrk reported failures with $2 connection(s):" >&2
    echo "$out" >&2
    exit 1
  fi
  awk '/Requests\/sec/ {print $2}' <<<"$out"
}

declare -A result  # mode,connections -> one figure per round
for ((round = 0; round < rounds; round++)); do
  for mode in plain rux; do
    start "$mode"
    rps "$port" 1 >/dev/null  # warm-up
    for c in 1 16; do result[$mode,$c]+="$(rps "$port" "$c") "; done
    exec {srv[1]}>&-
    wait "$pid" || true
  done
done

median_range() {  # figures... -> "median (low–high)"
  printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.0f (%.0f–%.0f)", m, v[1], v[NR] }'
}
median() { median_range "$@" | awk '{print $1}'; }

for c in 1 16; do
  # shellcheck disable=SC2086 # the figures are words on purpose
  r=$(median ${result[rux,$c]})
  # shellcheck disable=SC2086
  p=$(median ${result[plain,$c]})
  # shellcheck disable=SC2086
  printf '%2d connection(s), median of %d rounds (low–high): service %s req/s, plain httplib %s req/s, ratio %.2f\n' \
    "$c" "$rounds" "$(median_range ${result[rux,$c]})" "$(median_range ${result[plain,$c]})" \
    "$(awk -v r="$r" -v p="$p" 'BEGIN { print r / p }')"
done
