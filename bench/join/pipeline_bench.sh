#!/usr/bin/env bash
# The chunked pipeline against LumvekMake on one generated grid: wall time
# and vertices per second of a one-thread and an all-thread LumvekMake and of
# tools/lumvek-cluster (split, chunk jobs, join), each job's peak memory,
# user and system time of the split and of the whole run, the whole run's
# peak memory (its processes' resident memory added up, sampled every 50 ms),
# bytes per point of the result, and its open and frame times.
#
#   pipeline_bench.sh BUILD_DIR FOLDER VERTICES [JOBS [JOB_MEMORY_MIB [RUNS]]]
# (JOBS "" lets the cluster's memory plan choose; MEMORY=MIB gives it --memory.)
#   e.g. bash bench/join/pipeline_bench.sh build /work/tmp-big/pb 10000000 15 1024
#
# FOLDER holds the mesh and the outputs (a 100 M vertex grid is 3.8 GB) and
# is emptied at the end. With JOB_MEMORY_MIB the jobs run under that cap, and
# LumvekMake is run under it too, to show that one build of the mesh needs
# more. Times are medians of RUNS (default 3) runs; the single builds are
# left out above 20 M vertices unless SINGLE=1.
set -uo pipefail
build=$(cd "$1" && pwd)
dir=$2
vertices=$3
jobs=${4-4}
cap=${5:-}
runs=${6:-3}
mkdir -p "$dir" && dir=$(cd "$dir" && pwd)
mesh=$dir/mesh.ply

calc() { awk "BEGIN { print $* }"; }
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
timed() { /usr/bin/time -f '%e %M' -o "$dir/time.txt" "$@" > /dev/null 2> "$dir/err.txt"; }

echo "Mesh: $vertices vertices (grid) in $dir"
# COLORS=1: a coloured grid.
colors=()
[ "${COLORS:-0}" = 1 ] && colors=(-c)
"$build/tools/LumvekGenMesh" "${colors[@]}" -n "$vertices" "$mesh" > /dev/null || exit 1
inputBytes=$(du -b "$mesh" | cut -f1)
printf "%-40s %10s %12s %14s\n" "run" "seconds" "M vertices/s" "peak MB"

if [ "$vertices" -le 20000000 ] || [ "${SINGLE:-0}" = 1 ]; then
    for threads in 1 0; do
        t=()
        for ((i = 0; i < runs; i++)); do
            if [ $threads = 1 ]; then LUMVEK_THREADS=1 timed "$build/make/LumvekMake" "$mesh" "$dir/single.lv"
            else timed "$build/make/LumvekMake" "$mesh" "$dir/single.lv"; fi
            t+=("$(cut -d' ' -f1 "$dir/time.txt")")
            peak=$(cut -d' ' -f2 "$dir/time.txt")
        done
        s=$(printf "%s\n" "${t[@]}" | median)
        name="LumvekMake, 1 thread"
        [ $threads = 1 ] || name="LumvekMake, all threads"
        printf "%-40s %10.2f %12.2f %14.0f\n" "$name" "$s" "$(calc "$vertices / $s / 1e6")" "$(calc "$peak / 1024")"
    done
fi
if [ -n "$cap" ]; then
    # With the threads a job gets: each thread's stack and heap arena count
    # against the cap as well.
    threads=$(($(nproc) / ${jobs:-$(nproc)}))
    [ $threads -ge 1 ] || threads=1
    (ulimit -v $((cap * 1024)) && LUMVEK_THREADS=$threads "$build/make/LumvekMake" "$mesh" "$dir/capped.lv" > /dev/null 2> "$dir/err.txt")
    status=$?
    printf "%-40s %s\n" "LumvekMake under ulimit -v $cap MiB" "exit $status: $(tr '\n' ' ' < "$dir/err.txt")"
fi

capArgs=()
[ -z "$cap" ] || capArgs=(--job-memory "$cap")
[ -z "$jobs" ] || capArgs+=(-j "$jobs")
[ -z "${MEMORY:-}" ] || capArgs+=(--memory "$MEMORY")
# The resident memory of the run's programs added up, in KiB.
resident() {
    local f t=0 comm rss
    for f in /proc/[0-9]*; do
        read -r comm 2> /dev/null < "$f/comm" || continue
        case $comm in LumvekSplit | LumvekChunk | LumvekJoin | LumvekPoints) ;; *) continue ;; esac
        rss=$(awk '/^VmRSS:/ { print $2 }' "$f/status" 2> /dev/null)
        t=$((t + ${rss:-0}))
    done
    echo $t
}
total=() split=() chunks=() join=() user=() sys=() splitUser=() splitSys=() peaks=()
for ((i = 0; i < runs; i++)); do
    rm -rf "$dir/work" "$dir/joined.lv"
    /usr/bin/time -f '%U %S' -o "$dir/run.time" "$build/tools/lumvek-cluster" "${capArgs[@]}" --work "$dir/work" "$mesh" \
        "$dir/joined.lv" > "$dir/run.txt" 2>&1 &
    pid=$!
    peak=0
    while kill -0 $pid 2> /dev/null; do
        r=$(resident)
        [ "$r" -le $peak ] || peak=$r
        sleep 0.05
    done
    wait $pid || { cat "$dir/run.txt"; exit 1; }
    peaks+=("$peak")
    user+=("$(cut -d' ' -f1 "$dir/run.time")")
    sys+=("$(cut -d' ' -f2 "$dir/run.time")")
    splitUser+=("$(sed -nE 's/.* user ([0-9.]+) s.*/\1/p' "$dir/work/split.time")")
    splitSys+=("$(sed -nE 's/.* system ([0-9.]+) s.*/\1/p' "$dir/work/split.time")")
    split+=("$(sed -nE 's/^Split: [0-9]+ chunks in ([0-9.]+) s/\1/p' "$dir/run.txt")")
    chunks+=("$(sed -nE 's/^Chunks: built in ([0-9.]+) s/\1/p' "$dir/run.txt")")
    join+=("$(sed -nE 's/^Join: ([0-9.]+) s.*/\1/p' "$dir/run.txt")")
    total+=("$(sed -nE 's/^Join: .*total ([0-9.]+) s/\1/p' "$dir/run.txt")")
done
k=$(wc -l < "$dir/work/chunks.txt")
s=$(printf "%s\n" "${total[@]}" | median)
jobPeak=$(cat "$dir"/work/chunk-*.time | awk '{print $2}' | sort -n | tail -1)
splitPeak=$(awk '{print $2}' "$dir/work/split.time")
printf "%-40s %10.2f %12.2f %14.0f\n" "lumvek-cluster ${jobs:+-j $jobs }($k chunks)" "$s" "$(calc "$vertices / $s / 1e6")" \
    "$(calc "$jobPeak / 1024")"
splitTime=$(printf "%s\n" "${split[@]}" | median)
chunkTime=$(printf "%s\n" "${chunks[@]}" | median)
printf "  %-38s %10.2f %12.2f %14.0f\n" "split" "$splitTime" "$(calc "$vertices / $splitTime / 1e6")" "$(calc "$splitPeak / 1024")"
printf "  %-38s %10.2f %12.2f %14s\n" "chunk jobs" "$chunkTime" "$(calc "$vertices / $chunkTime / 1e6")" "(as above)"
printf "  %-38s %10.2f\n" "join" "$(printf "%s\n" "${join[@]}" | median)"
grep '^Plan:' "$dir/run.txt" | sed 's/^/  /'
printf "  split: user %.2f s, system %.2f s; whole run: user %.2f s, system %.2f s, peak %.0f MB (its programs together)\n" \
    "$(printf "%s\n" "${splitUser[@]}" | median)" "$(printf "%s\n" "${splitSys[@]}" | median)" \
    "$(printf "%s\n" "${user[@]}" | median)" "$(printf "%s\n" "${sys[@]}" | median)" \
    "$(calc "$(printf "%s\n" "${peaks[@]}" | median) / 1024")"
bytes=$(du -b "$dir/joined.lv" | cut -f1)
echo "Result: $bytes bytes, $(calc "$bytes / $vertices") bytes a point (input $inputBytes bytes)"
"$build/bench/join/bench_join_fragments" "$dir/joined.lv" | head -6
"$build/headless/LumvekShot" -driver 8 -threshold 1 -stats "$dir/joined.lv" "$dir/../pipeline_bench.png" | sed 's/^/  LumvekShot: /'
rm -rf "$dir/work" "$dir"/*.lv "$mesh" "$dir/time.txt" "$dir/err.txt" "$dir/run.txt" "$dir/run.time"
