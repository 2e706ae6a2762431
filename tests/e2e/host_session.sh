#!/usr/bin/env bash
# The peer tool's host role through the real host session: a new host pairs with a receiver (the same code
# on both sides), streams the test pattern, prints its statistics each second, and ends cleanly on SIGINT.
# Usage: host_session.sh <build>/bin
set -uo pipefail
bin=${1:?usage: host_session.sh <bin directory>}
. "$(dirname "$0")/lib/common.bash"

"$peer" --role receiver --listen 0 --once --pairing accept --send-all --video \
  >"$work/receiver.out" 2>"$work/receiver.err" &
receiver=$!
pids+=("$receiver")
port=$(listening_port "$work/receiver.out" 10) || fail "the receiver never listened"

"$peer" --role host --connect "127.0.0.1:$port" --session --name Bureau >"$work/host.out" 2>"$work/host.err" &
host=$!
pids+=("$host")
wait_for_text "$work/host.out" 60 "stats fps=" || fail "no statistics line"
kill -INT "$host"
wait_for_exit "$host" 30 || fail "the host did not end"
[ "$status" -eq 0 ] || fail "host exit status $status"
wait_for_exit "$receiver" 30 || fail "the receiver did not end"

code=$(sed -n 's/^pairing required code=//p' "$work/receiver.out")
[ -n "$code" ] || fail "the receiver showed no code"
grep -qx "session state=awaitingApproval code=$code" "$work/host.out" || fail "the host showed another code"
grep -qx "session state=starting" "$work/host.out" || fail "no starting state"
grep -qx "session state=streaming" "$work/host.out" || fail "no streaming state"
grep -Eq '^stats fps=[0-9.]+ rttMs=[0-9.]+ bitrateMbps=[0-9.]+$' "$work/host.out" || fail "malformed stats line"
[ "$(tail -n 1 "$work/host.out")" = "session state=ended reason=none error=no" ] || fail "wrong last line"
grep -q '^message bye {"reason":"Session terminée"}' "$work/receiver.out" || fail "the receiver got no bye"
echo "host_session: ok"
