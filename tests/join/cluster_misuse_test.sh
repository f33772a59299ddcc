#!/usr/bin/env bash
# tools/lumvek-cluster used carelessly or with hostile values: names and
# values that could end a job's line, numbers out of bounds, jobs side by
# side that exceed the memory budget and outputs that would destroy the
# input are refused before any work; another input of the
# same size and time is not taken for the old one; a chunk list longer than
# a command line joins; tiny default chunks are not made; --parallel-args
# keeps quoted words whole and expands nothing, --ssh is one command; a
# failure of GNU Parallel itself and an unreachable host are said as such;
# the whole command runs under an address-space limit that fits one job.
#   cluster_misuse_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
. "$(dirname "${BASH_SOURCE[0]}")/../support/script_test.sh"
cluster=$build/tools/lumvek-cluster
need_programs split/LumvekSplit split/LumvekChunk join/LumvekJoin make/LumvekMake tools/LumvekGenMesh
need_parallel
cd "$tmp" || exit 1
not() { ! "$@"; }
points() { "$build/join/LumvekJoin" "$tmp/count.lv" "$1" | sed -E 's/.* ([0-9]+) points.*/\1/'; }

"$build/tools/LumvekGenMesh" -n 2025 small.ply > /dev/null || exit 1
"$build/tools/LumvekGenMesh" -n 20000 mesh.ply > /dev/null || exit 1
"$build/make/LumvekMake" mesh.ply single.lv > /dev/null || exit 1
single=$(points single.lv)
cp small.ply $'in\nname.ply'
# Only a header: the memory plan reads the vertex count there, before any work.
printf 'ply\nformat binary_big_endian 1.0\nelement vertex 100000000\nproperty float x\nproperty float y\nproperty float z\nelement face 200000000\nproperty list uchar int vertex_indices\nend_header\n' > huge.ply

# Refused before any work: status 1, the reason, no work folder, no command
# of a value run.
while IFS='|' read -r what pattern args; do
    eval "set -- $args"
    rm -rf ./*.work PWNED
    "$cluster" "$@" > out.txt 2>&1
    status=$?
    check "$what: status 1" [ $status -eq 1 ]
    check "$what: says why" grep -q -- "$pattern" out.txt || cat out.txt
    check "$what: nothing done" [ -z "$(ls -d ./*.work w 2> /dev/null)" ]
    check "$what: no command run" [ ! -e PWNED ]
done <<'CASES'
newline in the output|control character|-j 2 -k 2 small.ply $'o\ntouch PWNED #.lv'
newline in --work|control character|-j 2 -k 2 --work $'w\ntouch PWNED' small.ply o.lv
newline in the input|control character|-j 2 -k 2 $'in\nname.ply' o.lv
a command as -m|decimal number|-k 2 -m '1; touch PWNED' small.ply o.lv
-m in hexadecimal|decimal number|-k 2 -m 0x10 small.ply o.lv
-m a word|decimal number|-k 2 -m abc small.ply o.lv
-j of twenty digits|-j must be a whole number from 1 to 4096|-j 99999999999999999999 small.ply o.lv
-j 0|-j must be|-j 0 small.ply o.lv
-k past the split's most|-k must be|-k 65536 small.ply o.lv
-k leaving chunks of a vertex|fewer than 16 of the 2025 vertices|-k 65535 small.ply o.lv
-n 1|-n must be|-n 1 small.ply o.lv
--job-memory of twenty digits|--job-memory must be|--job-memory 99999999999999999999 small.ply o.lv
--split-memory below the split's least|--split-memory must be|--split-memory 8 small.ply o.lv
an unmatched quote in --parallel-args|unmatched quote|--parallel-args "--sshlogin 'a" small.ply o.lv
--memory below the least|--memory must be a whole number from 16|--memory 8 small.ply o.lv
-j past --memory at --job-memory|3 jobs side by side of about 40 MiB each and the split's 32 MiB need 152 MiB, more than the budget of 100 MiB; -j 1 fits$|-j 3 -k 2 --memory 100 --split-memory 16 --job-memory 40 small.ply o.lv
-j and -k past --memory|4 jobs side by side of about 1058 MiB each and the split's 611 MiB need 4843 MiB, more than the budget of 2000 MiB; -j 1 fits, or -k 32 with -j 4$|-j 4 -k 10 --memory 2000 huge.ply o.lv
-k past --memory|1 job side by side of about 1058 MiB each and the split's 361 MiB need 1419 MiB, more than the budget of 1000 MiB; -k 17 with -j 1$|-k 10 --memory 1000 huge.ply o.lv
not one job fits|nothing does: give a larger --memory|-k 1 --memory 40 --split-memory 16 small.ply o.lv
the split alone past --memory|the split needs about 2064 MiB (its -M 2048)|--no-run --split-memory 2048 --memory 1000 small.ply o.lv
CASES

# Outputs and work folders that would overwrite the input.
mkdir p
cp small.ply p/in.ply
ln -s in.ply p/sym.ply
ln p/in.ply p/hard.ply
while IFS='|' read -r what pattern args; do
    eval "set -- $args"
    "$cluster" "$@" > out.txt 2>&1
    status=$?
    check "$what: status 1" [ $status -eq 1 ]
    check "$what: says why" grep -q -- "$pattern" out.txt || cat out.txt
    check "$what: input untouched" cmp -s p/in.ply small.ply
done <<'CASES'
output is the input|is the input|-k 2 p/in.ply p/in.ply
output a symbolic link to the input|is the input|-k 2 p/in.ply p/sym.ply
output a hard link to the input|is the input|-k 2 p/in.ply p/hard.ply
work folder holding the input|in the work folder|-k 2 --work p p/in.ply o.lv
CASES

# A name the split would read as an option.
cp small.ply ./-in.ply
"$cluster" -k 2 --work wd -- -in.ply -o.lv > out.txt 2>&1
check "names starting with -: status 0" [ $? -eq 0 ] || cat out.txt
check "names starting with -: output written" [ -s ./-o.lv ]

# Another mesh of the same size and time at the same path is another input.
"$build/tools/LumvekGenMesh" -n 2025 --seed 7 other.ply > /dev/null
check "the other mesh has the same size" [ "$(stat -c %s other.ply)" = "$(stat -c %s small.ply)" ]
cp -p small.ply s.ply
"$cluster" -k 2 --work ws s.ply s.lv > /dev/null 2>&1
touch -r s.ply other.ply
cp -p other.ply s.ply
"$cluster" -k 2 --work ws s.ply s.lv > out.txt 2>&1
check "another input in the work folder refused" grep -q "another input" out.txt
check "its old split not taken" not grep -q "Split: done earlier" out.txt

# Default chunks are never tiny, whatever -j.
"$cluster" -j 1000 --work wj small.ply j.lv > out.txt 2>&1
check "-j 1000 on 2025 vertices: status 0" [ $? -eq 0 ] || cat out.txt
check "-j 1000 on 2025 vertices: one chunk" [ "$(wc -l < wj/chunks.txt)" -eq 1 ]

# A chunk list longer than a command line may be (a smaller stack makes the
# limit 256 KiB; 150 paths of 2 KB pass it).
long=$tmp
for _ in 1 2 3 4 5 6 7 8; do long+=/$(printf 'd%.0s' {1..250}); done
mkdir -p "$long"
(ulimit -s 1024 && "$cluster" -j 4 -k 150 --work "$long/w" mesh.ply long.lv) > out.txt 2>&1
check "150 chunks in a long path: status 0" [ $? -eq 0 ] || tail -3 out.txt
check "150 chunks in a long path: joined" [ "$(points long.lv)" = "$single" ]

# A stand-in ssh that runs the command here, noting its arguments. Like
# sshd it sets SHELL, which Parallel's remote worker runs the job with.
cat > fake-ssh <<'SSH'
#!/usr/bin/env bash
printf '%s\n' "$*" | cut -c 1-60 >> "${0%/*}/ssh-calls.txt"
export SHELL=/bin/bash
while [ $# -gt 0 ] && [ "$1" != -- ]; do shift; done
shift
exec bash -c "$*"
SSH
cat > unreachable-ssh <<'SSH'
#!/bin/sh
echo "ssh: connect to host nohost port 22: Connection refused" >&2
exit 255
SSH
chmod +x fake-ssh unreachable-ssh
while IFS='|' read -r what args; do
    eval "set -- $args"
    rm -rf ssh-calls.txt wq q.lv
    "$cluster" -j 2 -k 3 --work wq "$@" mesh.ply q.lv > out.txt 2>&1
    check "$what: status 0" [ $? -eq 0 ] || cat out.txt
    check "$what: joined" [ "$(points q.lv)" = "$single" ]
    check "$what: ssh got its options and the host" grep -q "^-p 2222 -i key fakehost -- exec" ssh-calls.txt
done <<CASES
ssh options in --parallel-args|--parallel-args "--ssh '$tmp/fake-ssh -p 2222 -i key' --sshlogin 2/fakehost"
--ssh with options|--ssh "$tmp/fake-ssh -p 2222 -i key" --parallel-args "--sshlogin 2/fakehost"
CASES
printf '# hosts\n2/%s -p 2222 -i key fakehost\n' "$tmp/fake-ssh" > "hosts file"
rm -rf ssh-calls.txt wq q.lv
"$cluster" -j 2 -k 3 --work wq --parallel-args "--sshloginfile '$tmp/hosts file'" mesh.ply q.lv > out.txt 2>&1
check "sshloginfile: status 0" [ $? -eq 0 ] || cat out.txt
check "sshloginfile: the host's ssh used" grep -q "^-p 2222 -i key fakehost -- exec" ssh-calls.txt

# --parallel-args expands no pattern: * reaches parallel as the command.
touch aaa
"$cluster" -j 2 -k 2 --work wg --parallel-args '*' mesh.ply g.lv > out.txt 2>&1
check "'*' kept: status 1" [ $? -eq 1 ]
check "'*' kept: parallel ran '*'" [ "$(cut -f 9 wg/joblog | sed -n '2s/ .*//p')" = '*' ]

# An unreachable host.
"$cluster" -j 2 -k 2 --work wu --ssh "$tmp/unreachable-ssh" --parallel-args "--sshlogin 1/nohost" mesh.ply u.lv > out.txt 2>&1
check "unreachable host: status 1" [ $? -eq 1 ]
check "unreachable host: said" grep -q "the host nohost could not be reached" out.txt || cat out.txt
check "unreachable host: ssh's message shown" grep -q "Connection refused" out.txt
check "unreachable host: no log named that does not exist" not grep -q "log: .*chunk-0000.log" out.txt
check "unreachable host: not called an exit status" not grep -q "failed (exit status 255)" out.txt

# GNU Parallel failing itself, after its joblog's first line.
mkdir -p pbin
cat > pbin/parallel <<'PAR'
#!/usr/bin/env bash
while [ $# -gt 0 ]; do [ "$1" = --joblog ] && printf 'Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand\n' > "$2"; shift; done
cat > /dev/null
echo "parallel: This should not happen. You have found a bug." >&2
exit 255
PAR
chmod +x pbin/parallel
PATH=$tmp/pbin:$PATH "$cluster" -j 2 -k 2 --work wp mesh.ply pf.lv > out.txt 2>&1
check "parallel failing: status 1" [ $? -eq 1 ]
check "parallel failing: said" grep -q "GNU Parallel failed (status 255) and ran 0 of 2 chunk jobs" out.txt
check "parallel failing: with its message" grep -q "You have found a bug" out.txt
check "parallel failing: no job called failed" not grep -q "chunk jobs failed" out.txt

# The whole command under an address-space limit that fits one job: with
# --split-memory, and with the split's default memory; on 16 threads, whose
# stacks and heaps are reserved whatever the machine's cores.
if [ -n "${LUMVEK_SANITIZED:-}" ]; then
    echo "skip: the ulimit -v cases (a sanitizer's shadow memory needs more address space)"
else
    "$build/tools/LumvekGenMesh" -n 3000000 big.ply > /dev/null || exit 1
    for split in "--split-memory 32" ""; do
        rm -rf wm big.lv
        # shellcheck disable=SC2086 # the option and its value as two words
        (ulimit -v 300000 && LUMVEK_THREADS=16 "$cluster" -j 2 -k 4 $split --work wm big.ply big.lv) > out.txt 2>&1
        check "under ulimit -v 300000 (${split:-default split memory}): status 0" [ $? -eq 0 ] || grep -i memory out.txt
    done
    # LumvekMake alone, the same way: its threads' heaps must not take the room
    # of the mesh, and the limit must not change the bytes.
    "$build/make/LumvekMake" big.ply free.lv > /dev/null 2>&1
    (ulimit -v 500000 && LUMVEK_THREADS=16 "$build/make/LumvekMake" big.ply limited.lv) > out.txt 2>&1
    check "LumvekMake under ulimit -v 500000: status 0" [ $? -eq 0 ] || tail -n 2 out.txt
    check "LumvekMake under ulimit -v 500000: the same bytes" cmp -s free.lv limited.lv
fi

[ $failures -eq 0 ] || { echo "$failures checks failed"; exit 1; }
echo "all checks passed"
