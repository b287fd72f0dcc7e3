# shellcheck shell=bash
# Sourced by the scripts (bash): what several of them need, written once.
#   ombrix_on_exit COMMAND       COMMAND (a string, eval'd) run when the script exits, the last registered
#                                first; every one runs, whatever the others do
#   ombrix_own PID...            processes ended (and waited for) when the script exits
#   ombrix_stop PID...           those processes ended (SIGTERM; SIGKILL after 10 s) and waited for now
#   ombrix_gone PID              whether the process has ended
#   ombrix_remove_on_exit PATH...  files or directories removed when the script exits
#   ombrix_wait_for SECONDS COMMAND...   COMMAND run until it succeeds (status 0) or SECONDS have passed
#                                        (status 1)
#   ombrix_start_xvfb [private]  a private Xvfb, ended on exit; without `private` only when there is no
#                                usable display. Sets DISPLAY.
#   ombrix_start_board BOARD LINK LOG [ARGS...]   BOARD (an ombrix-board) on a pty linked as LINK, its
#                                output in LOG, ended on exit; waits (10 s at most) for the link. Sets
#                                OMBRIX_BOARD_PID and OMBRIX_BOARD_DEVICE (the pty).
#   ombrix_wine_stop PREFIX      the Wine server of PREFIX (and its programs) ended
#   ombrix_click_du X Y W H      a click on the centre of a control given in dialog units, in the main
#                                dialog (585 x 364 units) whose geometry is in X, Y, WIDTH, HEIGHT (as
#                                `eval "$(xdotool getwindowgeometry --shell WIN)"` sets them)
#   ombrix_version               the project's version, as CMakeLists.txt names it
#   ombrix_spread FORMAT         min / median / max of the numbers on standard input
# A subshell that registers clean-ups gets a list of its own; the caller's stay with the caller.

ombrix_lib_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

ombrix_cleanups=()
ombrix_cleanups_owner=
ombrix_owned=()

ombrix_run_cleanups() {
  local i
  for ((i = ${#ombrix_cleanups[@]} - 1; i >= 0; i--)); do
    eval "${ombrix_cleanups[i]}" || true
  done
  ombrix_cleanups=()
}

ombrix_on_exit() {
  if [[ $ombrix_cleanups_owner != "$BASHPID" ]]; then
    ombrix_cleanups=()
    ombrix_owned=()
    ombrix_cleanups_owner=$BASHPID
    # Bash runs it also when a signal (Ctrl+C, kill) ends the script.
    trap ombrix_run_cleanups EXIT
  fi
  ombrix_cleanups+=("$1")
}

ombrix_owns() {
  local q
  for q in "${ombrix_owned[@]}"; do [[ $q != "$1" ]] || return 0; done
  return 1
}

# Asked again until it has ended: a child that bash has forked but not yet started its command in loses
# the signal. One that does not end in 10 s is killed.
ombrix_ended() { kill "$1" 2>/dev/null || return 0; ombrix_gone "$1"; }

# A child that has ended stays (a zombie) until it is waited for.
ombrix_gone() {
  local stat
  read -r stat 2>/dev/null <"/proc/$1/stat" || return 0
  [[ ${stat##*) } == Z* ]]
}

ombrix_stop() {
  local p q rest
  for p in "$@"; do
    ombrix_wait_for 10 ombrix_ended "$p" || kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
    rest=()
    for q in "${ombrix_owned[@]}"; do [[ $q == "$p" ]] || rest+=("$q"); done
    ombrix_owned=("${rest[@]}")
  done
}

# A process stopped before the exit is not killed again then: its number may be another's by that time.
ombrix_own() {
  local p
  for p in "$@"; do
    ombrix_on_exit "! ombrix_owns $p || ombrix_stop $p"
    ombrix_owned+=("$p")
  done
}

ombrix_remove_on_exit() {
  local path
  for path in "$@"; do ombrix_on_exit "rm -rf $(printf %q "$path")"; done
}

ombrix_wait_for() {
  local seconds=$1
  shift
  local end=$((${EPOCHREALTIME/[.,]/} + seconds * 1000000))
  until "$@"; do
    ((${EPOCHREALTIME/[.,]/} < end)) || return 1
    sleep 0.05
  done
}

# shellcheck disable=SC2120  # the argument is optional
ombrix_start_xvfb() {
  if [[ "${1:-}" != private && -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  local fdfile
  fdfile=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fdfile" >/dev/null 2>&1 &
  OMBRIX_XVFB_PID=$!
  ombrix_own "$OMBRIX_XVFB_PID"
  if ! ombrix_wait_for 10 test -s "$fdfile"; then
    rm -f "$fdfile"
    echo "Xvfb did not start" >&2
    return 1
  fi
  local number
  number=$(head -n1 "$fdfile")
  rm -f "$fdfile"
  export DISPLAY=":$number"
  export NO_AT_BRIDGE=1
}

# A board that ends before making its link is not waited for any longer.
ombrix_board_up() { [[ -L $1 ]] || ! kill -0 "$OMBRIX_BOARD_PID" 2>/dev/null; }

ombrix_start_board() {
  local board=$1 link=$2 log=$3
  shift 3
  rm -f "$link"
  "$board" --link "$link" "$@" >"$log" 2>&1 &
  OMBRIX_BOARD_PID=$!
  ombrix_own "$OMBRIX_BOARD_PID"
  ombrix_wait_for 10 ombrix_board_up "$link" || true
  if [[ ! -L $link ]]; then
    echo "the board made no link $link: $(cat "$log")" >&2
    return 1
  fi
  # shellcheck disable=SC2034  # the caller's
  OMBRIX_BOARD_DEVICE=$(readlink "$link")
}

ombrix_wine_stop() {
  local wineserver=${OMBRIX_WINE_DIR:-/usr/lib/wine}/wineserver
  WINEPREFIX=$1 "$wineserver" -k 2>/dev/null || true
  WINEPREFIX=$1 "$wineserver" -w 2>/dev/null || true
}

ombrix_click_du() {
  xdotool mousemove --sync $((X + (2 * $1 + $3) * WIDTH / 1170)) $((Y + (2 * $2 + $4) * HEIGHT / 728)) click 1
}

ombrix_version() {
  sed -n 's/^project(Ombrix VERSION \([0-9.]*\).*/\1/p' "$ombrix_lib_root/CMakeLists.txt"
}

ombrix_spread() {
  sort -g | awk -v f="$1" '{ v[NR] = $1 }
    END {
      if (NR == 0) { print "-"; exit }
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf f " / " f " / " f "\n", v[1], m, v[NR]
    }'
}
