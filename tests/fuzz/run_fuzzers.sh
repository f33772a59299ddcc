#!/usr/bin/env bash
# Runs the fuzz targets of a LUMVEK_FUZZ build side by side, each for a
# bounded time, and fails on any finding: a crash, a sanitizer report, a leak,
# an input slower than -timeout or a run above -rss_limit_mb.
#   run_fuzzers.sh BUILD_DIR SECONDS [libFuzzer options...]
# FUZZ_TARGETS picks targets (default: all of them). Each target grows
# its corpus in BUILD_DIR/tests/fuzz/corpus/<target>, starting from the
# generated seeds; findings go to BUILD_DIR/tests/fuzz/findings/<target>/ and
# belong, once fixed, in tests/fuzz/regressions/<target>/.
set -uo pipefail
build=$(cd "$1" && pwd)
seconds=$2
shift 2
dir=$build/tests/fuzz
targets=${FUZZ_TARGETS:-make split model view join convert_ply convert_obj convert_stl texture_image points_las points_laz points_ply points_text}
# The targets rewrite scratch files for every input; memory is faster.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
unset ASAN_OPTIONS
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Findings of earlier runs stay where they are; only this run's count.
stamp=$dir/findings/.started
mkdir -p "$dir/findings"
touch "$stamp"
pids=()
for t in $targets; do
    mkdir -p "$dir/corpus/$t" "$dir/findings/$t"
    "$dir/fuzz_$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -close_fd_mask=3 \
        -print_final_stats=1 -artifact_prefix="$dir/findings/$t/" "$@" \
        "$dir/corpus/$t" "$dir/seeds/$t" >"$dir/fuzz_$t.log" 2>&1 &
    pids+=($!)
done

failed=0
passed=0
i=0
for t in $targets; do
    wait "${pids[$i]}"
    status=$?
    i=$((i + 1))
    log=$dir/fuzz_$t.log
    last=$(grep -a -E '^#[0-9]+' "$log" | tail -1)
    # A forked run prints no final stats, only its running totals.
    runs=$(grep -a 'stat::number_of_executed_units' "$log" | awk '{s += $2} END {print s + 0}')
    [ "$runs" -eq 0 ] && runs=$(echo "$last" | sed -E 's/^#([0-9]+).*/\1/')
    findings=$(find "$dir/findings/$t" -type f -newer "$stamp" | wc -l)
    echo "fuzz_$t: status $status, $runs executions, $findings findings; last: $last"
    if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
        failed=$((failed + 1))
        grep -a -E 'ERROR|SUMMARY|Test unit written|==[0-9]+==' "$log" | head -20
        echo "Log: $log"
    else
        passed=$((passed + 1))
    fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
