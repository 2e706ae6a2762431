#!/usr/bin/env bash
# A receiver sends pointer and key input; a host with --inject posts it into an X server of the test's own,
# where the pointer must end where the receiver pointed. Usage: input_inject.sh <build>/bin
set -uo pipefail
bin=${1:?usage: input_inject.sh <bin directory>}
source_dir=${LUMI_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
if [ -z "${LUMI_INPUT_INNER:-}" ]; then
  LUMI_INPUT_INNER=1 exec "$source_dir/scripts/with-x" --size 1920x1080 -- bash "$0" "$bin"
fi
. "$(dirname "$0")/lib/common.bash"

"$peer" --role receiver --listen 0 --once --bye fin \
  --send-input "move,0.25,0.75;down,0.25,0.75;up,0.25,0.75;keyDown,0;keyUp,0" \
  >"$work/receiver.out" 2>"$work/receiver.err" &
receiver_pid=$!
pids+=("$receiver_pid")
port=$(listening_port "$work/receiver.out" 10) || fail "the receiver never listened"

"$peer" --role host --connect "127.0.0.1:$port" --inject >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
pids+=("$host_pid")
wait_for_exit "$host_pid" 30 || fail "the host did not end"
[ "$status" -eq 0 ] || fail "host exit status $status"
wait_for_exit "$receiver_pid" 30 || fail "the receiver did not end"

grep -qx "injected move x=480 y=810" "$work/host.out" || fail "no injected move line"
grep -qx "injected down x=480 y=810" "$work/host.out" || fail "no injected down line"
grep -qx "injected up x=480 y=810" "$work/host.out" || fail "no injected up line"
grep -qx "injected key code=0 down=1" "$work/host.out" || fail "no key down line"
grep -qx "injected key code=0 down=0" "$work/host.out" || fail "no key up line"
location=$(xdotool getmouselocation)
[[ "$location" =~ x:(479|480|481)\ y:(809|810|811)\  ]] || fail "the pointer is at '$location'"
echo "ok: $location"
