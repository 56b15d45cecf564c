#!/usr/bin/env bash
# 100 open event streams receiving state messages at the 200 ms rate while
# a job reports progress: CPU of the serving process, and whether any
# stream missed a state message; gzip: the streams ask for gzip (not
# checked for missed messages), wire: one plain and one gzip stream, the
# bytes each took.
#   bench/web_fanout.sh [build-dir] [seconds] [streams] [gzip|wire]
set -euo pipefail
build=${1:-build}
secs=${2:-10}
streams=${3:-100}
mode=${4:-}
bin="$build/bench/web_fanout_bench"

coproc srv { exec "$bin" serve; }
read -r port <&"${srv[0]}"
pid=$srv_PID

ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
before=$(ticks)
t0=$(date +%s.%N)
status=0
case $mode in
  gzip) "$bin" hold "$port" "$streams" "$secs" gzip || status=$? ;;
  wire) "$bin" wire "$port" "$secs" || status=$? ;;
  *) "$bin" read "$port" "$streams" "$secs" || status=$? ;;
esac
t1=$(date +%s.%N)
after=$(ticks)
rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
exec {srv[1]}>&-
wait "$pid" || true
awk -v d="$((after - before))" -v hz="$hz" -v t0="$t0" -v t1="$t1" -v rss="$rss" \
  'BEGIN { printf "CPU of the serving process: %.1f%% of one core; RSS at the end %d KiB\n", 100 * d / hz / (t1 - t0), rss }'
if ((status != 0)); then
  echo "the stream reader failed (exit $status)" >&2
  exit 1
fi
