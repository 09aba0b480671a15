# Shared by scripts/test_extra.sh and scripts/fuzz_long.sh: the fuzz build and how each target runs.
FUZZ_DIR=${FUZZ_DIR:-build-rel-fuzz}

# The fuzz configuration instruments every library for coverage, except the functions listed in
# fuzz/coverage_ignorelist.txt.
build_fuzz_targets() {
    cmake -S . -B "$FUZZ_DIR" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DZUMQ_FUZZ=ON \
        -DCMAKE_C_FLAGS= -DCMAKE_CXX_FLAGS= >/dev/null
    local targets=()
    for t in $(fuzz_targets); do targets+=("${t}_fuzz"); done
    cmake --build "$FUZZ_DIR" -j "$(nproc 2>/dev/null || echo 2)" --target "${targets[@]}"
}

fuzz_targets() {
    for source in fuzz/*_fuzz.cpp; do
        local name
        name=$(basename "$source" .cpp)
        echo "${name%_fuzz}"
    done
}

# Inputs are capped near the largest seed: the embedded song's source for song_source; for
# module_load and song_open 40 kB, room for a small song with short samples.
fuzz_options() {
    case "$1" in
        module_load | song_open) echo "-max_len=40000 -timeout=30 -rss_limit_mb=3000" ;;
        song_source) echo "-max_len=24000 -timeout=30 -rss_limit_mb=3000" ;;
        *) echo "-timeout=30 -rss_limit_mb=3000" ;;
    esac
}

# Each regression file of the target, run once through the target itself.
run_regressions() {
    local target=$1 dir="fuzz/regressions/$1" files=()
    [ -d "$dir" ] || return 0
    for f in "$dir"/*; do
        [ "$(basename "$f")" = README.md ] || files+=("$f")
    done
    [ ${#files[@]} -gt 0 ] || return 0
    echo "-- $target: ${#files[@]} regression files"
    if ! "$FUZZ_DIR/${target}_fuzz" $(fuzz_options "$target") "${files[@]}" >/tmp/zumq-regressions.log 2>&1; then
        tail -n 60 /tmp/zumq-regressions.log
        echo "a regression file of $target fails again" >&2
        return 1
    fi
}
