#!/usr/bin/env bash
# Render speed of the workloads on one core.
#
#   scripts/bench.sh [BUILD_DIR] [SECONDS]
#
# Writes the heaviest, typical and sample-only workloads with zumq-workload, renders each for
# SECONDS (default 10) seconds of audio and the embedded song for one whole pass with
# `zumq-render --stats --format null`, pinned to one core when taskset is there, and prints the
# realtime factor and the nanoseconds per voice-frame (wall time / (frames x sounding voices));
# then the peak memory of a zumq-render run and the start-up time (tables and the embedded
# song's load). Build with the default RelWithDebInfo flags (-O2).
set -euo pipefail

root=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
build=${1:-$root/build}
seconds=${2:-10}
work=$(mktemp -d /tmp/zumq-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

cmake --build "$build" -j "$(nproc)" --target zumq-render zumq-workload >/dev/null
pin=""
command -v taskset >/dev/null && pin="taskset -c ${BENCH_CPU:-2}"

for w in heaviest typical sample-only; do "$build/zumq-workload" "$w" "$work/$w.zumq"; done
"$build/zumq-workload" embedded "$work/embedded_song.zumq"

# name, module, render arguments
run() {
    local name=$1 module=$2
    shift 2
    local stats frames wall factor voices
    stats=$($pin "$build/zumq-render" --module "$module" "$@" --stats --format null - 2>&1 >/dev/null)
    frames=$(sed -n 's/^frames: //p' <<<"$stats")
    wall=$(sed -n 's/^wall: \([0-9.]*\) s/\1/p' <<<"$stats")
    factor=$(sed -n 's/^realtime factor: //p' <<<"$stats")
    voices=$("$build/zumq-workload" voices "$module" "$frames")
    awk -v n="$name" -v f="$factor" -v w="$wall" -v fr="$frames" -v vo="$voices" 'BEGIN {
        printf "%-14s %9.2fx  %8.3f s  %10d frames  %7.1f voices  %8.2f ns/voice-frame\n",
               n, f, w, fr, vo, (vo > 0 ? w * 1e9 / (fr * vo) : 0) }'
}

printf "%-14s %10s  %10s  %17s  %14s  %s\n" workload realtime wall frames voices "per voice-frame"
run heaviest "$work/heaviest.zumq" --seconds "$seconds"
run typical "$work/typical.zumq" --seconds "$seconds"
run sample-only "$work/sample-only.zumq" --seconds "$seconds"
run embedded-song "$work/embedded_song.zumq"

peak=$( { /usr/bin/time -v "$build/zumq-render" --module "$work/heaviest.zumq" --seconds 1 --format null - ; } 2>&1 |
        sed -n 's/.*Maximum resident set size (kbytes): //p')
peaksong=$( { /usr/bin/time -v "$build/zumq-render" --frames 44100 --format null ; } 2>&1 |
        sed -n 's/.*Maximum resident set size (kbytes): //p')
echo "peak memory of zumq-render: heaviest $((peak / 1024)) MB, embedded song $((peaksong / 1024)) MB"
echo "start-up (wave tables and the embedded song's load, best of 5): $("$build/zumq-workload" startup) ms"
