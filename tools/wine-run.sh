#!/usr/bin/env bash
# Runs a Windows program under Wine on a private X server, without touching
# the user's own Wine set-up or display:
#   tools/wine-run.sh [--no-glx] [--screen WxH] [--keep-display FILE] program.exe [args...]
# A throwaway Wine prefix is made in a temporary folder; Xvfb picks a free
# display itself and is stopped by its process id at the end. The exit status
# is the program's. --no-glx starts the X server without OpenGL; with
# --keep-display FILE the display name is written to FILE as soon as it is
# known (for screenshots while the program runs).
set -euo pipefail
glx=()
screen=1280x1024
display_file=""
while [ $# -gt 0 ]; do
  case "$1" in
    --no-glx) glx=(-extension GLX); shift ;;
    --screen) screen=$2; shift 2 ;;
    --keep-display) display_file=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -ge 1 ] || { echo "usage: $0 [--no-glx] [--screen WxH] [--keep-display FILE] program.exe [args...]" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/lumvek-wine.XXXXXX")
xvfb_pid=""
cleanup() {
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then wineserver -k 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
# A signal ends the script through its clean-up; the program runs in the
# background so that the script can take the signal at once.
trap "exit 143" TERM INT HUP PIPE

# Xvfb writes the number of the display it found free once it listens.
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp "${glx[@]}" 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
[ -z "$display_file" ] || echo "$DISPLAY" >"$display_file"

export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Unmanaged windows: the window manager Wine would wait for is not there.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
wineserver -w
wine "$@" &
program=$!
set +e
wait "$program"
status=$?
set -e
exit $status
