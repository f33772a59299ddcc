#!/usr/bin/env bash
# Fails when an executable imports a DLL that is not part of Windows itself,
# such as the MinGW C++ runtime, libgcc or winpthread.
#   check_imports.sh objdump program.exe...
set -euo pipefail
objdump=$1
shift
system_dlls=" kernel32.dll user32.dll gdi32.dll opengl32.dll glu32.dll comctl32.dll comdlg32.dll shell32.dll advapi32.dll msvcrt.dll "
status=0
for exe in "$@"; do
  imports=$("$objdump" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
  [ -n "$imports" ] || { echo "$exe: no import table found"; status=1; continue; }
  for dll in $imports; do
    case "$system_dlls" in
      *" $dll "*) ;;
      *) echo "$exe imports $dll, which is not a Windows system DLL"; status=1 ;;
    esac
  done
  echo "$(basename "$exe"): $(echo $imports)"
done
exit $status
