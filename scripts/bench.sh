#!/usr/bin/env bash
# Render speed of the workloads on one core.
#
#   scripts/bench.sh [BUILD_DIR] [SECONDS]
#
# Writes the heaviest, typical and sample-only workloads with zumq-workload, renders each for
# SECONDS (default 10) seconds of audio and the embedded song for one whole pass with
# `zumq-render --threads 1 --stats --format null`, pinned to one core when taskset is there, on
# every instruction-set path (ZUMQ_SIMD; BENCH_PATHS narrows them) the build and the machine
# have, and prints the realtime factor, the nanoseconds and the time stamp counter ticks per
# voice-frame (wall time or ticks / (frames x sounding voices)), with the counter's rate measured
# in the same run; then the heaviest workload on 1, 2, 4, ... threads over as many cores, the
# peak memory of a one-thread zumq-render run and the start-up time (tables and the embedded
# song's load). Build with the default RelWithDebInfo flags (-O2).
set -euo pipefail

root=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
build=${1:-$root/build}
seconds=${2:-10}
work=$(mktemp -d /tmp/zumq-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

cmake --build "$build" -j "${JOBS:-6}" --target zumq-render zumq-workload >/dev/null
pin=""
command -v taskset >/dev/null && pin="taskset -c ${BENCH_CPU:-2}"

for w in heaviest typical sample-only; do "$build/zumq-workload" "$w" "$work/$w.zumq"; done
"$build/zumq-workload" embedded "$work/embedded_song.zumq"

# name, module, threads, further render arguments
run() {
    local name=$1 module=$2 count=$3
    shift 3
    local stats frames wall factor voices ticks rate simd threads
    stats=$($pin "$build/zumq-render" --module "$module" --threads "$count" "$@" --stats --format null - 2>&1 >/dev/null)
    frames=$(sed -n 's/^frames: //p' <<<"$stats")
    wall=$(sed -n 's/^wall: \([0-9.]*\) s/\1/p' <<<"$stats")
    factor=$(sed -n 's/^realtime factor: //p' <<<"$stats")
    ticks=$(sed -n 's/^tsc ticks: //p' <<<"$stats")
    rate=$(sed -n 's/^tsc rate: \([0-9]*\) MHz/\1/p' <<<"$stats")
    simd=$(sed -n 's/^simd: //p' <<<"$stats")
    threads=$(sed -n 's/^threads: //p' <<<"$stats")
    voices=${VOICES[$name]:-}
    [ -n "$voices" ] || voices=$("$build/zumq-workload" voices "$module" "$frames")
    VOICES[$name]=$voices
    awk -v n="$name" -v s="${simd:--}" -v th="$threads" -v f="$factor" -v w="$wall" -v fr="$frames" -v vo="$voices" \
        -v t="${ticks:-0}" -v r="${rate:-0}" 'BEGIN {
        printf "%-14s %-7s %3d  %9.2fx  %8.3f s  %10d  %6.1f  %8.2f ns  %7.1f ticks  %5d MHz\n",
               n, s, th, f, w, fr, vo, (vo > 0 ? w * 1e9 / (fr * vo) : 0), (vo > 0 ? t / (fr * vo) : 0), r }'
}

declare -A VOICES
printf "%-14s %-7s %3s  %10s  %10s  %10s  %6s  %s\n" workload simd thr realtime wall frames voices \
       "per voice-frame (ns, time stamp counter ticks), counter rate"
paths=${BENCH_PATHS:-"avx512 avx2 sse4 ssse3 scalar"}
for w in heaviest typical sample-only embedded-song; do
    for p in $paths; do
        ZUMQ_SIMD=$p "$build/zumq-render" --frames 1 --format null 2>/dev/null || continue
        if [ "$w" = embedded-song ]; then ZUMQ_SIMD=$p run "$w" "$work/embedded_song.zumq" 1
        else ZUMQ_SIMD=$p run "$w" "$work/$w.zumq" 1 --seconds "$seconds"; fi
    done
done

# Threads across tracks and voice groups: the heaviest workload on the best path, n threads
# pinned to n cores.
cores=$(nproc)
first=${BENCH_CPU:-2}
for n in 1 2 4 8 16 "$cores"; do
    [ "$n" -le "$cores" ] || continue
    last=$(( (first + n - 1) % cores ))
    if command -v taskset >/dev/null; then
        if [ "$n" -eq "$cores" ]; then pin="taskset -c 0-$((cores - 1))"
        elif [ "$last" -ge "$first" ]; then pin="taskset -c $first-$last"
        else pin="taskset -c $first-$((cores - 1)),0-$last"; fi
    fi
    run heaviest "$work/heaviest.zumq" "$n" --seconds "$seconds"
done

peak=$( { /usr/bin/time -v "$build/zumq-render" --module "$work/heaviest.zumq" --seconds 1 --threads 1 --format null - ; } 2>&1 |
        sed -n 's/.*Maximum resident set size (kbytes): //p')
peaksong=$( { /usr/bin/time -v "$build/zumq-render" --frames 44100 --threads 1 --format null ; } 2>&1 |
        sed -n 's/.*Maximum resident set size (kbytes): //p')
echo "peak memory of zumq-render on one thread: heaviest $((peak / 1024)) MB, embedded song $((peaksong / 1024)) MB"
echo "start-up (wave tables and the embedded song's load, best of 5): $("$build/zumq-workload" startup) ms"
