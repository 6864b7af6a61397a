#!/usr/bin/env bash
# Builds the libFuzzer targets (build-fuzz, clang) and runs all of them at once,
# one process per target, for the given number of seconds (default 600).
#   tools/fuzz.sh [seconds] [target...]
# Seeds in fuzz/corpus/<target> are copied to build-fuzz/corpus/<target> first,
# so the checked-in seeds stay as they are. Crashes, leaks and sanitizer reports
# land in build-fuzz/findings/<target>/, each run's output in build-fuzz/logs/.
# Exits non-zero when a target found something or did not finish cleanly.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
all_targets=(fuzz_project_file fuzz_repo_facts fuzz_sidecar fuzz_checksum_list fuzz_line_buffer
             fuzz_zip_listing fuzz_proxy_rules)
if [ $# -gt 0 ]; then targets=("$@"); else targets=("${all_targets[@]}"); fi
build=build-fuzz

if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DLV_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export LSAN_OPTIONS="suppressions=$PWD/tools/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

mkdir -p "$build/findings"
stamp=$build/findings/.started
touch "$stamp"
declare -A pids
for target in "${targets[@]}"; do
    corpus=$build/corpus/$target
    findings=$build/findings/$target
    scratch=$build/tmp/$target
    rm -rf "$corpus" "$scratch"
    mkdir -p "$corpus" "$findings" "$scratch" "$build/logs"
    cp fuzz/corpus/"$target"/* "$corpus"/
    dict=()
    [ -f fuzz/dict/"$target".dict ] && dict=(-dict=fuzz/dict/"$target".dict)
    # Each target gets its own TMPDIR: its scratch folder lives there, and so
    # does whatever a crashed run leaves behind.
    TMPDIR=$PWD/$scratch "$build/fuzz/$target" \
        -max_total_time="$seconds" -print_final_stats=1 -timeout=30 \
        -artifact_prefix="$findings/" "${dict[@]}" "$corpus" \
        >"$build/logs/$target.log" 2>&1 &
    pids[$target]=$!
done

failed=0
declare -A status
for target in "${targets[@]}"; do
    if wait "${pids[$target]}"; then
        status[$target]=ok
    else
        status[$target]="exit $?"
        failed=1
    fi
done

printf '\n%-20s %12s %8s %8s %8s  %s\n' target executions cov ft corpus result
for target in "${targets[@]}"; do
    log=$build/logs/$target.log
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n1 | cut -d' ' -f2)
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n1 | cut -d' ' -f2)
    corp=$(grep -o 'corp: [0-9]*' "$log" | tail -n1 | cut -d' ' -f2)
    found=$(find "$build/findings/$target" -type f -newer "$stamp" | wc -l)
    result=${status[$target]}
    if [ "$found" -gt 0 ]; then
        result="$result, $found new finding(s) in $build/findings/$target"
        failed=1
    fi
    printf '%-20s %12s %8s %8s %8s  %s\n' "$target" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$result"
done
exit $failed
