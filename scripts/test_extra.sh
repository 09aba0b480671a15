#!/usr/bin/env bash
# The reliability passes that follow the ctest runs of ./run test:
#  1. the fuzz targets, built with clang, AddressSanitizer and UndefinedBehaviorSanitizer: every
#     regression file once, then a short fuzz run from the seed corpus (FUZZ_SECONDS each,
#     default 25); any crash, hang or sanitizer report fails the script;
#  2. a 60-second soak of the embedded song through the real audio output (SOAK_SECONDS).
# scripts/fuzz_long.sh and scripts/soak.sh run the same for longer.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/fuzz_common.sh

fuzz_seconds=${FUZZ_SECONDS:-25}
soak_seconds=${SOAK_SECONDS:-60}

echo "== fuzz targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) =="
build_fuzz_targets
for target in $(fuzz_targets); do
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    run_regressions "$target"
    cp -r "fuzz/corpus/$target/." "$work/" 2>/dev/null || true
    echo "-- $target: ${fuzz_seconds} s from $(ls "$work" | wc -l) seeds"
    if ! "$FUZZ_DIR/${target}_fuzz" $(fuzz_options "$target") -max_total_time="$fuzz_seconds" \
            -print_final_stats=1 -artifact_prefix="$work/" "$work" >"$work/log" 2>&1; then
        tail -n 60 "$work/log"
        echo "fuzz target $target found a fault; the input is above (artifact in $work)" >&2
        trap - EXIT
        exit 1
    fi
    grep -E "stat::number_of_executed_units|stat::average_exec_per_sec" "$work/log" | sed "s/^/   /"
    rm -rf "$work"
    trap - EXIT
done

echo "== soak: the embedded song for ${soak_seconds} s through the audio output =="
soak_binary=build/zumq_test_soak
[ -x "$soak_binary" ] || { cmake --build build --target zumq_test_soak >/dev/null; }
ZUMQ_SOAK_SECONDS=$soak_seconds "$soak_binary" --gtest_brief=1 2>&1 | grep -v "^CRITICAL"
