#!/usr/bin/env bash
# Sets up this machine, builds, makes a demo mesh with the project's own
# generator, preprocesses it into a hierarchy file and renders a picture of
# it with the headless viewer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build" -j "$(nproc)"
mkdir -p "$root/out"
"$root/build/tools/LumvekGenMesh" -n 250000 -c "$root/out/demo.ply"
"$root/build/make/LumvekMake" "$root/out/demo.ply" "$root/out/demo.lv"
"$root/build/headless/LumvekShot" -driver 8 -w 1024 -h 768 "$root/out/demo.lv" "$root/out/demo.png"
echo "Hierarchy file: $root/out/demo.lv"
echo "Picture: $root/out/demo.png"
