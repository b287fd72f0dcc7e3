#!/usr/bin/env bash
# Runs one Windows program under Wine on a prefix of its own, made on first use (sharing the bulk of its
# files with the other prefixes of its directory):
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

# Makes the prefix $1 with wineboot, under its lock; the server writes the registry out when it ends, so
# it is waited for and the prefix is whole on disk.
make_prefix() (
  export WINEPREFIX=$1
  exec 9>"$1.lock"
  flock 9
  [[ -e "$1/.ombrix-ready" ]] && exit 0
  rm -rf "$1"
  if ! "$wine_dir/$wine" wineboot --init >"$1.log" 2>&1 || ! "$wine_dir/wineserver" --wait; then
    echo "wine-run: making the Wine prefix $1 failed; see $1.log" >&2
    exit 1
  fi
  touch "$1/.ombrix-ready"
)

# Nearly all of a prefix (some 700 MB) is the system's programs and DLLs, the same in every prefix of one
# Wine and never written to: the prefixes of one directory share them, as hard links to those of a base
# prefix made there once. Every other file (the registry, win.ini, ...) is a copy of the prefix's own, so
# each keeps its own settings, ports, server and desktop.
if [[ ! -e "$prefix/.ombrix-ready" ]]; then
  mkdir -p "$(dirname "$prefix")"
  base=$(dirname "$prefix")/wine-prefix-base
  make_prefix "$base"
  (
    exec 9>"$prefix.lock"
    flock 9
    [[ -e "$prefix/.ombrix-ready" ]] && exit 0
    rm -rf "$prefix" "$prefix.part"
    cp -al "$base" "$prefix.part"
    (cd "$base" && find . -type f ! -iname '*.dll' ! -iname '*.exe' ! -iname '*.drv' ! -iname '*.sys' \
       ! -iname '*.ocx' ! -iname '*.cpl' ! -iname '*.acm' ! -iname '*.ax' ! -iname '*.tlb' -print0) |
      while IFS= read -r -d '' f; do cp -p --remove-destination "$base/$f" "$prefix.part/$f"; done
    mv "$prefix.part" "$prefix"
  )
fi

# A server that ends when idle for its default 3 s can end just as the next test's program connects to it
# ("recvmsg: Connection reset by peer"). Started here, it stays 60 s past its last program, which covers the
# gaps between the tests of one run; when one is running already, this does nothing (exit 2).
# The server and the prefix's services (which the first program starts) live on past the program with
# whatever it gave them: the caller's output, or any other descriptor it left open. A reader waiting for
# the end of that output (ctest, a pipe) would wait for them to end, a minute later, so they are started
# here with nothing of the caller's.
detached() (
  for fd in /proc/$BASHPID/fd/*; do
    fd=${fd##*/}
    if [[ $fd -gt 2 ]]; then eval "exec $fd>&-"; fi
  done
  exec "$@" </dev/null >/dev/null 2>&1
)
# OMBRIX_WINE_PERSIST: the seconds a server started here stays idle (set but empty: until stopped).
if detached "$wine_dir/wineserver" "-p${OMBRIX_WINE_PERSIST-60}"; then
  detached "$wine_dir/$wine" reg query 'HKLM\Software\Wine' || true
fi

exec "$wine_dir/$wine" "$@"
