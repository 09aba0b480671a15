#!/usr/bin/env bash
# Builds the kernel comparison: bench/kernel_libraries/build.sh [OUT=/tmp/zumq-kernel-compare]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-/tmp/zumq-kernel-compare}
flags=(-std=c++20 -O2 -ffp-contract=off -fno-tree-slp-vectorize -Wall -Wextra -I"$root" -I"$here")
mkdir -p "$out.o"
g++ "${flags[@]}" -c "$here/reference.cpp" -o "$out.o/reference.o"
g++ "${flags[@]}" -c "$here/intrinsics_sse2.cpp" -o "$out.o/i_sse2.o"
g++ "${flags[@]}" -mavx2 -mfma -c "$here/intrinsics_avx2.cpp" -o "$out.o/i_avx2.o"
g++ "${flags[@]}" -mavx512f -mavx512dq -mavx512bw -mavx512vl -mfma -c "$here/intrinsics_avx512.cpp" -o "$out.o/i_avx512.o"
g++ "${flags[@]}" -c "$here/xsimd_sse2.cpp" -o "$out.o/x_sse2.o"
g++ "${flags[@]}" -mavx2 -mfma -c "$here/xsimd_avx2.cpp" -o "$out.o/x_avx2.o"
g++ "${flags[@]}" -mavx512f -mavx512dq -mavx512bw -mavx512vl -mfma -c "$here/xsimd_avx512.cpp" -o "$out.o/x_avx512.o"
g++ "${flags[@]}" -c "$here/highway_kernel.cpp" -o "$out.o/hwy.o"
g++ "${flags[@]}" -c "$here/compare_main.cpp" -o "$out.o/main.o"
g++ "$out.o"/*.o -lhwy -o "$out"
echo "$out"
