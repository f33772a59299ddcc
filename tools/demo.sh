#!/usr/bin/env bash
# Sets up this machine, builds, makes a demo mesh with the project's own
# generator and preprocesses it into a hierarchy file. On a machine with a
# display it opens the file in LumvekView; without one it renders a picture
# of it with the headless viewer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build" -j "$(nproc)"
mkdir -p "$root/out"
"$root/build/tools/LumvekGenMesh" -n 250000 -c "$root/out/demo.ply"
"$root/build/make/LumvekMake" "$root/out/demo.ply" "$root/out/demo.lv"
echo "Hierarchy file: $root/out/demo.lv"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "Opening it in LumvekView (Q or Escape quits)"
  exec "$root/build/linux/LumvekView" -w 1024 -h 768 "$root/out/demo.lv"
fi
"$root/build/headless/LumvekShot" -driver 8 -w 1024 -h 768 "$root/out/demo.lv" "$root/out/demo.png"
echo "No display to open LumvekView on: rendered a picture instead"
echo "Picture: $root/out/demo.png"
