#!/usr/bin/env bash
# lumitravex-display against X servers of its own. Xorg with the dummy driver: a 1280x800@60 virtual display
# shows up right of the main display in `xrandr --listmonitors` while held and is gone after exit (also
# after SIGTERM); a SIGKILLed holder's leftover is removed by the next start. Xvfb: "unsupported", exit 3.
# Usage: display_tool.sh <build>/bin
set -uo pipefail
bin=${1:?usage: display_tool.sh <bin directory>}
src=${LUMI_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
tool="$bin/lumitravex-display"

if [ "${2:-}" = inner-xvfb ] || [ "${2:-}" = inner-dummy ]; then
  . "$(dirname "$0")/lib/common.bash"
  monitors() { xrandr --listmonitors | sed -n 's/^Monitors: //p'; }
  if [ "$2" = inner-xvfb ]; then
    out=$("$tool" virtual 1280x800@60 --hold 1)
    rc=$?
    [ "$rc" -eq 3 ] || fail "Xvfb: exit status $rc, expected 3"
    [ "$out" = unsupported ] || fail "Xvfb: printed '$out'"
    "$tool" list | grep -q '^display id=[1-9][0-9]* bounds=1920x1080+0+0 main=yes mode=1920x1080@1920x1080$' \
      || fail "Xvfb: list does not show the main display"
    exit 0
  fi

  [ "$(monitors)" = 1 ] || fail "the dummy server does not start with one monitor"
  "$tool" virtual 1280x800@60 --hold 5 >"$work/held.out" 2>"$work/held.err" &
  holder=$!
  pids+=("$holder")
  wait_for_text "$work/held.out" 20 "virtual id=" || fail "no virtual line"
  grep -q '^virtual id=[1-9][0-9]* bounds=1280x800+1920+0 ' "$work/held.out" || fail "wrong bounds"
  [ "$(monitors)" = 2 ] || fail "the virtual display is not listed"
  xrandr --listmonitors | grep -q ' 1280/[0-9]*x800/[0-9]*+1920+0 ' || fail "listmonitors does not show it beside the main one"
  wait_for_exit "$holder" 20 || fail "the holder did not end"
  [ "$status" -eq 0 ] || fail "holder exit status $status"
  [ "$(monitors)" = 1 ] || fail "the virtual display is still there after exit"

  # SIGTERM releases it too.
  "$tool" virtual 1024x768@60 >"$work/term.out" 2>"$work/term.err" &
  holder=$!
  pids+=("$holder")
  wait_for_text "$work/term.out" 20 "virtual id=" || fail "no virtual line (SIGTERM case)"
  kill -TERM "$holder"
  wait_for_exit "$holder" 20 || fail "the holder did not end on SIGTERM"
  [ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
  [ "$(monitors)" = 1 ] || fail "the virtual display is still there after SIGTERM"

  # A SIGKILLed holder leaves its display behind; the next start removes it.
  "$tool" virtual 1280x800@60 --hold 60 >"$work/killed.out" 2>"$work/killed.err" &
  holder=$!
  pids+=("$holder")
  wait_for_text "$work/killed.out" 20 "virtual id=" || fail "no virtual line (SIGKILL case)"
  kill -KILL "$holder"
  wait "$holder" 2>/dev/null
  [ "$(monitors)" = 2 ] || fail "the killed holder's display should still be there"
  "$tool" virtual 800x600@60 --hold 0 >"$work/next.out" 2>"$work/next.err" || fail "the next start failed"
  [ "$(monitors)" = 1 ] || fail "the leftover display was not removed"
  xrandr | grep -q LUMITRAVEX && fail "a leftover mode is still on the server"
  exit 0
fi

"$src/scripts/with-x" -- bash "$0" "$bin" inner-xvfb || exit 1
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: Xorg with the dummy driver needs root" >&2
  exit 0
fi
"$src/scripts/with-x" --xorg-dummy --size 1920x1080 -- bash "$0" "$bin" inner-dummy || exit 1
echo "display_tool: ok"
