#!/usr/bin/env bash
# Fuzzes the frame decoder with libFuzzer for a while: scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
out=build-fuzz
mkdir -p "$out/corpus"
clang++ -std=c++2b -g -O1 -fsanitize=fuzzer,address,undefined -Isrc \
  fuzz/extract_fuzz.cpp src/sqi/frame.cpp src/sqi/crc.cpp src/util/text.cpp -lfmt -o "$out/extract_fuzz"
"$out/extract_fuzz" -max_total_time="$secs" "$out/corpus"
