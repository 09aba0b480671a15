#!/usr/bin/env bash
# Long playback soak: the embedded song through the player's audio output for SECONDS (default
# 600) over SDL's disk driver, with another core busy. Prints the feeder pass times and the
# underruns; fails on any underrun or on a pass longer than half the buffer.
#   scripts/soak.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
dir=build-rel
cmake -S . -B "$dir" -G Ninja -DZUMQ_BENCH=OFF >/dev/null
cmake --build "$dir" --target zumq_test_soak >/dev/null
ZUMQ_SOAK_SECONDS=$seconds "$dir/zumq_test_soak" 2>&1 | grep -v "^CRITICAL"
