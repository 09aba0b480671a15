#!/usr/bin/env bash
# libzumq as another program sees it: installed from BUILD into a scratch prefix, the header
# compiled alone as strict C11 and C++, a C program built with pkg-config (shared, and static
# from Libs.private) and with CMake's find_package (zumq::zumq and zumq::zumq_static), each run
# on the embedded song's module and compared with zumq-render; passes, lengths, mute, solo and
# two songs on two threads from C, against zumq-render; the SDL2 example built and played
# through SDL's disk driver. Prints the shared library's size.
# A song carried as C source (zumq-build --c-array) is compiled into a program and plays.
#   tests/library/installed_library_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/zumq-installed.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
module=$build/song/embedded_song.zumq
frames=120000
here=$source_dir/tests/library/installed
fail() { echo "installed library: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$prefix/lib
[ -d "$libdir/pkgconfig" ] || libdir=$(dirname "$(find "$prefix" -name zumq.pc -print -quit)")/..
export PKG_CONFIG_PATH=$libdir/pkgconfig
so=$(readlink -f "$libdir/libzumq.so")
[ "$(objdump -p "$so" | awk '/SONAME/ {print $2}')" = libzumq.so.1 ] || fail "the soname is not libzumq.so.1"
others=$(nm -D --defined-only "$so" | awk '$2 != "A" && $3 !~ /^zumq_/ {print $3}')
[ -z "$others" ] || fail "exports more than zumq_ symbols: $others"
echo "shared library: $(stat -c %s "$so") bytes, $(strip -o "$work/stripped.so" "$so" && stat -c %s "$work/stripped.so") stripped"

strict="-Wall -Wextra -pedantic -Werror"
cc -std=c11 $strict $(pkg-config --cflags zumq) -c "$here/header_check.c" -o "$work/header_c.o"
c++ -std=c++11 $strict -x c++ $(pkg-config --cflags zumq) -c "$here/header_check.c" -o "$work/header_cxx.o"

"$build/zumq-render" "$module" --frames $frames --format raw -o "$work/expected.raw"
run_check() {  # program
    "$1" "$module" $frames "$work/got.raw" || fail "$1 failed"
    cmp -s "$work/got.raw" "$work/expected.raw" || fail "$1 renders other bytes than zumq-render"
}
cc -std=c11 $strict "$here/library_check.c" $(pkg-config --cflags --libs zumq) -o "$work/pc_shared"
LD_LIBRARY_PATH=$libdir run_check "$work/pc_shared"
# Static: the archive, with what Libs.private adds.
cc -std=c11 $strict "$here/library_check.c" $(pkg-config --cflags zumq) -Wl,-Bstatic -lzumq -Wl,-Bdynamic \
    $(pkg-config --static --libs zumq) -o "$work/pc_static"
! objdump -p "$work/pc_static" | grep -q "NEEDED.*libzumq" || fail "the static link needs libzumq.so"
run_check "$work/pc_static"

cmake -S "$here" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH=$libdir run_check "$work/consumer/check_shared"
! objdump -p "$work/consumer/check_static" | grep -q "NEEDED.*libzumq" || fail "zumq::zumq_static needs libzumq.so"
run_check "$work/consumer/check_static"

# Passes and lengths, mute and solo, two songs on two threads, from C, against zumq-render: a
# random module of the bit-identity harness whose first pass is shorter than its loop.
"$build/zumq-workload" random 4 "$work/random.zumq" >/dev/null
cc -std=c11 $strict "$here/library_modes.c" $(pkg-config --cflags --libs zumq) -pthread -o "$work/modes"
for mode in "loops:--loops 2 --tail 0" "mute:--frames 60000 --mute 1" "solo:--frames 60000 --solo 0" \
            "threads:--frames 60000"; do
    name=${mode%%:*}
    LD_LIBRARY_PATH=$libdir "$work/modes" "$work/random.zumq" "$name" "$work/mode.raw" || fail "$name failed"
    "$build/zumq-render" "$work/random.zumq" ${mode#*:} --format raw -o "$work/mode_expected.raw"
    cmp -s "$work/mode.raw" "$work/mode_expected.raw" || fail "$name renders other bytes than zumq-render ${mode#*:}"
done

# A song carried as C source: zumq-build --c-array, compiled in, the first frames of the render.
"$build/zumq-build" --c-array song "$source_dir/song/song.zsong" "$work/song.c"
cc -std=c11 $strict "$here/carried_song.c" "$work/song.c" $(pkg-config --cflags --libs zumq) -o "$work/carried"
LD_LIBRARY_PATH=$libdir "$work/carried" > "$work/carried.raw" || fail "the carried song does not play"
cmp -s -n 4096 "$work/carried.raw" "$work/expected.raw" || fail "the carried song plays other bytes"
status=0
"$build/zumq-build" --c-array 9lives "$source_dir/song/song.zsong" "$work/bad.c" 2>/dev/null || status=$?
[ "$status" = 2 ] || fail "--c-array takes a name that is not a C identifier (exit $status)"

# The SDL2 example, playing into SDL's disk driver for a second: what it wrote begins the render.
# SDL's audio thread may write silence before the device is unpaused (a busy machine gives it
# the time), so both begin where their sound begins.
cc -std=c11 $strict "$source_dir/examples/sdl_player.c" $(pkg-config --cflags --libs zumq sdl2) -o "$work/sdl_player"
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$work/sdl.raw LD_LIBRARY_PATH=$libdir "$work/sdl_player" "$module" 1 \
    || fail "the SDL2 example failed"
bytes=$(stat -c %s "$work/sdl.raw")
[ "$bytes" -ge 4096 ] || fail "the SDL2 example wrote $bytes bytes"
python3 - "$work/sdl.raw" "$work/expected.raw" <<'COMPARE' || fail "the SDL2 example plays other bytes"
import sys
played, rendered = (open(path, "rb").read() for path in sys.argv[1:3])
def sound(data):  # from the first frame that is not silent, in whole 4-byte frames
    start = next((i for i in range(0, len(data) - 3, 4) if data[i:i + 4] != bytes(4)), len(data))
    return data[start:]
played, rendered = sound(played), sound(rendered)
sys.exit(0 if len(played) >= 4096 and rendered.startswith(played) else 1)
COMPARE
echo "installed library: every check holds"
