#!/usr/bin/env bash
# scripts/try-pair stopped by Ctrl-C at three moments: as its X servers start, once the receiver program
# listens, and while the receiver shows the host's stream. Each time SIGINT goes to try-pair's whole
# process group, as a terminal sends it. try-pair must end promptly with status 130 and one line on
# standard error saying it was interrupted (no failure, no program log), leaving no process (programs,
# X servers, buses), no X server lock and nothing in its temporary folder. Needs root, as try-pair does.
# Usage: app_interrupt.sh <build>/bin
set -uo pipefail
bin=${1:?usage: app_interrupt.sh <bin directory>}
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$(dirname "$0")/lib/common.bash"

# ours DIR: the processes whose temporary folder is under DIR (try-pair passes its own down to all).
ours() {
  grep -lsz "^TMPDIR=$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | tr '\n' ' '
}

# interrupt MOMENT TEXT: runs try-pair in a session of its own, waits for TEXT on its output, sends
# SIGINT to its process group and checks how it ended.
interrupt() {
  local moment=$1 text=$2 run="$work/$1" pid sent took left lock
  mkdir -p "$run/tmp" "$run/pictures"
  touch "$run/start"
  # A background command starts with SIGINT ignored; a terminal's foreground job does not.
  TMPDIR=$run/tmp setsid env --default-signal=INT "$root/scripts/try-pair" --bin "$bin" \
    --pictures "$run/pictures" >"$run/out" 2>"$run/err" </dev/null &
  pid=$!
  pids+=("$pid")
  wait_for_text "$run/out" 120 "$text" || fail "$moment: try-pair never printed '$text'"
  sent=$EPOCHREALTIME
  kill -INT -- "-$pid"
  wait_for_exit "$pid" 15 || fail "$moment: try-pair still runs 15 s after Ctrl-C"
  took=$(awk -v a="$sent" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
  [ "$status" -eq 130 ] || fail "$moment: status $status after Ctrl-C"
  [ "$(wc -l <"$run/err")" -eq 1 ] && grep -q '^try-pair: interrupted' "$run/err" ||
    fail "$moment: standard error is not one line saying it was interrupted: $(head -c 2000 "$run/err")"
  for _ in $(seq 10); do
    left=$(ours "$run/tmp")
    [ -z "$left" ] && break
    sleep 0.1
  done
  [ -z "$left" ] || fail "$moment: left running: $(for p in $left; do tr '\0' ' ' </proc/$p/cmdline; echo; done)"
  [ -z "$(ls -A "$run/tmp")" ] || fail "$moment: left in its temporary folder: $(ls -A "$run/tmp")"
  # An X server stopped by KILL leaves its lock file (and socket) behind.
  for lock in $(find /tmp -maxdepth 1 -name '.X*-lock' -newer "$run/start" 2>/dev/null); do
    kill -0 "$(tr -dc 0-9 <"$lock")" 2>/dev/null || fail "$moment: an X server left $lock behind"
  done
  echo "$moment: ended $took s after Ctrl-C with status 130"
}

interrupt starting "try-pair: two lumitravex programs"
interrupt receiver-up "1. the receiver's switch is on"
interrupt streaming "4. the receiver shows"
echo "app_interrupt: ok"
