#!/usr/bin/env bash
# The scripts' shared library: clean-ups that all run, once, in the shell that registered them; waits that
# end; the board up or its failure told; the version the build has.
#   lib_test.sh LIB PROJECT-VERSION OMBRIX-BOARD
# shellcheck disable=SC2016  # the cases' bodies, in single quotes, expand in their own scripts
set -euo pipefail
[[ $# -eq 3 ]] || { echo "usage: $0 LIB PROJECT-VERSION OMBRIX-BOARD" >&2; exit 2; }
lib=$1 version=$2 board=$3
# shellcheck source=scripts/lib.sh
source "$lib"
work=$(mktemp -d /tmp/ombrix-lib-test-XXXXXX)
ombrix_remove_on_exit "$work"

failures=0
check() {  # what condition...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; failures=$((failures + 1)); fi
}
alive() { ! ombrix_gone "$1"; }
fails() { ! "$@"; }
gone() { ombrix_gone "$1"; }
pid_in() { cat "$work/$1"; }

# A script of its own for each case: the library's trap is what is under test.
script() {  # name body
  printf 'set -euo pipefail\nsource %q\nwork=%q\n%s\n' "$lib" "$work" "$2" >"$work/$1.sh"
}

# ---- every clean-up runs, the last registered first, though one of them fails ----
script order '
sleep 600 & echo $! >"$work/order.pid"; ombrix_own "$(cat "$work/order.pid")"
ombrix_on_exit "echo first"
ombrix_on_exit "false"
ombrix_on_exit "echo second; false"
ombrix_on_exit "echo third"
exit 5'
status=0
timeout 30 bash "$work/order.sh" >"$work/order.out" || status=$?
out=$(cat "$work/order.out")
check "the clean-ups run, last registered first, past a failing one" [ "$(tr '\n' ' ' <<<"$out")" == "third second first " ]
check "the script's own exit status is kept" [ "$status" -eq 5 ]
check "an owned process is ended at exit" gone "$(pid_in order.pid)"

# ---- a subshell's clean-ups are its own -----------------------------------------------------------------
script subshell '
sleep 600 & echo $! >"$work/parent.pid"; ombrix_own "$(cat "$work/parent.pid")"
ombrix_on_exit "echo parent"
( ombrix_on_exit "echo child"; sleep 600 & echo $! >"$work/child.pid"; ombrix_own "$(cat "$work/child.pid")" )
ombrix_gone "$(cat "$work/parent.pid")" && echo "parent process ended by the subshell"
echo end'
timeout 30 bash "$work/subshell.sh" >"$work/subshell.out" || true
out=$(cat "$work/subshell.out")
check "the subshell's clean-ups run there and the parent's only at its exit" \
  [ "$(tr '\n' ' ' <<<"$out")" == "child end parent " ]
check "the subshell's process is ended with the subshell" gone "$(pid_in child.pid)"
check "the parent's process is ended at the parent's exit" gone "$(pid_in parent.pid)"

# ---- a script ended by a signal runs its clean-ups ----------------------------------------------------
# (Not SIGINT: a script's background job starts with it ignored, and bash cannot trap it then.)
for signal in TERM HUP; do
  rm -f "$work/ready" "$work/signalled"
  script signalled '
sleep 600 & echo $! >"$work/signalled.pid"; ombrix_own "$(cat "$work/signalled.pid")"
ombrix_on_exit "touch \"$work/signalled\""
touch "$work/ready"
while :; do sleep 0.05; done'
  bash "$work/signalled.sh" &
  runner=$!
  ombrix_wait_for 10 test -e "$work/ready" || true
  kill -"$signal" "$runner"
  ombrix_wait_for 10 gone "$runner" || true
  check "SIG$signal: the script ends" gone "$runner"
  check "SIG$signal: its clean-ups ran" test -e "$work/signalled"
  check "SIG$signal: its process is ended" gone "$(pid_in signalled.pid)"
  ombrix_stop "$runner"
done

# ---- no wait without an end ---------------------------------------------------------------------------
start=$SECONDS
check "a condition never met: the wait fails" fails ombrix_wait_for 1 false
check "... within its deadline" [ $((SECONDS - start)) -le 3 ]
check "a condition met: the wait succeeds" ombrix_wait_for 1 true
bash -c 'trap "" TERM; touch "$0"; exec sleep 600' "$work/deaf" &
deaf=$!
ombrix_own "$deaf"
ombrix_wait_for 10 test -e "$work/deaf" || true
start=$SECONDS
ombrix_stop "$deaf"
check "a process deaf to SIGTERM is killed: the stop ends" gone "$deaf"
check "... within 10 s and a margin" [ $((SECONDS - start)) -le 15 ]

# ---- the board -----------------------------------------------------------------------------------------
start=$SECONDS
status=0
ombrix_start_board "$board" "$work/com1" "$work/board.log" --seed 3 2>"$work/up.err" || status=$?
check "the board: started" [ "$status" -eq 0 ]
check "the board: linked" test -L "$work/com1"
check "the board: its terminal named" [ "$OMBRIX_BOARD_DEVICE" == "$(readlink "$work/com1")" ]
check "the board: its terminal a terminal" test -c "$OMBRIX_BOARD_DEVICE"
check "the board: running" alive "$OMBRIX_BOARD_PID"
ombrix_stop "$OMBRIX_BOARD_PID"
check "the board: stopped" gone "$OMBRIX_BOARD_PID"
status=0
ombrix_start_board "$board" "$work/com2" "$work/bad.log" --no-such-option 2>"$work/bad.err" || status=$?
check "a board that ends at once: a failure" [ "$status" -ne 0 ]
check "... and no link" test ! -L "$work/com2"
check "... told with the board's own words" grep -q -- "--no-such-option" "$work/bad.err"
check "... without waiting out the deadline" [ $((SECONDS - start)) -le 5 ]

# ---- the version ---------------------------------------------------------------------------------------
check "the version is the build's ($version)" [ "$(ombrix_version)" == "$version" ]

[[ $failures -eq 0 ]] || { echo "$failures check(s) failed" >&2; exit 1; }
