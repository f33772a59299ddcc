#!/usr/bin/env bash
# tools/mesh_to_lv.sh: an output that is the input (also through a link) is
# refused with the input untouched; names starting with - are paths; a run
# stopped by a signal stops its program and writes no output; temporary
# folders of killed runs are removed by the next run in that folder, those
# of live runs kept. Stand-in programs wait where a real run would work.
#   mesh_to_lv_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
. "$(dirname "${BASH_SOURCE[0]}")/../support/script_test.sh"
script=$(cd "$2" && pwd)/tools/mesh_to_lv.sh
need_programs convert/LumvekConvert make/LumvekMake tools/LumvekGenMesh
cd "$tmp" || exit 1
"$build/tools/LumvekGenMesh" -n 2000 m.ply > /dev/null || exit 1
cp m.ply ref.ply
ln -s m.ply sym.ply
ln m.ply hard.ply
mkdir sub

while IFS='|' read -r what out; do
    LUMVEK_BUILD=$build bash "$script" m.ply "$out" > out.txt 2>&1
    check "$what: status 1" [ $? -eq 1 ]
    check "$what: said" grep -q "is the input" out.txt
    check "$what: input untouched" cmp -s m.ply ref.ply
done <<'CASES'
the same name|m.ply
a symbolic link to it|sym.ply
a hard link to it|hard.ply
the same file by another path|./sub/../m.ply
CASES
cp m.ply ./-in.ply
LUMVEK_BUILD=$build bash "$script" -- -in.ply -out.lv > out.txt 2>&1
check "names starting with -: status 0" [ $? -eq 0 ] || cat out.txt
check "names starting with -: written" [ -s ./-out.lv ]

# Stand-ins: the conversion is quick, the build waits for a file.
mkdir -p fake/convert fake/make
# shellcheck disable=SC2016 # the stand-in's own arguments
printf '#!/bin/sh\ncp "%s" "%s"\n' '$1' '$2' > fake/convert/LumvekConvert
cat > fake/make/LumvekMake <<EOF2
#!/usr/bin/env bash
echo \$\$ > "$tmp/make.pid"
while [ ! -e "$tmp/go" ]; do sleep 0.05; done
echo model > "\$2"
EOF2
chmod +x fake/convert/LumvekConvert fake/make/LumvekMake
waitfor() {
    for _ in $(seq 600); do [ -s "$1" ] && return 0; sleep 0.1; done
    return 1
}
alive() { [ -e "/proc/$1" ] && [ "$(sed 's/.*) \(.\).*/\1/' "/proc/$1/stat" 2> /dev/null)" != Z ]; }
ended() {
    for _ in $(seq 600); do alive "$1" || return 0; sleep 0.1; done
    return 1
}
set -m
for sig in TERM INT HUP; do
    rm -f make.pid go stopped.lv
    LUMVEK_BUILD=$tmp/fake bash "$script" m.ply stopped.lv > out.txt 2>&1 &
    pid=$!
    check "SIG$sig: the build starts" waitfor make.pid
    make=$(cat make.pid)
    if [ $sig = INT ]; then kill -INT -- -$pid; else kill -$sig $pid; fi
    check "SIG$sig: the script ends" ended $pid || kill -KILL $pid
    wait $pid
    check "SIG$sig: status 128 + the signal's number" [ $? -eq $((128 + $(kill -l $sig))) ]
    check "SIG$sig: its program stopped" ended "$make"
    # Were it still running, it would write now.
    touch go
    ended "$make" || kill "$make"
    check "SIG$sig: no output" [ ! -e stopped.lv ]
    check "SIG$sig: no temporary left" [ -z "$(ls -d .lumvek_mesh.* 2> /dev/null)" ]
done

# Killed with -9: the folder it leaves goes at the next run there; one of a
# live run stays.
rm -f make.pid go
LUMVEK_BUILD=$tmp/fake bash "$script" m.ply k.lv > out.txt 2>&1 &
pid=$!
check "kill -9: the build starts" waitfor make.pid
kill -KILL $pid
wait $pid 2> /dev/null
kill "$(cat make.pid)"
check "kill -9: its temporary is left" [ -n "$(ls -d .lumvek_mesh.$pid.* 2> /dev/null)" ]
mkdir ".lumvek_mesh.$$.live"
touch go
LUMVEK_BUILD=$tmp/fake bash "$script" m.ply k.lv > out.txt 2>&1
check "the next run succeeds" [ $? -eq 0 ]
check "the killed run's temporary removed" [ -z "$(ls -d .lumvek_mesh.$pid.* 2> /dev/null)" ]
check "a live run's temporary kept" [ -d ".lumvek_mesh.$$.live" ]
set +m

[ $failures -eq 0 ] || { echo "$failures checks failed"; exit 1; }
echo "all checks passed"
