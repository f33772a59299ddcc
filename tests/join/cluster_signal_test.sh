#!/usr/bin/env bash
# tools/lumvek-cluster stopped by SIGTERM, SIGINT (to its process group, as
# Ctrl-C sends it) and SIGHUP stops the split, the job feed, GNU Parallel
# and the chunk jobs; a second run on a work folder in use is refused naming
# the first, also after the script itself was killed (-9) while what it
# started still runs. The programs are stand-ins that wait until stopped.
#   cluster_signal_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
. "$(dirname "${BASH_SOURCE[0]}")/../support/script_test.sh"
need_parallel

# The script beside stand-ins of its programs: the split names two chunks
# and waits; each chunk job notes its process id and waits.
mkdir -p "$tmp/b/tools" "$tmp/b/split" "$tmp/b/join" "$tmp/pids"
cp "$build/tools/lumvek-cluster" "$tmp/b/tools/"
cat > "$tmp/b/split/LumvekSplit" <<EOF2
#!/usr/bin/env bash
echo \$\$ > "$tmp/pids/split"
while [ \$# -gt 2 ]; do [ "\$1" = -r ] && printf 'chunk-0000.ply\nchunk-0001.ply\n' > "\$2"; shift; done
sleep 300
EOF2
cat > "$tmp/b/split/LumvekChunk" <<EOF2
#!/usr/bin/env bash
echo \$\$ > "$tmp/pids/chunk.\$\$"
sleep 300
EOF2
printf '#!/bin/sh\nexit 1\n' > "$tmp/b/join/LumvekJoin"
chmod +x "$tmp/b/split/LumvekSplit" "$tmp/b/split/LumvekChunk" "$tmp/b/join/LumvekJoin"
printf 'ply\nformat binary_big_endian 1.0\nelement vertex 1000\nend_header\n' > "$tmp/in.ply"
cluster=$tmp/b/tools/lumvek-cluster

# Every process below pid, from /proc.
tree() {
    local pid=$1 stat line rest ppid c
    for stat in /proc/[0-9]*/stat; do
        read -r line 2> /dev/null < "$stat" || continue
        rest=${line##*) }
        read -r _ ppid _ <<< "$rest"
        [ "$ppid" = "$pid" ] || continue
        c=${line%% *}
        echo "$c"
        tree "$c"
    done
}
alive() { [ -e "/proc/$1" ] && [ "$(sed 's/.*) \(.\).*/\1/' "/proc/$1/stat" 2> /dev/null)" != Z ]; }
# Waits (at most a minute) until both chunk jobs run.
started() {
    for _ in $(seq 600); do
        local jobs=("$tmp"/pids/chunk.*)
        [ -e "${jobs[1]:-}" ] && [ -e "$tmp/pids/split" ] && return 0
        sleep 0.1
    done
    return 1
}
# Waits (at most a minute) for pid to end.
ended() {
    for _ in $(seq 600); do alive "$1" || return 0; sleep 0.1; done
    return 1
}

set -m # the script in a process group of its own, as a shell's job
for sig in TERM INT HUP; do
    rm -rf "$tmp/w" "$tmp/pids"/*
    "$cluster" -j 2 --work "$tmp/w" "$tmp/in.ply" "$tmp/out.lv" > "$tmp/run.txt" 2>&1 &
    pid=$!
    check "SIG$sig: the jobs start" started
    procs=$(tree $pid)
    check "SIG$sig: parallel runs" grep -q parallel <<< "$(for p in $procs; do cat "/proc/$p/comm" 2> /dev/null; done)"
    if [ $sig = TERM ]; then
        "$cluster" -j 2 --work "$tmp/w" "$tmp/in.ply" "$tmp/out.lv" > "$tmp/second.txt" 2>&1
        check "a second run on the folder is refused" [ $? -eq 1 ]
        check "the refusal names the first run" grep -q "in use by another run (process $pid" "$tmp/second.txt"
    fi
    if [ $sig = INT ]; then kill -INT -- -$pid; else kill -$sig $pid; fi
    check "SIG$sig: the script ends" ended $pid || kill -KILL $pid
    wait $pid
    status=$?
    check "SIG$sig: status 128 + the signal's number" [ $status -eq $((128 + $(kill -l $sig))) ]
    check "SIG$sig: said" grep -q "stopped by SIG$sig" "$tmp/run.txt"
    left=()
    for p in $procs; do alive "$p" && left+=("$p"); done
    check "SIG$sig: nothing it started is left (${left[*]})" [ ${#left[@]} -eq 0 ]
    [ ${#left[@]} -eq 0 ] || kill "${left[@]}" 2> /dev/null
done

# Killed with -9: the programs it started keep the folder locked.
rm -rf "$tmp/w" "$tmp/pids"/*
"$cluster" -j 2 --work "$tmp/w" "$tmp/in.ply" "$tmp/out.lv" > "$tmp/run.txt" 2>&1 &
pid=$!
check "kill -9: the jobs start" started
procs=$(tree $pid)
kill -KILL $pid
wait $pid 2> /dev/null
"$cluster" -j 2 --work "$tmp/w" "$tmp/in.ply" "$tmp/out.lv" > "$tmp/second.txt" 2>&1
check "kill -9: a second run is refused while its programs run" grep -q "in use by another run (process $pid" "$tmp/second.txt"
# shellcheck disable=SC2086 # one word a process
kill $procs 2> /dev/null
set +m

[ $failures -eq 0 ] || { echo "$failures checks failed"; exit 1; }
echo "all checks passed"
