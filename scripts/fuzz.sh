#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, address + undefined sanitizers) and
# runs each on a scratch copy of its seed corpus: scripts/fuzz.sh [seconds per target]
# Fails on any crash, leak, timeout or sanitizer report; the input that
# failed is kept and its path printed.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
dir=build-fuzz
scripts/build.sh "$dir" -DRUX_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-19

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
symbolizer=$(command -v llvm-symbolizer-19 || command -v llvm-symbolizer || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH=$symbolizer

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=()
for src in fuzz/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  mkdir -p "$work/$name" "$dir/fuzz/failures"
  cp -r "fuzz/corpus/$name/." "$work/$name/"
  log="$work/$name.log"
  options=(-max_total_time="$secs" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048
    -artifact_prefix="$dir/fuzz/failures/$name-")
  [ -f "fuzz/$name.dict" ] && options+=(-dict="fuzz/$name.dict")
  status=0
  "$dir/fuzz/$name" "${options[@]}" "$work/$name" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  if ((status != 0)) || grep -qE 'ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:' "$log"; then
    tail -n 60 "$log"
    echo "$name: FAILED after ${runs:-?} executions; input kept in $dir/fuzz/failures/"
    failed+=("$name")
  else
    echo "$name: ${runs} executions in ${secs} s"
  fi
done
((${#failed[@]} == 0)) || { echo "fuzz failures: ${failed[*]}"; exit 1; }
