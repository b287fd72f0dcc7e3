#!/usr/bin/env bash
# The server of a Wine prefix kept for a whole test run, so that it never ends (idle) just as a test's
# program connects to it, which fails that program at its start:
#   wine-server.sh start PREFIX   a new server that stays until stopped, with the prefix's services
#                                 (started by cmake/wine-run.sh, with nothing of ctest's open)
#   wine-server.sh stop PREFIX    that server ended, the registry written out
set -euo pipefail
[[ $# -eq 2 && ( $1 == start || $1 == stop ) ]] || { echo "usage: $0 start|stop PREFIX" >&2; exit 2; }
export WINEPREFIX
WINEPREFIX=$(realpath -m -- "$2")
wineserver=${OMBRIX_WINE_DIR:-/usr/lib/wine}/wineserver
# A server of the prefix, as listing the tests leaves one, goes first, so the one started here (making
# the prefix, when the build has not) is the one that stays.
"$wineserver" -k 2>/dev/null || true
"$wineserver" -w
if [[ $1 == start ]]; then
  OMBRIX_WINE_PERSIST= "$(dirname "$0")/../../cmake/wine-run.sh" "$WINEPREFIX" reg query 'HKLM\Software\Wine' >/dev/null
fi
