#!/usr/bin/env bash
# Runs one Windows program under Wine on a prefix of its own, made on first use:
#   [WINEARCH=win32] cmake/wine-run.sh PREFIX PROGRAM.exe [ARGS...]
# WINEARCH is the build's (cmake/mingw-w64.cmake): win64 by default, win32 for the 32-bit build on a 32-bit Wine.
# Safe to call from parallel ctest jobs: one of them makes the prefix, the others wait for it.
set -euo pipefail
[[ $# -ge 2 ]] || { echo "usage: $0 PREFIX PROGRAM.exe [ARGS...]" >&2; exit 2; }
prefix=$(realpath -m -- "$1")
shift

wine_dir=${OMBRIX_WINE_DIR:-/usr/lib/wine}
export WINEPREFIX=$prefix
export WINEARCH=${WINEARCH:-win64}
wine=wine64
[[ $WINEARCH == win32 ]] && wine=wine
export WINEDEBUG=-all
# Nothing here needs .NET or the HTML engine: a fresh prefix must not ask to fetch them.
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

if [[ ! -e "$prefix/.ombrix-ready" ]]; then
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [[ ! -e "$prefix/.ombrix-ready" ]]; then
    # The server writes the registry out when it ends; wait for that, so the prefix is whole on disk.
    if ! "$wine_dir/$wine" wineboot --init >"$prefix.log" 2>&1 || ! "$wine_dir/wineserver" --wait; then
      echo "wine-run: making the Wine prefix $prefix failed; see $prefix.log" >&2
      exit 1
    fi
    touch "$prefix/.ombrix-ready"
  fi
  exec 9>&-
fi

# A server that ends when idle for its default 3 s can end just as the next test's program connects to it
# ("recvmsg: Connection reset by peer"). Started here, it stays 60 s past its last program, which covers the
# gaps between the tests of one run; when one is running already, this does nothing.
"$wine_dir/wineserver" -p60 2>/dev/null || true

exec "$wine_dir/$wine" "$@"
