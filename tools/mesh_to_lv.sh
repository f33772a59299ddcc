#!/usr/bin/env bash
# Makes a hierarchy file from a mesh in any format LumvekConvert reads, in
# one step: LumvekConvert into a temporary PLY beside the output, then
# LumvekMake on it. --from goes to LumvekConvert, -m to LumvekMake. The
# programs are taken from $LUMVEK_BUILD (default: build/ in the top folder).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMVEK_BUILD:-$root/build}
usage() {
  echo "Usage: $0 [--from ply|obj|stl] [-m threshold] in.(ply|obj|stl) out.lv" >&2
  exit 1
}
convert_options=()
make_options=()
while [ $# -gt 2 ]; do
  case "$1" in
    --from) convert_options+=("$1" "$2"); shift 2 ;;
    -m) make_options+=("$1" "$2"); shift 2 ;;
    *) usage ;;
  esac
done
[ $# -eq 2 ] || usage
in=$1
out=$2
temp=$(mktemp -d "$(dirname "$out")/.lumvek_mesh.XXXXXX")
trap 'rm -rf "$temp"' EXIT
"$build/convert/LumvekConvert" "${convert_options[@]}" "$in" "$temp/mesh.ply"
"$build/make/LumvekMake" "${make_options[@]}" "$temp/mesh.ply" "$out"
