#!/usr/bin/env bash
# Two lumitravex-peer processes over loopback: a receiver and a host authenticate with the same pairing
# code, exchange every message type and close with a farewell; two hosts refuse each other; a host with
# nobody to talk to gives up at its handshake timeout. Usage: secure_link.sh <build>/bin
set -uo pipefail
bin=${1:?usage: secure_link.sh <bin directory>}
. "$(dirname "$0")/lib/common.bash"
# Starts a listening peer in the background; prints its pid and port ("pid port").
start_listener() {
  local name=$1; shift
  "$peer" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  local pid=$!
  pids+=("$pid")
  listener_pid=$pid
  listener_port=$(listening_port "$work/$name.out" 10) || fail "$name never listened"
}
own_id() { sed -n 's/.*this peer is \([0-9A-F-]*\) .*/\1/p' "$work/$1.err" | head -n 1; }
field() { sed -n "s/^authenticated .*$2=\([^ ]*\).*/\1/p" "$work/$1.out"; }

# --- a receiver and a host exchange every message
start_listener receiver --role receiver --listen 0 --once --send-all --name "Tablette de test"
receiver_pid=$listener_pid
"$peer" --role host --connect "127.0.0.1:$listener_port" --send-all --bye "Au revoir" --name Bureau \
  >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
pids+=("$host_pid")
wait_for_exit "$host_pid" 30 || fail "the host did not end"
[ "$status" -eq 0 ] || fail "host exit status $status"
wait_for_exit "$receiver_pid" 30 || fail "the receiver did not end"
[ "$status" -eq 0 ] || fail "receiver exit status $status"

[ "$(field host peer)" = "$(own_id receiver)" ] || fail "the host did not see the receiver's device ID"
[ "$(field receiver peer)" = "$(own_id host)" ] || fail "the receiver did not see the host's device ID"
[ -n "$(field host code)" ] && [ "$(field host code)" = "$(field receiver code)" ] || fail "pairing codes differ"
[[ "$(field host code)" =~ ^[0-9]{6}$ ]] || fail "the code is not six digits"
[ "$(field host role)" = receiver ] && [ "$(field receiver role)" = host ] || fail "roles"
[ "$(field host link)" = loopback ] || fail "link type"
grep -q '^authenticated .* name=Tablette de test role=' "$work/host.out" || fail "peer name"
for type in pairingResult receiverInfo requestKeyframe receiverStats input probe pong; do
  grep -q "^message $type " "$work/host.out" || fail "the host never got $type"
done
for type in streamStart videoFrame cursor ping bye; do
  grep -q "^message $type " "$work/receiver.out" || fail "the receiver never got $type"
done
grep -qx 'message bye {"reason":"Au revoir"}' "$work/receiver.out" || fail "farewell text"
grep -qx 'message pairingResult {"accepted":true}' "$work/host.out" || fail "trusted answer"
# The pong is the ping's payload, byte for byte.
[ "$(sed -n 's/^message ping //p' "$work/receiver.out")" = "$(sed -n 's/^message pong //p' "$work/host.out")" ] ||
  fail "pong differs from ping"
[ "$(tail -n 1 "$work/host.out")" = "closed error=none" ] || fail "host did not end with closed error=none"
[ "$(tail -n 1 "$work/receiver.out")" = "closed error=none" ] || fail "receiver did not end with closed error=none"
if grep -q 'protocol error' "$work/host.err" "$work/receiver.err"; then fail "unexpected protocol error"; fi

# --- two hosts refuse each other
start_listener host-a --role host --listen 0 --once
host_a=$listener_pid
"$peer" --role host --connect "127.0.0.1:$listener_port" >"$work/host-b.out" 2>"$work/host-b.err" &
host_b=$!
pids+=("$host_b")
wait_for_exit "$host_b" 30 || fail "host b did not end"
[ "$status" -eq 1 ] || fail "host b exit status $status"
wait_for_exit "$host_a" 30 || fail "host a did not end"
[ "$status" -eq 1 ] || fail "host a exit status $status"
for side in host-a host-b; do
  grep -qF 'protocol error: invalid("peer has the same role")' "$work/$side.err" || fail "$side: no same-role log line"
  if grep -q '^authenticated' "$work/$side.out"; then fail "$side authenticated"; fi
  [ "$(tail -n 1 "$work/$side.out")" = "closed error=none cause=sameRole" ] || fail "$side: last line"
done

# --- nobody listening: waiting, then giving up with the connection's own error
start_listener gone --role receiver --listen 0 --once
kill "$listener_pid"; wait "$listener_pid" 2>/dev/null
"$peer" --role host --connect "127.0.0.1:$listener_port" --timeout 1.5 >"$work/lonely.out" 2>"$work/lonely.err" &
lonely=$!
pids+=("$lonely")
wait_for_exit "$lonely" 20 || fail "the lonely host did not give up"
[ "$status" -eq 1 ] || fail "lonely host exit status $status"
grep -q 'connection waiting: Connection refused' "$work/lonely.err" || fail "no waiting log line"
grep -q 'gave up connecting: Connection refused' "$work/lonely.err" || fail "no giving-up log line"
[ "$(cat "$work/lonely.out")" = "closed error=ECONNREFUSED (Connection refused) cause=connectionLost" ] || fail "lonely host output"

echo "secure_link: ok"
