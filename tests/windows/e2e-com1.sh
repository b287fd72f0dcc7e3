#!/usr/bin/env bash
# Makes DEVICE (e.g. the board's /dev/pts/N) COM1 of a Wine prefix of its own, made on first use:
#   tests/windows/e2e-com1.sh PREFIX DEVICE
# Wine reads its ports when the prefix's server starts, so the server is restarted.
set -euo pipefail
[[ $# -eq 2 ]] || { echo "usage: $0 PREFIX DEVICE" >&2; exit 2; }
here=$(dirname "$0")
prefix=$(realpath -m -- "$1")
wine_dir=${OMBRIX_WINE_DIR:-/usr/lib/wine}
"$here/../../cmake/wine-run.sh" "$prefix" reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$2" /f \
  >/dev/null
export WINEPREFIX=$prefix
"$wine_dir/wineserver" -k || true
"$wine_dir/wineserver" -w
# The server started anew dumps its objects to the output it inherited when it ends: not into the caller's.
# It stays a minute past its last program, so it cannot end (idle) before the caller's has connected.
"$wine_dir/wineserver" -p60 >/dev/null 2>&1
