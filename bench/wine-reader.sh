#!/usr/bin/env bash
# A Windows reader of the board under Wine, as one of pipeline_bench's readers: it becomes the Wine process.
#   bench/wine-reader.sh PREFIX DEVICE capture OMBRIX-CAPTURE.EXE   previews COM1 until it is ended
#   bench/wine-reader.sh PREFIX DEVICE window OMBRIX.EXE            the same through the window (needs a display):
#                                                                    Open COM Port and Start Preview clicked for it
# DEVICE (the board's terminal) becomes COM1 of the prefix, which is the bench's own.
set -euo pipefail
[[ $# -eq 4 ]] || { echo "usage: $0 PREFIX DEVICE capture|window PROGRAM.exe" >&2; exit 2; }
prefix=$(realpath -m -- "$1")
device=$2
kind=$3
program=$4
here=$(cd "$(dirname "$0")" && pwd)
wine_dir=${OMBRIX_WINE_DIR:-/usr/lib/wine}
# shellcheck source=scripts/lib.sh
source "$here/../scripts/lib.sh"

"$here/../tests/windows/e2e-com1.sh" "$prefix" "$device" >&2
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

if [[ $kind == capture ]]; then
  exec "$wine_dir/wine64" "$program" --port 1
fi

# The clicks come from a process of their own, so this one can become the Wine process and be measured.
(
  win=$(timeout 60 xdotool search --sync --onlyvisible --name '^Ombrix$' | head -n1)
  [[ -n "$win" ]] || { echo "wine-reader: no Ombrix window" >&2; exit 1; }
  eval "$(xdotool getwindowgeometry --shell "$win")"
  # The second click waits in the queue while the first one's port opens.
  ombrix_click_du 41 41 72 30    # Open COM Port
  ombrix_click_du 41 137 69 33   # Start Preview
) </dev/null >/dev/null &
exec "$wine_dir/wine64" "$program"
