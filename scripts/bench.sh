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
# embedded song on two cores that two busy loops share with it, the peak memory of a one-thread
# zumq-render run and the start-up time (tables and the embedded song's load). Build with the
# default RelWithDebInfo flags (-O2).
#
# The cores: BENCH_CORES lists those the bench may use ("2-14", "4,5,8-11"; by default the ones it
# may run on), and BENCH_CPU is the first of them it takes (default 2, or the list's first where 2
# is not in it). One-core renders run on that core, n threads on the n cores of the list from it
# on; a machine whose low cores are reserved leaves them out of the list.
# BENCH_PARTS picks the parts: paths peer threads shared player memory (all by default).
# The peer part: the cost of one more held mono sample voice, for zumq-render (16 tracks of 16
# voices against 16 of 4) and for xmp with -i spline (a 64-channel against a 16-channel
# extended module that zumq-workload writes, the same pitches and sample), both rendering to
# null, PEER_SECONDS (default 60) seconds of audio, PEER_ROUNDS (default 5) alternating rounds on
# the AVX-512 and AVX2 paths; it prints the medians of the time difference / (added voices x
# frames) in ns and in counter ticks (xmp's wall time times the counter rate zumq-render measured
# in the same round) and zumq's ratio to xmp. Without xmp (Debian: apt-get install xmp) the part
# says so and is left out.
# The player part: the player plays the embedded song into the null sink of a PulseAudio of its
# own for PLAYER_SECONDS (default 20) after a 3 s start, and the processor time it took (utime +
# stime of /proc/PID/stat) is printed as a share of one core, with the part of its second track
# thread (used while a core is idle; ZUMQ_PLAYER_TRACK_THREAD=1 forces it, =0 leaves it out).
# The shared part: SHARED_SECONDS (default 20) of the embedded song, SHARED_ROUNDS (default 3)
# rounds of --threads 1, --threads 2 and the default thread count, while two busy loops run on the
# same two cores; it prints each one's median wall time and its ratio to one thread's.
set -euo pipefail

root=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
build=${1:-$root/build}
seconds=${2:-10}
parts=${BENCH_PARTS:-"paths peer threads shared player memory"}
work=$(mktemp -d /tmp/zumq-bench.XXXXXX)
loops=()
stop_loops() {
    local p
    for p in "${loops[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${loops[@]}"; do wait "$p" 2>/dev/null || true; done
    loops=()
}
trap 'stop_loops; rm -rf "$work"' EXIT

cmake --build "$build" -j "${JOBS:-6}" --target zumq-render zumq-workload zumq >/dev/null

# "2-4,9" -> "2 3 4 9"
expand_cores() {
    local part from to
    local -a parts_of
    IFS=, read -ra parts_of <<<"$1"
    for part in "${parts_of[@]}"; do
        from=${part%-*}
        to=${part#*-}
        seq "$from" "$to"
    done
}
allowed=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status)
mapfile -t listed < <(expand_cores "${BENCH_CORES:-${allowed:-0-$(($(nproc) - 1))}}")
start=${BENCH_CPU:-}
if [ -z "$start" ]; then
    start=${listed[0]}
    for c in "${listed[@]}"; do [ "$c" != 2 ] || start=2; done
fi
# The usable cores: the list from the start core on.
cores=()
for c in "${listed[@]}"; do
    [ "${#cores[@]}" -gt 0 ] || [ "$c" = "$start" ] || continue
    cores+=("$c")
done
[ "${#cores[@]}" -gt 0 ] || { echo "bench.sh: core $start is not in the list ${BENCH_CORES:-$allowed}" >&2; exit 2; }
# The first n usable cores, as taskset takes them.
first_cores() {
    local IFS=,
    echo "${cores[*]:0:$1}"
}
has_taskset=0
command -v taskset >/dev/null && has_taskset=1
pin_to() { pin=""; [ "$has_taskset" = 0 ] || pin="taskset -c $(first_cores "$1")"; }
pin_to 1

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

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
declare -A VOICES
want() { [[ " $parts " == *" $1 "* ]]; }

if want paths || want threads; then
printf "%-14s %-7s %3s  %10s  %10s  %10s  %6s  %s\n" workload simd thr realtime wall frames voices \
       "per voice-frame (ns, time stamp counter ticks), counter rate"
fi
if want paths; then
    paths=${BENCH_PATHS:-"avx512 avx2 sse4 ssse3 scalar"}
    for w in heaviest typical sample-only embedded-song; do
        for p in $paths; do
            ZUMQ_SIMD=$p "$build/zumq-render" --frames 1 --format null 2>/dev/null || continue
            if [ "$w" = embedded-song ]; then ZUMQ_SIMD=$p run "$w" "$work/embedded_song.zumq" 1
            else ZUMQ_SIMD=$p run "$w" "$work/$w.zumq" 1 --seconds "$seconds"; fi
        done
    done
fi

# One more held sample voice, zumq against xmp in the same rounds. A round renders, pinned to one
# core, 16 tracks of 4 and of 16 voices on each path and the 16- and 64-channel modules with xmp;
# each figure is the time difference over the added voices and the frames.
peer_round() {  # path; appends "ns ticks" of zumq and of xmp to peer_zumq[path] and peer_xmp[path]
    local p=$1 n s stats wall ticks rate w16 w64 t16 t64 begin end
    for n in 4 16; do
        stats=$(ZUMQ_SIMD=$p $pin "$build/zumq-render" --module "$work/mono-voices-$n.zumq" --threads 1 \
                --seconds "$peer_seconds" --stats --format null - 2>&1 >/dev/null)
        wall=$(sed -n 's/^wall: \([0-9.]*\) s/\1/p' <<<"$stats")
        ticks=$(sed -n 's/^tsc ticks: //p' <<<"$stats")
        rate=$(sed -n 's/^tsc rate: \([0-9]*\) MHz/\1/p' <<<"$stats")
        if [ "$n" = 4 ]; then w16=$wall t16=${ticks:-0}; else w64=$wall t64=${ticks:-0}; fi
    done
    awk -v a="$w16" -v b="$w64" -v ta="$t16" -v tb="$t64" -v v="$peer_added" -v f="$peer_frames" 'BEGIN {
        printf "%.4f %.3f\n", (b - a) * 1e9 / (v * f), (tb - ta) / (v * f) }' >>"$work/peer-zumq-$p"
    for n in 16 64; do
        begin=$(date +%s%N)
        $pin xmp --norc --nocmd -q -i spline -d null "$work/peer-$n.xm" >/dev/null 2>&1 ||
            { echo "bench.sh: xmp could not play $work/peer-$n.xm" >&2; exit 1; }
        end=$(date +%s%N)
        if [ "$n" = 16 ]; then w16=$((end - begin)); else w64=$((end - begin)); fi
    done
    awk -v a="$w16" -v b="$w64" -v f="${xmp_frames[16]}" -v r="${rate:-0}" 'BEGIN {
        ns = (b - a) / (48 * f); printf "%.4f %.3f\n", ns, ns * r / 1000 }' >>"$work/peer-xmp-$p"
}
if want peer; then
    if ! command -v xmp >/dev/null; then
        echo "peer: xmp is not installed (Debian: apt-get install xmp), so the peer part is left out"
    else
        peer_seconds=${PEER_SECONDS:-60}
        peer_frames=$((peer_seconds * 44100))
        declare -A xmp_frames
        for n in 16 64; do xmp_frames[$n]=$("$build/zumq-workload" xm "$n" "$peer_seconds" "$work/peer-$n.xm"); done
        for n in 4 16; do "$build/zumq-workload" mono-voices-$n "$work/mono-voices-$n.zumq"; done
        peer_added=$(( $("$build/zumq-workload" voices "$work/mono-voices-16.zumq" 4410 | cut -d. -f1) -
                       $("$build/zumq-workload" voices "$work/mono-voices-4.zumq" 4410 | cut -d. -f1) ))
        peer_paths=()
        for p in avx512 avx2; do
            ZUMQ_SIMD=$p "$build/zumq-render" --frames 1 --format null 2>/dev/null && peer_paths+=("$p")
        done
        for r in $(seq "${PEER_ROUNDS:-5}"); do
            for p in "${peer_paths[@]}"; do peer_round "$p"; done
        done
        for p in "${peer_paths[@]}"; do
            zn=$(cut -d' ' -f1 "$work/peer-zumq-$p" | median); zt=$(cut -d' ' -f2 "$work/peer-zumq-$p" | median)
            xn=$(cut -d' ' -f1 "$work/peer-xmp-$p" | median); xt=$(cut -d' ' -f2 "$work/peer-xmp-$p" | median)
            awk -v p="$p" -v zn="$zn" -v zt="$zt" -v xn="$xn" -v xt="$xt" -v r="${PEER_ROUNDS:-5}" 'BEGIN {
                printf "one more sample voice, median of %d rounds: zumq %-6s %6.3f ns %6.2f ticks, ", r, p, zn, zt
                printf "xmp -i spline %6.3f ns %6.2f ticks, zumq/xmp %5.2f\n", xn, xt, (xt > 0 ? zt / xt : 0) }'
        done
    fi
fi

# Threads across tracks and voice groups: the heaviest workload on the best path, n threads
# pinned to n cores.
if want threads; then
    count=${#cores[@]}
    for n in $(printf '%s\n' 1 2 4 8 16 "$count" | sort -nu); do
        [ "$n" -le "$count" ] || continue
        pin_to "$n"
        run heaviest "$work/heaviest.zumq" "$n" --seconds "$seconds"
    done
fi

# Threads on cores that other programs keep busy: one busy loop for each of two cores, the render
# on the same two, with the thread count it picks itself against one and two threads.
if want shared; then
    if [ "$has_taskset" = 0 ] || [ "${#cores[@]}" -lt 2 ]; then
        echo "shared cores: needs taskset and two cores"
    else
        pair=$(first_cores 2)
        for k in 1 2; do
            taskset -c "$pair" sh -c 'while :; do :; done' &
            loops+=($!)
        done
        declare -A walls
        for r in $(seq "${SHARED_ROUNDS:-3}"); do
            for how in 1 2 default; do
                arg=(--threads "$how")
                [ "$how" != default ] || arg=()
                stats=$(taskset -c "$pair" "$build/zumq-render" --seconds "${SHARED_SECONDS:-20}" "${arg[@]}" --stats \
                        --format null 2>&1 >/dev/null)
                walls[$how]+="$(sed -n 's/^wall: \([0-9.]*\) s/\1/p' <<<"$stats") "
                [ "$how" != default ] || picked=$(sed -n 's/^threads: //p' <<<"$stats")
            done
        done
        stop_loops
        one=$(tr ' ' '\n' <<<"${walls[1]}" | grep . | median)
        for how in 1 2 default; do
            wall=$(tr ' ' '\n' <<<"${walls[$how]}" | grep . | median)
            label="threads $how"
            [ "$how" != default ] || label="default ($picked threads)"
            awk -v l="$label" -v w="$wall" -v o="$one" -v c="$pair" -v s="${SHARED_SECONDS:-20}" 'BEGIN {
                printf "embedded song, %s s, cores %s with two busy loops, %-22s %8.3f s  %5.2fx one thread\n", s, c, l, w, w / o }'
        done
    fi
fi

# The player's processor share: a PulseAudio of the bench's own, its only sink a null sink, and
# the player without a terminal (it plays until a signal ends it).
if want player; then
    if ! command -v pulseaudio >/dev/null; then
        echo "player share: pulseaudio is not installed, so the player part is left out"
    else
        pa=$work/pulse
        mkdir -p "$pa"
        printf '%s\n' "load-module module-null-sink sink_name=quiet rate=44100 channels=2" \
            "load-module module-native-protocol-unix socket=$pa/native auth-anonymous=1" \
            "set-default-sink quiet" >"$pa/server.pa"
        HOME=$pa XDG_RUNTIME_DIR=$pa PULSE_RUNTIME_PATH=$pa PULSE_STATE_PATH=$pa pulseaudio -n --daemonize=no \
            --exit-idle-time=-1 --use-pid-file=no --log-target=stderr -F "$pa/server.pa" 2>"$pa/server.log" &
        loops+=($!)
        for k in $(seq 100); do [ -S "$pa/native" ] && break; sleep 0.05; done
        SDL_AUDIODRIVER=pulseaudio PULSE_SERVER=unix:$pa/native HOME=$pa setsid "$build/zumq" </dev/null \
            >"$pa/player.log" 2>&1 &
        player=$!
        loops+=("$player")
        sleep 3
        processor() { awk '{ print $14 + $15 }' "/proc/$player/stat"; }
        # The second track thread's own part (host/player_track_thread.h), 0 while it is not there.
        track_thread() {
            local task sum=0
            for task in /proc/"$player"/task/*; do
                [ "$(cat "$task/comm" 2>/dev/null)" = zumq-tracks ] &&
                    sum=$((sum + $(awk '{ print $14 + $15 }' "$task/stat")))
            done
            echo "$sum"
        }
        c0=$(processor) k0=$(track_thread) t0=$(date +%s%N)
        sleep "${PLAYER_SECONDS:-20}"
        c1=$(processor) k1=$(track_thread) t1=$(date +%s%N)
        stop_loops
        awk -v c="$((c1 - c0))" -v k="$((k1 - k0))" -v t="$((t1 - t0))" -v hz="$(getconf CLK_TCK)" 'BEGIN {
            printf "player share playing the embedded song into a null sink: %.2f %% of one core (%.2f s in %.2f s), the second track thread %.2f %%\n",
                   100 * c / hz / (t / 1e9), c / hz, t / 1e9, 100 * k / hz / (t / 1e9) }'
    fi
fi

if want memory; then
    peak=$( { /usr/bin/time -v "$build/zumq-render" --module "$work/heaviest.zumq" --seconds 1 --threads 1 --format null - ; } 2>&1 |
            sed -n 's/.*Maximum resident set size (kbytes): //p')
    peaksong=$( { /usr/bin/time -v "$build/zumq-render" --frames 44100 --threads 1 --format null ; } 2>&1 |
            sed -n 's/.*Maximum resident set size (kbytes): //p')
    echo "peak memory of zumq-render on one thread: heaviest $((peak / 1024)) MB, embedded song $((peaksong / 1024)) MB"
    echo "start-up (wave tables and the embedded song's load, best of 5): $("$build/zumq-workload" startup) ms"
fi
