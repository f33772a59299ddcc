#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
set -euo pipefail
packages=(
  cmake make g++                       # the native build
  pkgconf                              # finds OSMesa and GLU (pkg_check_modules)
  libosmesa6-dev libglu1-mesa-dev      # off-screen OpenGL: headless/, tests, benchmarks
  libgl-dev                            # the OpenGL headers (GL/gl.h) render/ and viewer/ include
  libpng-dev                           # PNG files of headless/
  libstb-dev                           # convert/: PNG and JPEG textures (header-only, also for the Windows build)
  libgtest-dev                         # tests/
  qt6-base-dev libqt6opengl6-dev       # linux/: LumvekView on Qt 6 Widgets and OpenGL; Qt Test for tests/linux/
  qt6-qpa-plugins                      # Qt's X11 and Wayland window-system plugins, without which LumvekView can't start
  libxcb1-dev                          # linux/: LumvekView asks the X server whether it is there before Qt does
  xvfb                                 # tests/linux/: each window test runs its own X server
  libx11-dev libxtst-dev               # tests/linux/: input put into that server through XTest
  desktop-file-utils                   # tests/linux/: checks the installed desktop entry
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64  # the Windows build (tools/mingw-w64.cmake)
  googletest                           # GoogleTest's sources, for the cross-built Windows test driver
  wine wine64 xvfb xauth               # runs the Windows programs in the tests, on a private X server
  imagemagick                          # tools/lumvek-wine.sh --shot: import takes the picture of the window
  clang libclang-rt-dev                # the fuzz targets (libFuzzer)
  parallel                             # tools/lumvek-cluster runs the chunk jobs through GNU Parallel
  time                                 # tools/lumvek-cluster: each chunk job's peak memory (/usr/bin/time)
  nodejs                               # tests/points: Node runs laz-perf (npm), the decoder the LAZ writer is checked by
  python3-open3d                       # bench/points: the normal estimation timed beside ours (left out when missing)
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
