#!/usr/bin/env bash
# The other command-line tools used as a new user would: mistakes are refused at once with a reason (exit
# 2, or 1 where the tool's own statuses say so), --help answers with the usage on standard output, and
# nothing hangs or aborts. Usage: tool_usage.sh <build>/bin
set -uo pipefail
bin=${1:?usage: tool_usage.sh <bin directory>}
. "$(dirname "$0")/lib/common.bash"

# expect STATUS TEXT command...: the command ends within 20 s with STATUS and TEXT on standard error.
expect() {
  local want=$1 text=$2
  shift 2
  timeout 20 "$@" >"$work/tool.out" 2>"$work/tool.err"
  local status=$?
  [ "$status" -eq "$want" ] || fail "$*: exit status $status, expected $want"
  grep -qF -- "$text" "$work/tool.err" || fail "$*: no '$text' on standard error"
}
# helps command...: --help prints the usage on standard output and exits 0.
helps() {
  timeout 20 "$@" --help >"$work/tool.out" 2>"$work/tool.err" || fail "$* --help: exit status $?"
  grep -q '^usage: ' "$work/tool.out" || fail "$* --help: no usage on standard output"
}

report="$bin/lumitravex-report"
expect 2 "a line is longer than" "$report" --in /dev/zero
expect 2 "--duration wants a number of seconds from 0 to" "$report" --in /dev/null --duration 1e308
expect 2 "--duration wants" "$report" --in /dev/null --duration -1

display="$bin/lumitravex-display"
helps "$display"
expect 2 "unknown command" "$display" lits
expect 2 "virtual needs a size" "$display" virtual
expect 2 "the refresh rate is from 1 to 240 Hz" "$display" virtual 1920x1080@1000
expect 2 "each side is from 1 to" "$display" virtual 100000x1080@60
expect 2 "--hold needs a number" "$display" virtual 1920x1080@60 --hold
# Without an X server both commands say so the same way.
expect 1 "no X server" env -u DISPLAY "$display" list
expect 1 "no X server" env -u DISPLAY "$display" virtual 1280x720@60

printf '\0\0\0\1' >"$work/frames.h264"
expect 1 "needs an X server" env -u DISPLAY QT_QPA_PLATFORM= "$bin/lumitravex-render-snapshot" \
  --frames "$work/frames.h264" --size 640x360 --out "$work/out.png"

helps "$bin/lumitravex-mover"
expect 2 "unknown argument --acept" "$bin/lumitravex-mover" --acept

hostile="$bin/lumitravex-hostile"
helps "$hostile"
expect 2 "the port is from 1 to 65535" "$hostile" churn 70000 5
expect 2 "the count is from 1 to" "$hostile" churn 9 abc
expect 2 "the time is from 0 to 3600 seconds" "$hostile" silent 9 1 forever
expect 2 "announce takes 4 values" "$hostile" announce 9 1 100

helps "$bin/lumi_fake_usbmuxd"
expect 2 "unknown argument --sokcet" "$bin/lumi_fake_usbmuxd" --sokcet x
expect 2 "--tunnel-port is required" "$bin/lumi_fake_usbmuxd" --socket "$work/mux"

if [ -x "$bin/session_bench" ]; then
  helps "$bin/session_bench"
  for bad in abc -5 0 1e9; do expect 2 "the duration is from 1 to 3600 seconds" "$bin/session_bench" "$bad"; done
fi

echo "tool_usage: ok"
