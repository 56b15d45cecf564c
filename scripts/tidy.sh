#!/usr/bin/env bash
# Runs the checks of .clang-tidy (the names, a set of bugprone and
# performance checks) over the program, the simulator and the benchmarks as
# the plain build compiles them, and fails on any finding:
# scripts/tidy.sh [--fix] [DIR]. It only configures DIR (build by default)
# for its compile database. The tests follow the same names but are left
# out for the run's time. --fix also needs clang-apply-replacements-19
# (Debian's clang-tools-19).
set -euo pipefail
cd "$(dirname "$0")/.."
fix=()
if [ "${1:-}" = --fix ]; then
  fix=(-fix)
  shift
fi
dir=${1:-build}
cmake -S . -B "$dir" -G Ninja >/dev/null
# The build's warnings are g++'s to give: clang stops neither on them nor on
# a warning option only g++ knows.
run-clang-tidy-19 -p "$dir" -j "$(nproc)" -quiet "${fix[@]}" \
  -extra-arg=-Wno-error -extra-arg=-Wno-unknown-warning-option \
  "^$PWD/(src|sim|bench)/"
