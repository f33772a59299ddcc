#!/usr/bin/env bash
# Sets up this machine, builds, and runs every test twice: in a release build
# and in a build with AddressSanitizer and UndefinedBehaviorSanitizer. Then
# cross-builds the Windows programs and runs their tests under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/deps.sh"
jobs=$(nproc)
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build" -j "$jobs"
(cd "$root/build" && ctest --output-on-failure -j "$jobs")
cmake -S "$root" -B "$root/build-san" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMVEK_SANITIZE=ON -DLUMVEK_BENCH=OFF
cmake --build "$root/build-san" -j "$jobs"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$root/build-san" && ctest --output-on-failure -j "$jobs")
bash "$root/tools/test-win32.sh"
