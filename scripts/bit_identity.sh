#!/usr/bin/env bash
# Bit-identity check of the renderer against a reference commit.
#
#   scripts/bit_identity.sh REF_COMMIT [COUNT] [SECONDS]
#
# Builds REF_COMMIT in a temporary git worktree and the working tree in build-bitid, writes COUNT
# (default 200) seeded random modules, the three speed workloads and the embedded song with the
# working tree's zumq-workload, renders each with both builds for SECONDS (default 5) seconds and
# requires identical records: both output samples and the bit patterns of both mix buses in every
# frame. The embedded song is also rendered whole (one pass, tail and fade) by zumq-render. A module
# the reference refuses is rendered by the working tree alone (it must load) and counted apart.
# Prints the first differing frame with both values and exits 1 on any difference.
# THREADS=N renders with N track threads in the working tree's build (the reference renders with
# one); ZUMQ_SIMD reaches both builds, and only the working tree's reads it. CMAKE_ARGS go to the
# working tree's configuration only (give it a BUILD_DIR of its own, since the cache keeps them).
set -euo pipefail

if [ $# -lt 1 ]; then
    echo "usage: $0 REF_COMMIT [COUNT] [SECONDS]" >&2
    exit 2
fi
ref=$1
count=${2:-200}
seconds=${3:-5}
frames=$((seconds * 44100))
jobs=${JOBS:-$(nproc)}

root=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
refsha=$(git -C "$root" rev-parse --verify "$ref^{commit}")
work=$(mktemp -d /tmp/zumq-bit-identity.XXXXXX)
reftree=$work/ref-tree
curbuild=${BUILD_DIR:-$root/build-bitid}

cleanup() {
    git -C "$root" worktree remove --force "$reftree" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "reference $refsha, working tree $(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet -- . || echo '+changes')"
git -C "$root" worktree add --detach "$reftree" "$refsha" >/dev/null 2>&1

# The recording tool moved from tools/ to bench/; older references may have neither.
has_workload_tool() { [ -f "$1/tools/zumq_workload.cpp" ] || [ -f "$1/bench/zumq_workload.cpp" ]; }

build() {  # source dir, build dir, further cmake arguments
    # shellcheck disable=SC2086  # the arguments split as the caller wrote them
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUMQ_TESTS=OFF -DZUMQ_BENCH=OFF ${3:-} \
        >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; exit 1; }
    cmake --build "$2" -j "$jobs" --target zumq-render $(has_workload_tool "$1" && echo zumq-workload) \
        >"$work/build.log" 2>&1 || { tail -30 "$work/build.log"; exit 1; }
}
echo "building the reference ..."
if ! (build "$reftree" "$work/build-ref") >"$work/ref-build.log" 2>&1; then
    # The song compiler and the song sources never take part in rendering a module file; a
    # reference whose copies of them do not build gets the working tree's (the compiler only when
    # the reference keeps it in the same folder).
    echo "note: the reference does not build as committed; taking the working tree's song sources and song compiler"
    cp -r "$root"/song/. "$reftree/song/"
    if [ -d "$reftree/tools/song_compiler" ]; then cp "$root"/tools/song_compiler/* "$reftree/tools/song_compiler/"; fi
    cp "$root"/tools/song_build_main.cpp "$reftree/tools/" 2>/dev/null || true
    build "$reftree" "$work/build-ref"
fi
echo "building the working tree ..."
build "$root" "$curbuild" "${CMAKE_ARGS:-}"

refbin=$work/build-ref
curbin=$curbuild
modules=$work/modules
mkdir -p "$modules" "$work/out-ref" "$work/out-cur" "$work/out-new" "$work/refused"
"$curbin/zumq-workload" randoms 1 "$count" "$modules"
for w in heaviest typical sample-only; do "$curbin/zumq-workload" "$w" "$modules/$w.zumq"; done
"$curbin/zumq-workload" embedded "$modules/embedded_song.zumq"

# Records when the reference has the recording tool, otherwise the 16-bit output only.
refusage=$( [ -x "$refbin/zumq-workload" ] && "$refbin/zumq-workload" 2>&1 || true)
if [[ "$refusage" == *"render MODULE"* ]]; then
    mode=record
else
    mode=raw
    echo "note: the reference has no record mode; comparing the 16-bit output only"
fi

render_one() {  # bin dir, module, out dir[, threads]
    local name threads=()
    name=$(basename "$2" .zumq)
    [ -n "${4:-}" ] && threads=(--threads "$4")
    if [ "$mode" = record ]; then
        "$1/zumq-workload" render "$2" "$frames" "$3/$name.out" "${threads[@]}"
    else
        "$1/zumq-render" --module "$2" --frames "$frames" --format raw "${threads[@]}" "$3/$name.out" 2>/dev/null
    fi
}
# A module the reference refuses (its loader was stricter) has nothing to compare with; it must
# load and render now.
render_pair() {  # module
    local name
    name=$(basename "$1" .zumq)
    if render_one "$refbin" "$1" "$work/out-ref" 2>"$work/refused/$name.txt"; then
        rm -f "$work/refused/$name.txt"
        render_one "$curbin" "$1" "$work/out-cur" "$threads"
    else
        rm -f "$work/out-ref/$name.out"
        render_one "$curbin" "$1" "$work/out-new" "$threads"
    fi
}
export -f render_one render_pair
export mode frames refbin curbin work

threads=${THREADS:-}
export threads
curthreads=()
[ -n "$threads" ] && curthreads=(--threads "$threads")
echo "rendering $(ls "$modules" | wc -l) modules x $seconds s with both builds ($mode${threads:+, $threads threads now}${ZUMQ_SIMD:+, ZUMQ_SIMD=$ZUMQ_SIMD}) ..."
ls "$modules"/*.zumq | xargs -P "$jobs" -I{} bash -c 'render_pair "$1"' _ {}
newly=$(ls "$work/refused" | wc -l)
if [ "$newly" -gt 0 ]; then
    echo "$newly modules the reference refuses load and render now, for example:"
    head -q -n 1 "$(ls -d "$work"/refused/* | head -1)"
fi
"$refbin/zumq-render" --module "$modules/embedded_song.zumq" --format raw "$work/out-ref/embedded_song_whole.out" 2>/dev/null &
"$curbin/zumq-render" --module "$modules/embedded_song.zumq" --format raw "${curthreads[@]}" "$work/out-cur/embedded_song_whole.out" 2>/dev/null
wait

recordbytes=12
[ "$mode" = raw ] && recordbytes=4
failed=0
compared=0
for refout in "$work"/out-ref/*.out; do
    name=$(basename "$refout")
    curout=$work/out-cur/$name
    size=$recordbytes
    [ "$name" = embedded_song_whole.out ] && size=4
    compared=$((compared + 1))
    if ! cmp -s "$refout" "$curout"; then
        failed=$((failed + 1))
        python3 - "$refout" "$curout" "$size" "$name" <<'EOF'
import struct, sys
a = open(sys.argv[1], 'rb').read()
b = open(sys.argv[2], 'rb').read()
size = int(sys.argv[3])
n = min(len(a), len(b))
first = next((i for i in range(n) if a[i] != b[i]), n)
frame = first // size
if first == n:
    print(f"{sys.argv[4]}: lengths differ ({len(a) // size} and {len(b) // size} frames)")
    sys.exit()
fa, fb = a[frame * size:(frame + 1) * size], b[frame * size:(frame + 1) * size]
names = ["output left", "output right", "mix left", "mix right"]
fmt = '<hhff' if size == 12 else '<hh'
va, vb = struct.unpack(fmt, fa), struct.unpack(fmt, fb)
for k, (x, y) in enumerate(zip(va, vb)):
    if struct.pack(fmt[0] + fmt[1 + k], x) != struct.pack(fmt[0] + fmt[1 + k], y):
        print(f"{sys.argv[4]}: first difference at frame {frame}, {names[k]}: reference {x!r}, now {y!r}")
        break
EOF
    fi
done
echo "compared $compared renders: $((compared - failed)) identical, $failed different"
[ "$failed" -eq 0 ]
