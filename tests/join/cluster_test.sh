#!/usr/bin/env bash
# tools/lumvek-cluster end to end on a small generated mesh, four jobs side
# by side: the joined file holds the single build's points, renders, and is
# the same bytes as with one job at a time or through the Slurm array
# script; the memory budget sets the chunks, the jobs side by side and the
# split's memory; point files make the model LumvekPoints makes of them; a rerun skips what was built; a failing chunk job is named, with status 1 and
# no output; a missing chunk makes LumvekJoin name it; a work folder made
# by another command is refused.
#   cluster_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
. "$(dirname "${BASH_SOURCE[0]}")/../support/script_test.sh"
cluster=$build/tools/lumvek-cluster
need_programs split/LumvekSplit split/LumvekChunk join/LumvekJoin make/LumvekMake tools/LumvekGenMesh headless/LumvekShot \
    points/LumvekPoints
need_parallel

# The point count LumvekJoin finds with the viewer's checks.
points() { "$build/join/LumvekJoin" "$tmp/count.lv" "$1" | sed -E 's/.* ([0-9]+) points.*/\1/'; }

"$build/tools/LumvekGenMesh" -n 120000 -c "$tmp/mesh.ply" > /dev/null || exit 1
"$build/make/LumvekMake" "$tmp/mesh.ply" "$tmp/single.lv" > /dev/null || exit 1
single=$(points "$tmp/single.lv")

# A whole run.
"$cluster" -j 4 -k 6 --work "$tmp/w" "$tmp/mesh.ply" "$tmp/out.lv" > "$tmp/run1.txt" 2>&1
status=$?
cat "$tmp/run1.txt"
check "first run succeeds" [ $status -eq 0 ]
check "six chunks built" [ "$(ls "$tmp"/w/chunk-*.lv 2> /dev/null | wc -l)" -eq 6 ]
check "joined points equal the single build's ($single)" [ "$(points "$tmp/out.lv")" = "$single" ]
"$build/headless/LumvekShot" -threshold 1 "$tmp/out.lv" "$tmp/out.png" > /dev/null 2>&1
check "the joined file renders" [ -s "$tmp/out.png" ]

# The same bytes whatever the number of jobs (and so of threads a job).
"$cluster" -j 1 -k 6 --work "$tmp/w1" "$tmp/mesh.ply" "$tmp/out1.lv" > /dev/null 2>&1
check "one job at a time gives the same bytes" cmp -s "$tmp/out.lv" "$tmp/out1.lv"

# The Slurm way: --no-run writes the jobs, each array task runs one line
# (here one after another, as Slurm would set SLURM_ARRAY_TASK_ID), and the
# command without --no-run joins.
"$cluster" --no-run -k 6 -m 0.002 --work "$tmp/ws" "$tmp/mesh.ply" "$tmp/outs.lv" > "$tmp/slurm.txt" 2>&1
check "--no-run writes six jobs" [ "$(wc -l < "$tmp/ws/jobs.txt")" -eq 6 ]
check "--no-run joins nothing" [ ! -e "$tmp/outs.lv" ]
for i in 1 2 3 4 5 6; do
    SLURM_ARRAY_TASK_ID=$i SLURM_CPUS_PER_TASK=2 bash "$build/tools/lumvek-slurm.sbatch" "$tmp/ws/jobs.txt" > /dev/null 2>&1 ||
        echo "array task $i failed"
done
"$cluster" -k 6 -m 0.002 --work "$tmp/ws" "$tmp/mesh.ply" "$tmp/outs.lv" > "$tmp/slurm2.txt" 2>&1
check "after the array tasks the command only joins" grep -q "Chunks: 0 of 6 to build" "$tmp/slurm2.txt"
"$cluster" -j 3 -k 6 -m 0.002 --work "$tmp/wm" "$tmp/mesh.ply" "$tmp/outm.lv" > /dev/null 2>&1
check "array tasks give the bytes of a local run (with -m)" cmp -s "$tmp/outs.lv" "$tmp/outm.lv"
SLURM_ARRAY_TASK_ID=7 bash "$build/tools/lumvek-slurm.sbatch" "$tmp/ws/jobs.txt" > /dev/null 2>&1
check "a task past the last line fails" [ $? -eq 1 ]

# The memory plan, on a file that is only a header of 100 M vertices (the
# split then fails, after the plan and its command line): the chunks, the
# jobs side by side and the split's -M follow from the budget, whatever the
# machine's cores where -j, -k or --job-memory fixes them.
printf 'ply\nformat binary_big_endian 1.0\nelement vertex 100000000\nproperty float x\nproperty float y\nproperty float z\nelement face 200000000\nproperty list uchar int vertex_indices\nend_header\n' > "$tmp/huge.ply"
while IFS='|' read -r what plan splitArgs args; do
    eval "set -- $args"
    rm -rf "$tmp/wh"
    "$cluster" "$@" --work "$tmp/wh" "$tmp/huge.ply" "$tmp/huge.lv" > "$tmp/plan.txt" 2>&1
    check "$what: the plan" grep -qx "Plan: $plan" "$tmp/plan.txt" || grep Plan "$tmp/plan.txt"
    [ -z "$splitArgs" ] || check "$what: the split's options" grep -q "^Split: .*/LumvekSplit $splitArgs " "$tmp/plan.txt" ||
        grep Split "$tmp/plan.txt"
done <<'CASES'
room for 4 M-vertex chunks|26 chunks, 2 jobs side by side, split memory 750 MiB, job memory 417 MiB (budget 3000 MiB)|-M 750 -k 26 -r|-j 2 --memory 3000
smaller chunks so that two jobs fit|28 chunks, 2 jobs side by side, split memory 300 MiB, job memory 388 MiB (budget 1200 MiB)|-M 300 -k 28 -r|-j 2 --memory 1200
one job at --job-memory|50 chunks, 1 job side by side, split memory 625 MiB, job memory 1000 MiB (budget 2500 MiB)|-M 625 -k 50 -r|-k 50 --job-memory 1000 --memory 2500
--split-memory kept|25 chunks, jobs elsewhere, split memory 64 MiB, job memory 433 MiB (budget 1000 MiB)|-M 64 -k 25|--no-run --split-memory 64 --memory 1000
CASES
# Without --memory the budget is the address-space limit, where it is below
# the physical memory.
(ulimit -v 2000000 && "$cluster" --no-run --work "$tmp/wh" "$tmp/huge.ply" "$tmp/huge.lv") > "$tmp/plan.txt" 2>&1
check "the budget from ulimit -v" grep -qx "Plan: 25 chunks, jobs elsewhere, split memory 488 MiB, job memory 433 MiB (budget 1953 MiB)" \
    "$tmp/plan.txt" || grep Plan "$tmp/plan.txt"
# A rerun builds nothing again; one removed chunk is rebuilt alone.
touch -d '2000-01-01' "$tmp"/w/chunk-*.lv
rm "$tmp/w/chunk-0002.lv"
"$cluster" -j 4 -k 6 --work "$tmp/w" "$tmp/mesh.ply" "$tmp/out.lv" > "$tmp/run2.txt" 2>&1
status=$?
check "rerun succeeds" [ $status -eq 0 ]
check "rerun skips the split" grep -q "Split: done earlier" "$tmp/run2.txt"
check "rerun builds only the missing chunk" grep -q "Chunks: 1 of 6 to build" "$tmp/run2.txt"
check "built chunks left alone" [ "$(find "$tmp/w" -name 'chunk-*.lv' ! -newer "$tmp/mesh.ply" | wc -l)" -eq 5 ]
check "rerun output still complete" [ "$(points "$tmp/out.lv")" = "$single" ]

# A damaged chunk PLY: its job fails and is named; nothing is joined.
rm "$tmp/out.lv" "$tmp/w/chunk-0003.lv"
truncate -s 2000 "$tmp/w/chunk-0003.ply"
"$cluster" -j 4 -k 6 --work "$tmp/w" "$tmp/mesh.ply" "$tmp/out.lv" > "$tmp/run3.txt" 2>&1
status=$?
cat "$tmp/run3.txt"
check "failed job gives status 1" [ $status -eq 1 ]
check "failed job named" grep -q "chunk chunk-0003 failed" "$tmp/run3.txt"
check "failed job's command given" grep -q "rerun it alone: .*LumvekChunk.* chunk-0003.ply chunk-0003.lv" "$tmp/run3.txt"
check "no output after a failed job" [ ! -e "$tmp/out.lv" ]
check "no chunk file of the failed job" [ ! -e "$tmp/w/chunk-0003.lv" ]
check "no temporary left" [ -z "$(find "$tmp" -name '.*tmp*')" ]

# A job memory cap too small for a chunk fails the same way.
"$cluster" -j 4 -k 3 --job-memory 8 --work "$tmp/w2" "$tmp/mesh.ply" "$tmp/out2.lv" > "$tmp/run4.txt" 2>&1
status=$?
check "memory cap: status 1" [ $status -eq 1 ]
check "memory cap: every job named" [ "$(grep -c "chunk chunk-000[0-2] failed" "$tmp/run4.txt")" -eq 3 ]
check "memory cap: no output" [ ! -e "$tmp/out2.lv" ]

# A missing chunk file makes LumvekJoin fail by name.
lvs=()
while IFS= read -r n; do lvs+=("$tmp/w/${n%.ply}.lv"); done < "$tmp/w/chunks.txt"
"$build/join/LumvekJoin" "$tmp/out.lv" "${lvs[@]}" > /dev/null 2> "$tmp/join.txt"
status=$?
check "missing chunk: join status 1" [ $status -eq 1 ]
check "missing chunk: named" grep -q "chunk-0003.lv: couldn't open it" "$tmp/join.txt"
check "missing chunk: no output" [ ! -e "$tmp/out.lv" ]

# A split that fails (the mesh ends inside its faces) while Parallel waits
# for the chunks it would name: the failure is named, nothing is joined.
head -c -1000 "$tmp/mesh.ply" > "$tmp/cut.ply"
"$cluster" -j 4 -k 6 --work "$tmp/wc" "$tmp/cut.ply" "$tmp/cut.lv" > "$tmp/run6.txt" 2>&1
status=$?
check "failed split: status 1" [ $status -eq 1 ]
check "failed split: named" grep -q "the split of $tmp/cut.ply failed" "$tmp/run6.txt"
check "failed split: no output" [ ! -e "$tmp/cut.lv" ]
check "failed split: no list" [ ! -e "$tmp/wc/chunks.txt" ]

# The same work folder with other settings is refused.
"$cluster" -j 4 -k 5 --work "$tmp/w" "$tmp/mesh.ply" "$tmp/out.lv" > "$tmp/run5.txt" 2>&1
status=$?
check "other settings refused" [ $status -eq 1 ]
check "other settings named" grep -q "was made by another command" "$tmp/run5.txt"

# Point files: two tiles of a terrain in map coordinates (with points of
# the one repeated in the other), told apart from a mesh by their names.
awk 'BEGIN { s = 12345; for (i = 0; i < 40000; i++) {
        s = s * 16807 % 2147483647; x = s / 2147483647 * 300
        s = s * 16807 % 2147483647; y = s / 2147483647 * 200
        line = sprintf("%.3f %.3f %.3f %d %d %d", 612000 + x, 5100000 + y, 250 + 4 * sin(x / 20) * cos(y / 30), i % 256, 99, 7)
        print line > (x < 150 ? "'"$tmp/west.xyz"'" : "'"$tmp/east.xyz"'")
        if (i % 50 == 0) print line > "'"$tmp/east.xyz"'" } }'
"$build/points/LumvekPoints" --orient up "$tmp/west.xyz" "$tmp/east.xyz" "$tmp/points-single.lv" > /dev/null || exit 1
"$cluster" -j 4 -k 5 --orient up --work "$tmp/wp" "$tmp/west.xyz" "$tmp/east.xyz" "$tmp/points.lv" > "$tmp/run7.txt" 2>&1
status=$?
cat "$tmp/run7.txt"
check "points: the run succeeds" [ $status -eq 0 ]
check "points: five chunks built" [ "$(ls "$tmp"/wp/chunk-*.lv 2> /dev/null | wc -l)" -eq 5 ]
check "points: the split was given the point options" grep -q "Split: .*--orient up" "$tmp/run7.txt"
check "points: joined points equal the single build's" [ "$(points "$tmp/points.lv")" = "$(points "$tmp/points-single.lv")" ]
check "points: the model's origin comes through" grep -aq "lumvek_origin 612150 5100100 250" "$tmp/points.lv"
check "points: no chunk's own lines in the model" bash -c "! grep -aq lumvek_chunk_ '$tmp/points.lv'"
"$cluster" -j 1 -k 5 --orient up --work "$tmp/wp1" "$tmp/west.xyz" "$tmp/east.xyz" "$tmp/points1.lv" > /dev/null 2>&1
check "points: one job at a time gives the same bytes" cmp -s "$tmp/points.lv" "$tmp/points1.lv"
# The automatic orientation: each chunk agrees with the split's reference,
# the same whatever the jobs' order.
"$cluster" -j 4 -k 5 --work "$tmp/wa4" "$tmp/west.xyz" "$tmp/east.xyz" "$tmp/auto4.lv" > "$tmp/run9.txt" 2>&1
check "points, auto: the run succeeds" [ $? -eq 0 ]
check "points, auto: the split oriented the reference" grep -q "Orienting the reference points" "$tmp/wa4/split.log"
"$cluster" -j 1 -k 5 --work "$tmp/wa1" "$tmp/west.xyz" "$tmp/east.xyz" "$tmp/auto1.lv" > /dev/null 2>&1
check "points, auto: one job at a time gives the same bytes" cmp -s "$tmp/auto4.lv" "$tmp/auto1.lv"
"$cluster" -j 4 -k 5 -m 0.01 --work "$tmp/wp2" "$tmp/west.xyz" "$tmp/points2.lv" > "$tmp/run8.txt" 2>&1
check "points: -m refused" grep -q "applies to meshes only" "$tmp/run8.txt"

[ $failures -eq 0 ] || { echo "$failures checks failed"; exit 1; }
echo "all checks passed"
