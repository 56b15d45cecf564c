#!/usr/bin/env bash
# Sets up and builds RUX DALI, then runs it against the controller simulator
# (the embedded default demo) on a bus with real DALI timing. Ctrl-C stops both.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build

demo=$(mktemp -d)
sim_port=${SIM_PORT:-1824}
./build/rux-dali-sim -listen "127.0.0.1:$sim_port" -bus-timing &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null; rm -rf "$demo"' EXIT
./build/rux-dali -config "$demo/config.json" -controller "127.0.0.1:$sim_port" "$@"
