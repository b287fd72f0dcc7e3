#!/usr/bin/env bash
# Runs one Windows program under Wine on a prefix of its own, made on first use, whose system files are links
# to Wine's own:
#   [WINEARCH=win32] [OMBRIX_WINEDEBUG=CHANNELS] cmake/wine-run.sh PREFIX PROGRAM.exe [ARGS...]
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
# Quiet, unless the caller asks for a trace of its own (OMBRIX_WINEDEBUG, e.g. -all,+msgbox for the text of
# each message box).
export WINEDEBUG=${OMBRIX_WINEDEBUG:--all}
# Wine gives Windows file names to the system in the locale's character set: where that is not UTF-8 (no
# locale set, as on a minimal system), a name with a letter beyond ASCII cannot be made at all.
[[ $(locale charmap 2>/dev/null) == UTF-8 ]] || export LC_ALL=C.UTF-8
# Nothing here needs .NET or the HTML engine: a fresh prefix must not ask to fetch them.
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

# A prefix made by another Wine is made anew: its files would not be the new Wine's, and Wine's own update of
# a prefix writes through the links below into the Wine installed.
wine_version=$("$wine_dir/$wine" --version)
ready() { [[ -e "$1/.ombrix-ready" && $(<"$1/.ombrix-ready") == "$wine_version" ]]; }

# Nearly all of a fresh prefix (some 700 MB, 1.3 GB where the 32-bit Wine is installed too) is copies of
# Wine's own DLLs and programs, which no test writes to: they become links to Wine's files, and a prefix
# holds some 20 MB of its own (the registry, win.ini, the few files Wine makes for it). Wine's update of the
# prefix when Wine changes is turned off (.update-timestamp), since it would write through those links.
link_wine_files() {
  local lib f name libs=()
  for lib in "$wine_dir"/../*-linux-gnu/wine/*-windows "$wine_dir"/*-windows "$wine_dir"/../../share/wine/nls; do
    [[ -d "$lib" ]] && libs+=("$(realpath -- "$lib")")
  done
  while IFS= read -r -d '' f; do
    name=${f##*/}
    for lib in "${libs[@]}"; do
      if [[ -f "$lib/$name" ]] && cmp -s -- "$f" "$lib/$name"; then
        ln -sfn -- "$lib/$name" "$f"
        break
      fi
    done
  done < <(find "$1/drive_c" -type f -print0)
}

# A prefix made anew goes with its server, which a run of another Wine, or one that broke off, left.
stop_server() {
  [[ -d "$1" ]] || return 0
  WINEPREFIX=$1 "$wine_dir/wineserver" -k 2>/dev/null || true
  WINEPREFIX=$1 "$wine_dir/wineserver" -w 2>/dev/null || true
}

# Makes the prefix $1 with wineboot, under its lock; the server writes the registry out when it ends, so
# it is waited for and the prefix is whole on disk.
make_prefix() (
  export WINEPREFIX=$1
  exec 9>"$1.lock"
  flock 9
  ready "$1" && exit 0
  stop_server "$1"
  rm -rf "$1"
  if ! "$wine_dir/$wine" wineboot --init >"$1.log" 2>&1 || ! "$wine_dir/wineserver" --wait; then
    echo "wine-run: making the Wine prefix $1 failed; see $1.log" >&2
    exit 1
  fi
  echo disable >"$1/.update-timestamp"
  link_wine_files "$1"
  echo "$wine_version" >"$1/.ombrix-ready"
)

# The prefixes of one directory are copies of a base prefix made there once (wineboot takes a while): each
# keeps its own settings, ports, server and desktop.
if ! ready "$prefix"; then
  mkdir -p "$(dirname "$prefix")"
  base=$(dirname "$prefix")/wine-prefix-base
  make_prefix "$base"
  (
    exec 9>"$prefix.lock"
    flock 9
    ready "$prefix" && exit 0
    stop_server "$prefix"
    rm -rf "$prefix" "$prefix.part"
    cp -a "$base" "$prefix.part"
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
