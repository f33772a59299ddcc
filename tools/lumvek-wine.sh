#!/usr/bin/env bash
# Shows a model in LumvekWin32.exe under Wine on this Linux machine:
#   tools/lumvek-wine.sh model.lv [viewer options]        on your own display
#   tools/lumvek-wine.sh --shot out.png model.lv [options] a picture of the
#                                                         window after refinement
# The viewer is cross-built into build-win/ when it is missing. Wine runs in a
# prefix of its own (under ~/.cache/lumvek), never in your default one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
shot=""
if [ "${1:-}" = "--shot" ]; then shot=$2; shift 2; fi
[ $# -ge 1 ] || { echo "usage: $0 [--shot out.png] model.lv [viewer options]" >&2; exit 2; }
model=$(readlink -f "$1")
shift
viewer="$root/build-win/win32/LumvekWin32.exe"
if [ ! -f "$viewer" ]; then
  bash "$root/tools/deps.sh"
  cmake -S "$root" -B "$root/build-win" -DCMAKE_TOOLCHAIN_FILE="$root/tools/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release
  cmake --build "$root/build-win" --target LumvekWin32 LumvekMake -j "$(nproc)"
fi
# Wine's drive Z: is the root of the Linux file system.
model_path="Z:$(echo "$model" | tr / '\\')"

if [ -z "$shot" ]; then
  export WINEPREFIX="${XDG_CACHE_HOME:-$HOME/.cache}/lumvek/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  exec wine "$viewer" "$@" "$model_path"
fi

command -v import >/dev/null || { echo "--shot needs ImageMagick's import" >&2; exit 1; }
display_file=$(mktemp)
bash "$root/tools/wine-run.sh" --screen 1024x768 --keep-display "$display_file" "$viewer" "$@" "$model_path" &
runner=$!
for _ in $(seq 1 300); do [ -s "$display_file" ] && break; sleep 0.1; done
sleep 15  # start-up and refinement
DISPLAY=$(cat "$display_file") import -window root "$shot"
kill "$runner" 2>/dev/null || true
wait "$runner" 2>/dev/null || true
rm -f "$display_file"
echo "Picture: $shot"
