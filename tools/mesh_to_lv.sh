#!/usr/bin/env bash
# Makes a hierarchy file from a mesh in any format LumvekConvert reads, in
# one step: LumvekConvert into a temporary PLY beside the output, then
# LumvekMake on it. --from goes to LumvekConvert, -m to LumvekMake. The
# programs are taken from $LUMVEK_BUILD (default: build/ in the top folder).
set -euo pipefail
root=$(cd -- "$(dirname -- "$0")/.." && pwd)
build=${LUMVEK_BUILD:-$root/build}
usage() {
  echo "Usage: $0 [--from ply|obj|stl] [-m threshold] in.(ply|obj|stl) out.lv" >&2
  exit 1
}
fail() {
  echo "${0##*/}: $*" >&2
  exit 1
}
convert_options=()
make_options=()
while [ $# -gt 2 ]; do
  case "$1" in
    --from) convert_options+=("$1" "$2"); shift 2 ;;
    -m) make_options+=("$1" "$2"); shift 2 ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
[ $# -eq 2 ] || usage
# Paths that no program takes for an option.
case $1 in /*) in=$1 ;; *) in=./$1 ;; esac
case $2 in /*) out=$2 ;; *) out=./$2 ;; esac
! [ "$in" -ef "$out" ] || fail "the output $2 is the input $1; nothing done"
dir=$(dirname -- "$out")

# Temporary folders of runs that were killed: the process id in the name
# tells which are no longer in use.
for stale in "$dir"/.lumvek_mesh.*.*; do
  [ -d "$stale" ] || continue
  pid=${stale##*/.lumvek_mesh.}
  pid=${pid%%.*}
  [[ $pid =~ ^[0-9]+$ ]] || continue
  [ -e "/proc/$pid" ] || rm -rf -- "$stale"
done
temp=$(mktemp -d "$dir/.lumvek_mesh.$$.XXXXXX")
trap 'rm -rf -- "$temp"' EXIT

# Each program runs in the background and is waited for, so that a signal
# stops it at once, and nothing is written after.
child=""
stop() {
  trap '' TERM INT HUP
  if [ -n "$child" ]; then
    kill -TERM "$child" 2> /dev/null
    wait "$child" 2> /dev/null || true
  fi
  echo "${0##*/}: stopped by $1; $2 not written" >&2
  exit "$3"
}
trap 'stop SIGTERM "$out" 143' TERM
trap 'stop SIGINT "$out" 130' INT
trap 'stop SIGHUP "$out" 129' HUP
step() {
  "$@" &
  child=$!
  wait "$child"
  child=""
}
step "$build/convert/LumvekConvert" "${convert_options[@]}" "$in" "$temp/mesh.ply"
step "$build/make/LumvekMake" "${make_options[@]}" "$temp/mesh.ply" "$out"
