#!/usr/bin/env bash
# Cross-builds LumvekWin32.exe and LumvekMake.exe with MinGW-w64 and runs
# their tests: the import tables, and the viewer driven for real under Wine
# (each test run on its own Xvfb with a throwaway Wine prefix, tools/wine-run.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/deps.sh"
jobs=$(nproc)
cmake -S "$root" -B "$root/build-win" -DCMAKE_TOOLCHAIN_FILE="$root/tools/mingw-w64.cmake" -DLUMVEK_WERROR=ON
cmake --build "$root/build-win" -j "$jobs"
(cd "$root/build-win" && ctest --output-on-failure -j "$jobs")
