#!/usr/bin/env bash
# Runs a Windows program under Wine on a private Xvfb (Wine's USER32 needs a display), on a prefix whose
# server and desktop end with the run, so the next run does not meet a desktop of a display that is gone:
#   with-display.sh WINE-RUN PREFIX PROGRAM.exe [ARGS...]
set -euo pipefail
[[ $# -ge 3 ]] || { echo "usage: $0 WINE-RUN PREFIX PROGRAM.exe [ARGS...]" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
wine_run=$1
prefix=$(realpath -m -- "$2")
shift 2

# shellcheck source=scripts/xvfb-env
source "$here/../../scripts/xvfb-env"
ombrix_start_xvfb private

status=0
"$wine_run" "$prefix" "$@" || status=$?
ombrix_wine_stop "$prefix"
exit $status
