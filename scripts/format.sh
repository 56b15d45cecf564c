#!/usr/bin/env bash
# Lays out every C++ file as .clang-format says: scripts/format.sh.
# With --check it changes nothing and fails when a file is laid out otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(-i)
if [ "${1:-}" = --check ]; then mode=(--dry-run --Werror); fi
find src sim tests bench fuzz -name node_modules -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0 |
  xargs -0 clang-format-19 "${mode[@]}"
