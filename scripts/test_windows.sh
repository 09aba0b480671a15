#!/usr/bin/env bash
# The Windows programs (build-windows, ./run windows) under Wine, against the Linux build (build):
#  0. the programs import system DLLs only, and have AVX instructions only in the kernels that
#     are dispatched to AVX2 and AVX-512;
#  1. zumq-render.exe writes the same bytes as zumq-render for the embedded song's whole pass, the
#     speed workloads and RANDOM_MODULES (default 24) random modules of the bit-identity harness,
#     and with 1, 3 and 16 track threads for the typical workload; and on every instruction set of
#     the run kernels that the machine runs;
#     zumq-info.exe prints the same summary;
#  2. zumq.exe plays through a real PulseAudio server, started here with a pipe sink that
#     captures the exact bytes, its console on a pseudo-terminal: Escape ends it with exit 0, the
#     capture equals the offline render for at least 3 s, the console line is the Linux one;
#     Ctrl-C fades out and exits 130;
#  3. zumq-feeder-check.exe plays a ramp whose passes wrap with two regions: the capture holds
#     every frame in order;
#  4. when the server goes away while the player plays, Escape still ends it (exit 0); without a
#     server from the start the player prints one line and exits 1.
# One Wine prefix and one PulseAudio daemon serve every check; both live in a per-run folder.
set -euo pipefail
cd "$(dirname "$0")/.."

linux=${LINUX_BUILD:-build}
windows=${WINDOWS_BUILD:-build-windows}
random_modules=${RANDOM_MODULES:-24}
module_seconds=${MODULE_SECONDS:-4}
jobs=${JOBS:-$(nproc)}
checks=$PWD/tests/windows/wine_checks.py

for program in zumq zumq-render zumq-info zumq-feeder-check; do
    [ -f "$windows/$program.exe" ] || { echo "$windows/$program.exe is missing: run ./run windows" >&2; exit 1; }
done
cmake --build "$linux" --target zumq-render zumq-info zumq-workload >/dev/null

work=$(mktemp -d /tmp/zumq-windows.XXXXXX)
pulse_pid=
capture_pid=
cleanup() {
    [ -n "$capture_pid" ] && kill "$capture_pid" 2>/dev/null || true
    [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null || true
    [ -d "$work/prefix" ] && WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
failures=0
pass() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

started=$SECONDS
echo "-- Wine prefix"
wineboot -i >/dev/null 2>&1
# Sound through PulseAudio only: the checks without a server must not reach for ALSA devices.
wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d pulse /f >/dev/null 2>&1
echo "   ready in $((SECONDS - started)) s"

echo "-- static programs: only system DLLs imported"
for program in zumq zumq-render zumq-info; do
    imports=$(x86_64-w64-mingw32-objdump -p "$windows/$program.exe" | sed -n 's/^\s*DLL Name: //p' | sort | tr '\n' ' ')
    others=$(tr ' ' '\n' <<<"$imports" | grep -viE '^(KERNEL32|msvcrt|USER32|DSOUND)\.dll$' | grep . || true)
    [ -z "$others" ] && pass "$program.exe imports $imports" || fail "$program.exe imports $others"
done

# Wine runs the programs on this processor's instruction sets, so a machine without AVX is met
# here by the code itself: AVX and AVX-512 instructions (VEX and EVEX forms, the YMM, ZMM and mask
# registers) only in the AVX2 and AVX3 run kernels, which the dispatch calls where the processor
# and the system have them; a start-up or a fallback path with one would fault there.
echo "-- AVX instructions only in the AVX2 and AVX3 kernels"
for program in zumq zumq-render zumq-info; do
    outside=$(x86_64-w64-mingw32-objdump -d --no-show-raw-insn "$windows/$program.exe" | awk '
        /^[0-9a-f]+ <.*>:$/ { function_name = $2; next }
        /%[yz]mm|%k[0-7]|\tv[a-z0-9]+ / && function_name !~ /N_AVX[23]/ { print function_name }' | sort -u)
    [ -z "$outside" ] && pass "$program.exe: AVX only in the AVX2 and AVX3 kernels" ||
        fail "$program.exe: AVX outside the AVX2 and AVX3 kernels: $(head -3 <<<"$outside" | tr '\n' ' ')"
done

echo "-- zumq-render.exe against zumq-render"
modules=$work/modules
mkdir -p "$modules" "$work/linux" "$work/windows"
"$linux/zumq-workload" randoms 1 "$random_modules" "$modules"
for w in heaviest typical sample-only; do "$linux/zumq-workload" "$w" "$modules/$w.zumq"; done
render_both() {  # module file, or "embedded" for the whole pass of the embedded song
    local name args=()
    if [ "$1" = embedded ]; then
        name=embedded_song_whole
    else
        name=$(basename "$1" .zumq)
        args=(--module "$1" --seconds "$module_seconds")
    fi
    "$linux/zumq-render" "${args[@]}" --format raw -o "$work/linux/$name.raw" 2>/dev/null
    wine "$windows/zumq-render.exe" "${args[@]}" --format raw -o "$work/windows/$name.raw" 2>/dev/null
}
export -f render_both
export linux windows work module_seconds
{ echo embedded; ls "$modules"/*.zumq; } | xargs -P "$jobs" -I{} bash -c 'render_both {}'
failures_before=$failures
compared=0
for out in "$work"/linux/*.raw; do
    name=$(basename "$out")
    compared=$((compared + 1))
    cmp -s "$out" "$work/windows/$name" || fail "zumq-render.exe differs from zumq-render on $name"
done
[ "$compared" -eq $((random_modules + 4)) ] || fail "only $compared renders were made"
echo "   $compared renders compared ($(du -sh "$work/linux" | cut -f1) each side)"
[ "$failures" -eq "$failures_before" ] && pass "zumq-render.exe renders byte for byte as zumq-render"
# The renders above take the default, one thread a core; these set the track threads apart, so
# that the workers' sleep and wake-up on Windows are met with more threads than cores too.
for n in 1 3 16; do
    timeout 300 wine "$windows/zumq-render.exe" --module "$modules/typical.zumq" --seconds "$module_seconds" --threads "$n" \
        --format raw -o "$work/windows/typical-$n.raw" 2>/dev/null || true
    cmp -s "$work/linux/typical.raw" "$work/windows/typical-$n.raw" &&
        pass "zumq-render.exe --threads $n renders the typical workload byte for byte" ||
        fail "zumq-render.exe --threads $n differs on the typical workload"
done
# The renders above take the best instruction set of the machine; the run kernels of every other
# one it runs (ZUMQ_SIMD, which both programs read) render the embedded song's first 30 s and the
# typical workload as Linux's kernels of the same set do, and --stats names the set on Windows too.
for path in scalar ssse3 sse4 avx2 avx512; do
    if ! ZUMQ_SIMD=$path "$linux/zumq-render" --module "$modules/typical.zumq" --seconds "$module_seconds" \
            --format raw -o "$work/linux/typical-$path.raw" 2>/dev/null; then
        echo "   $path: not on this machine"
        continue
    fi
    ZUMQ_SIMD=$path "$linux/zumq-render" --seconds 30 --format raw -o "$work/linux/embedded-$path.raw" 2>/dev/null
    ZUMQ_SIMD=$path wine "$windows/zumq-render.exe" --module "$modules/typical.zumq" --seconds "$module_seconds" \
        --format raw -o "$work/windows/typical-$path.raw" 2>/dev/null || true
    simd=$(ZUMQ_SIMD=$path wine "$windows/zumq-render.exe" --seconds 30 --stats --format raw \
           -o "$work/windows/embedded-$path.raw" 2>&1 |
           sed -n 's/^simd: //p' | tr -d '\r') || simd=none
    cmp -s "$work/linux/typical-$path.raw" "$work/windows/typical-$path.raw" &&
        cmp -s "$work/linux/embedded-$path.raw" "$work/windows/embedded-$path.raw" &&
        pass "ZUMQ_SIMD=$path (simd: $simd): the embedded song's first 30 s and the typical workload byte for byte" ||
        fail "ZUMQ_SIMD=$path (simd: $simd): zumq-render.exe differs from zumq-render"
done
info_linux=$("$linux/zumq-info" --json)
info_windows=$(wine "$windows/zumq-info.exe" --json)
[ "$info_linux" = "$info_windows" ] && pass "zumq-info.exe --json prints what zumq-info does" ||
    fail "zumq-info.exe --json differs from zumq-info"

echo "-- PulseAudio with a pipe sink"
export XDG_RUNTIME_DIR=$work/runtime HOME=$work/home PULSE_SERVER=unix:$work/runtime/native
mkdir -p "$XDG_RUNTIME_DIR" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disable-shm=yes --use-pid-file=no --log-target=stderr \
    -L "module-native-protocol-unix socket=$work/runtime/native auth-anonymous=1" \
    -L "module-pipe-sink file=$work/sink format=s16le rate=44100 channels=2 sink_name=capture use_system_clock_for_timing=yes" \
    >"$work/pulse.log" 2>&1 &
pulse_pid=$!
for _ in $(seq 100); do [ -p "$work/sink" ] && [ -S "$work/runtime/native" ] && break; sleep 0.1; done
# One reader for the whole run: a case's capture is what arrives after its start.
cat "$work/sink" >"$work/capture.raw" &
capture_pid=$!

run_case() {  # name, keys, seconds before the keys, program, args...
    local name=$1 keys=$2 after=$3
    shift 3
    mkdir -p "$work/$name"
    sleep 0.5
    local from
    from=$(stat -c %s "$work/capture.raw")
    python3 "$checks" play "$work/$name" "$keys" "$after" 40 wine "$@"
    sleep 1  # the pipe and the sink pass on the last frames
    tail -c +$((from + 1)) "$work/capture.raw" >"$work/$name/capture.raw"
}
status_of() { cat "$work/$1/status"; }

echo "-- zumq.exe: Escape after 5 s"
run_case escape '\x1b' 5 "$windows/zumq.exe"
[ "$(status_of escape)" = 0 ] && pass "Escape: exit 0" || fail "Escape: exit $(status_of escape)"
[ ! -s "$work/escape/errors.txt" ] && pass "Escape: nothing on standard error" ||
    fail "Escape: standard error: $(head -c 300 "$work/escape/errors.txt")"
python3 "$checks" console "$work/escape/console.bin" && pass "Escape: the console line is the Linux one" ||
    fail "Escape: console bytes"
python3 "$checks" song "$work/escape/capture.raw" "$work/linux/embedded_song_whole.raw" 3 &&
    pass "Escape: the capture equals the offline render for at least 3 s" || fail "Escape: capture"
python3 "$checks" fade "$work/escape/capture.raw" "$work/linux/embedded_song_whole.raw" &&
    pass "Escape: the fade-out is heard to its end" || fail "Escape: the fade-out was cut off"

echo "-- zumq.exe: the keys: two right arrows, then q"
run_case keys '\x1b[C\x1b[C|q' 3 "$windows/zumq.exe"
[ "$(status_of keys)" = 0 ] && pass "q: exit 0" || fail "q: exit $(status_of keys)"
grep -qa $'\r02:' "$work/keys/console.bin" && pass "the right arrows: order position 02 is shown" ||
    fail "the right arrows: no 02 in $(tail -c 40 "$work/keys/console.bin" | tr '\r' ' ')"

echo "-- zumq.exe: Ctrl-C after 3 s"
run_case interrupt '\x03' 3 "$windows/zumq.exe"
[ "$(status_of interrupt)" = 130 ] && pass "Ctrl-C: exit 130" || fail "Ctrl-C: exit $(status_of interrupt)"
python3 "$checks" console "$work/interrupt/console.bin" >/dev/null && pass "Ctrl-C: the console line is the Linux one" ||
    fail "Ctrl-C: console bytes"
python3 "$checks" song "$work/interrupt/capture.raw" "$work/linux/embedded_song_whole.raw" 1 &&
    pass "Ctrl-C: the capture equals the offline render until the fade-out" || fail "Ctrl-C: capture"

echo "-- zumq-feeder-check.exe: passes that wrap with two regions"
run_case ramp '' 0 "$windows/zumq-feeder-check.exe"
report=$(cat "$work/ramp/console.bin")
echo "   $report"
frames=$(sed -n 's/^frames \([0-9]*\), passes with two regions \([0-9]*\)$/\1/p' <<<"$report")
wrapped=$(sed -n 's/^frames \([0-9]*\), passes with two regions \([0-9]*\)$/\2/p' <<<"$report")
if [ "$(status_of ramp)" = 0 ] && [ -n "$frames" ] && [ "$wrapped" -gt 0 ] &&
        python3 "$checks" ramp "$work/ramp/capture.raw" "$frames"; then
    pass "the feeder renders both regions of a wrapping pass in order, without a gap"
else
    fail "the feeder's wrapping passes (exit $(status_of ramp))"
fi

echo "-- zumq.exe: the sound server goes away while it plays"
# Wine's DirectSound reports nothing then: the buffer still plays, its cursor stands still. The
# player takes that for a stalled output, as on Linux: it waits, and Escape ends it at once,
# without the fade-out and the play-out that nothing would play.
mkdir -p "$work/lost"
(sleep 4 && kill "$pulse_pid") &
stopper=$!
python3 "$checks" play "$work/lost" '\x1b' 8 20 wine "$windows/zumq.exe"
wait "$stopper" || true
wait "$pulse_pid" 2>/dev/null || true
kill "$capture_pid" 2>/dev/null || true
capture_pid= pulse_pid=
[ "$(status_of lost)" = 0 ] && [ ! -s "$work/lost/errors.txt" ] &&
    pass "server gone: the stalled output waited for, Escape ends the player with exit 0" ||
    fail "server gone: exit $(status_of lost), standard error: $(head -c 300 "$work/lost/errors.txt")"

echo "-- zumq.exe without a sound server"
mkdir -p "$work/none"
python3 "$checks" play "$work/none" '\x1b' 5 40 wine "$windows/zumq.exe"
lines=$(wc -l <"$work/none/errors.txt")
[ "$(status_of none)" = 1 ] && [ "$lines" -eq 1 ] && grep -q "^zumq: cannot open the audio output: " "$work/none/errors.txt" &&
    [ ! -s "$work/none/console.bin" ] && pass "no server: $(cat "$work/none/errors.txt")" ||
    fail "no server: exit $(status_of none), standard error: $(head -c 300 "$work/none/errors.txt")"

echo "-- Windows checks done in $((SECONDS - started)) s"
if [ "$failures" -ne 0 ]; then
    echo "$failures Windows checks failed" >&2
    exit 1
fi
