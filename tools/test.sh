#!/usr/bin/env bash
# Sets up this machine, builds, and runs every test twice: in a release build
# and in a build with AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer. The Windows build (build-win/) comes first: the
# release build's tests run its LumvekMake.exe under Wine and compare the
# output with their own; the Windows build's own tests drive LumvekWin32.exe
# under Wine. The thread tests of the preprocessor, the drawing methods and
# the splitter run once more under ThreadSanitizer. Every build treats warnings as errors. Last, every
# fuzz target runs for a minute (side by side) and any finding fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/deps.sh"
# laz-perf, from npm, decodes the LAZ files of our writer in the points tests;
# without npm or its registry it is missing and those tests skip.
if command -v npm >/dev/null 2>&1 && (cd "$root/tests/points/lazperf" && npm ci --no-audit --no-fund --loglevel=error); then
  :
else
  echo "SKIP: laz-perf is not installed (npm ci in tests/points/lazperf failed); the LAZ cross-checks skip"
fi
jobs=$(nproc)

cmake -S "$root" -B "$root/build-win" -DCMAKE_TOOLCHAIN_FILE="$root/tools/mingw-w64.cmake" -DLUMVEK_WERROR=ON
cmake --build "$root/build-win" -j "$jobs"

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DLUMVEK_WERROR=ON \
      -DLUMVEK_WINDOWS_MAKE="$root/build-win/make/LumvekMake.exe"
cmake --build "$root/build" -j "$jobs"
(cd "$root/build" && ctest --output-on-failure -j "$jobs")
(cd "$root/build-win" && ctest --output-on-failure -j "$jobs")

cmake -S "$root" -B "$root/build-san" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMVEK_SANITIZE=ON -DLUMVEK_BENCH=OFF \
      -DLUMVEK_WERROR=ON
cmake --build "$root/build-san" -j "$jobs"
# Leaks fail the tests too; Mesa's own are suppressed (see tools/lsan.supp).
# GCC 12's sanitizer runtime takes some dynamic TLS blocks of the libraries
# Qt and Mesa load for blocks of an old glibc layout and reads past them, so
# the leak check's thread tracer crashes at exit at random ("Tracer caught
# signal 11"), after a test has passed, without a leak. Without that
# interception the blocks are still found through each thread's TLS.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0 LSAN_OPTIONS=suppressions="$root/tools/lsan.supp":print_suppressions=0 \
       UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$root/build-san" && ctest --output-on-failure -j "$jobs")

# The thread tests of the preprocessor, of the drawing methods and of whole
# software frames walked on several threads under ThreadSanitizer, which
# excludes the other sanitizers and so has a build of its own.
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMVEK_TSAN=ON -DLUMVEK_BENCH=OFF \
      -DLUMVEK_WERROR=ON
cmake --build "$root/build-tsan" -j "$jobs" --target make_tests render_tests viewer_tests split_tests
tsan_options="halt_on_error=1 suppressions=$root/tools/tsan.supp"
# Mesa is not built with ThreadSanitizer, so the locking between its own
# llvmpipe rasterizer threads is invisible to it and reported, at random, as
# races inside libOSMesa. With LP_NUM_THREADS=0 llvmpipe rasterizes on the
# calling thread: the same pixels, no threads of Mesa's, and every race left
# to report is one in our code. A suppression by library would hide ours too
# whenever their stacks pass through Mesa.
(cd "$root/build-tsan" && LP_NUM_THREADS=0 TSAN_OPTIONS="$tsan_options" ctest --output-on-failure -j "$jobs" -R '^Threads\.')
LP_NUM_THREADS=0 TSAN_OPTIONS="$tsan_options" "$root/build-tsan/tests/render/render_tests"
# The splitter's passes in blocks on threads, its scratch writer and its
# chunks assembled side by side.
LP_NUM_THREADS=0 TSAN_OPTIONS="$tsan_options" "$root/build-tsan/tests/split/split_tests" --gtest_filter="Split.SameBytes*:Split.ChunksHold*:Split.Polygons*"

cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMVEK_FUZZ=ON \
      -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DLUMVEK_WERROR=ON
cmake --build "$root/build-fuzz" -j "$jobs"
bash "$root/tests/fuzz/run_fuzzers.sh" "$root/build-fuzz" 60
