#!/usr/bin/env bash
# tools/lumvek-slurm-submit against a stand-in sbatch, on a PATH without GNU
# Parallel: the three steps give the bytes of a local run; a failed array
# task leaves a join that runs anyway (afterany), names the chunk not built
# and says to run the same command again, which builds only that chunk and
# joins; with nothing left to build no empty array is submitted; while the
# jobs of a submission are still queued, another is refused.
#   slurm_submit_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
. "$(dirname "${BASH_SOURCE[0]}")/../support/script_test.sh"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
submit=$build/tools/lumvek-slurm-submit
need_programs split/LumvekSplit split/LumvekChunk join/LumvekJoin tools/LumvekGenMesh tools/lumvek-slurm-submit

"$build/tools/LumvekGenMesh" -n 60000 "$tmp/mesh.ply" > /dev/null || exit 1
# The reference: a local run with the same chunks (when Parallel is here).
havereference=0
if command -v parallel > /dev/null; then
    "$build/tools/lumvek-cluster" -j 2 -k 6 -m 0.002 --work "$tmp/wl" "$tmp/mesh.ply" "$tmp/local.lv" > /dev/null 2>&1 && havereference=1
fi

# Every command but GNU Parallel, and sbatch.
mkdir "$tmp/bin" "$tmp/state"
ln -s /usr/bin/* "$tmp/bin/" 2> /dev/null
[ /bin -ef /usr/bin ] || ln -s /bin/* "$tmp/bin/" 2> /dev/null
rm -f "$tmp/bin/parallel" "$tmp/bin/sbatch" "$tmp/bin/squeue"
ln -s "$here/sbatch_stand_in" "$tmp/bin/sbatch"
ln -s "$here/squeue_stand_in" "$tmp/bin/squeue"
export PATH=$tmp/bin SBATCH_STATE=$tmp/state
cd "$tmp" || exit 1
run_submit() { "$submit" -k 6 -m 0.002 --memory 4000 --work w mesh.ply out.lv > "$tmp/$1.txt" 2>&1; }

# 1. Task 3 fails: the join still runs, names its chunk, and nothing is written.
SBATCH_FAIL_TASK=3 run_submit first
status=$?
cat first.txt
check "first submission succeeds" [ $status -eq 0 ]
check "the split here within --memory" grep -q "^Plan: 6 chunks, jobs elsewhere, split memory 1000 MiB, .* (budget 4000 MiB)" first.txt
check "an array of six tasks" grep -q "^job 101 array=1-6 dependency=none" state/log
check "the join waits for any end of the array" grep -q "^job 102 array=none dependency=afterany:101" state/log
check "the join ran and failed" grep -q "^job 102 status 1" state/log
check "the join names the chunk not built" grep -q "chunk chunk-0002 is not built" w/slurm-join-102.out
check "the join says what to do" grep -q "run the same submit command again" w/slurm-join-102.out
check "no output after a failed task" [ ! -e out.lv ]
check "GNU Parallel was not needed" [ -z "$(grep -il "parallel.*not installed" ./*.txt w/*.out)" ]

# 2. The same command again builds the missing chunk only, then joins.
run_submit second
status=$?
cat second.txt
check "second submission succeeds" [ $status -eq 0 ]
check "an array of the one missing chunk" grep -q "^job 103 array=1-1 dependency=none" state/log
check "the join after it" grep -q "^job 104 array=none dependency=afterany:103" state/log
check "the join succeeded" grep -q "^job 104 status 0" state/log
check "the output is written" [ -s out.lv ]
[ $havereference -eq 0 ] || check "the bytes of a local run" cmp -s out.lv local.lv

# 3. Nothing left to build: no array, only the join.
rm out.lv
run_submit third
status=$?
check "third submission succeeds" [ $status -eq 0 ]
check "no empty array submitted" [ "$(grep -c "array=1-" state/log)" -eq 2 ]
check "the join alone, with no dependency" grep -q "^job 105 array=none dependency=none" state/log
check "the join succeeded again" grep -q "^job 105 status 0" state/log
check "the output is written again" [ -s out.lv ]

# 4. A submission while the earlier one's jobs are still queued is refused
# and submits nothing; once they have left the queue it goes ahead.
echo 105 > state/queue
run_submit fourth
status=$?
check "a submission with jobs still queued is refused" [ $status -eq 1 ]
check "it names the queued job" grep -q "the jobs 105 submitted earlier for .* are still queued or running" fourth.txt
check "nothing submitted meanwhile" [ "$(grep -c "^job [0-9]* array=" state/log)" -eq 5 ]
echo 999 > state/queue
run_submit fifth
check "another user's job in the queue does not hold it" [ $? -eq 0 ]
check "the lists of the ended arrays are removed" [ -z "$(find w -name 'jobs.submitted.*')" ]

# Options for GNU Parallel make no sense here.
"$submit" --ssh "ssh -p 2" mesh.ply out.lv > refused.txt 2>&1
check "--ssh refused" [ $? -eq 1 ]

[ $failures -eq 0 ] || { echo "$failures checks failed"; exit 1; }
echo "all checks passed"
