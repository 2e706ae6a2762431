#!/usr/bin/env bash
# The host controller of lumitravex-peer (--role host --controller) against the receiver controller over
# loopback: it pairs with the code both sides print, streams, and when the receiver is killed and started
# again on the same port (same folder) it reconnects by itself within its back-off, without a new code;
# SIGTERM ends every session and the tool with status 0. Usage: host_controller.sh <build>/bin
set -uo pipefail
bin=${1:?usage: host_controller.sh <bin directory>}
. "$(dirname "$0")/lib/common.bash"
# Never the machine's buses or display.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
unset DISPLAY

mkdir -p "$work/receiver" "$work/host"
receiver() {
  "$peer" --role receiver --controller --listen "$1" --name "Récepteur" --dir "$work/receiver" \
    >>"$work/receiver.out" 2>>"$work/receiver.err" &
  pids+=("$!")
  receiver_pid=$!
}
receiver 0
port=$(listening_port "$work/receiver.out" 10) || fail "the receiver never listened"

"$peer" --role host --controller --connect "127.0.0.1:$port" --name Bureau --dir "$work/host" \
  >"$work/host.out" 2>"$work/host.err" &
host=$!
pids+=("$host")
id="manual:127.0.0.1:$port"
wait_for_text "$work/host.out" 30 "receiver id=$id state=streaming" || fail "the host never streamed"
wait_for_text "$work/host.out" 10 "stats id=$id fps=" || fail "no statistics line"
code=$(sed -n 's/^phase pairing host=Bureau code=//p' "$work/receiver.out")
[ -n "$code" ] || fail "the receiver showed no code"
grep -qx "receiver id=$id state=awaitingApproval code=$code" "$work/host.out" || fail "the host showed another code"
grep -Eq "^stats id=$id fps=[0-9.]+ rttMs=[0-9.]+ bitrateMbps=[0-9.]+\$" "$work/host.out" || fail "malformed stats"
grep -Eq '^budget wifiStreams=[0-9]+ totalMbps=[0-9.]+$' "$work/host.out" || fail "no budget line"

# The receiver goes away without a word and comes back on the same port.
kill -KILL "$receiver_pid"
wait "$receiver_pid" 2>/dev/null
wait_for_text "$work/host.out" 20 "receiver id=$id state=ended" || fail "the host never saw the loss"
receiver "$port"
streams_before=$(grep -c "^receiver id=$id state=streaming\$" "$work/host.out")
for _ in $(seq 200); do
  [ "$(grep -c "^receiver id=$id state=streaming\$" "$work/host.out")" -gt "$streams_before" ] && break
  sleep 0.1
done
[ "$(grep -c "^receiver id=$id state=streaming\$" "$work/host.out")" -gt "$streams_before" ] ||
  fail "the host did not reconnect within 20 s"
[ "$(grep -c "state=awaitingApproval" "$work/host.out")" -eq 1 ] || fail "the host asked for a new code"
[ "$(grep -c '^phase pairing' "$work/receiver.out")" -eq 1 ] || fail "the receiver asked for a new code"

kill -TERM "$host"
wait_for_exit "$host" 30 || fail "the host did not end"
[ "$status" -eq 0 ] || fail "host exit status $status"
wait_for_text "$work/receiver.out" 10 "ended reason=Session terminée" || fail "the receiver got no bye"
echo "host_controller: ok (code $code)"
