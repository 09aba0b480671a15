#!/usr/bin/env bash
# Long fuzz runs: every fuzz target (or those named) for SECONDS (default 3600) with WORKERS
# processes each (default 2), all targets at once. Corpora grow in build-rel-fuzz/long/<target>/
# corpus (seeded from fuzz/corpus/<target>), findings land in build-rel-fuzz/long/<target>/
# artifacts. Prints the executions per target and fails if anything was found.
#   scripts/fuzz_long.sh [SECONDS] [WORKERS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/fuzz_common.sh

seconds=${1:-3600}
workers=${2:-2}
shift $(( $# > 2 ? 2 : $# ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(fuzz_targets)

build_fuzz_targets
for target in "${targets[@]}"; do run_regressions "$target"; done

binary_dir=$PWD/$FUZZ_DIR
pids=()
for target in "${targets[@]}"; do
    dir="$FUZZ_DIR/long/$target"
    mkdir -p "$dir/corpus" "$dir/artifacts"
    cp -r "fuzz/corpus/$target/." "$dir/corpus/" 2>/dev/null || true
    rm -f "$dir"/fuzz-*.log
    (cd "$dir" && "$binary_dir/${target}_fuzz" $(fuzz_options "$target") -jobs="$workers" -workers="$workers" \
        -max_total_time="$seconds" -reload=1 -print_final_stats=1 -artifact_prefix=artifacts/ corpus >run.log 2>&1) &
    pids+=($!)
    echo "$target: $workers workers for $seconds s in $dir"
done
for pid in "${pids[@]}"; do wait "$pid" || true; done

found=0
for target in "${targets[@]}"; do
    dir="$FUZZ_DIR/long/$target"
    executions=0
    for log in "$dir"/fuzz-*.log; do
        [ -f "$log" ] || continue
        # The final count when the worker finished, else its latest progress line.
        n=$(grep -oE "stat::number_of_executed_units: *[0-9]+" "$log" | grep -oE "[0-9]+$" | tail -n 1 || true)
        [ -n "$n" ] || n=$(grep -oE "^#[0-9]+" "$log" | tail -n 1 | tr -d '#' || true)
        executions=$((executions + ${n:-0}))
    done
    artifacts=$(find "$dir/artifacts" -type f | wc -l)
    echo "$target: $executions executions, $artifacts findings in $dir/artifacts"
    [ "$artifacts" -eq 0 ] || found=1
done
exit $found
