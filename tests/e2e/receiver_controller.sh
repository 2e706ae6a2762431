#!/usr/bin/env bash
# The receiver controller of lumitravex-peer (--role receiver --controller) serves host lumitravex-peers over
# loopback: a new host pairs with the code both sides print, streams, and its bye ends the presentation with
# its reason; while another host streams, a second one is refused with the receiver's text and the first
# keeps streaming; SIGTERM ends the receiver with status 0 and the served host reads the stop text.
# Usage: receiver_controller.sh <build>/bin
set -uo pipefail
bin=${1:?usage: receiver_controller.sh <bin directory>}
. "$(dirname "$0")/lib/common.bash"
# Never the machine's buses or display.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
unset DISPLAY

mkdir -p "$work/receiver"
"$peer" --role receiver --controller --listen 0 --name "Récepteur" --dir "$work/receiver" >"$work/receiver.out" \
  2>"$work/receiver.err" &
receiver=$!
pids+=("$receiver")
port=$(listening_port "$work/receiver.out" 10) || fail "the receiver never listened"

host() {
  local name=$1
  shift
  "$peer" --role host --connect "127.0.0.1:$port" --name "$name" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=("$!")
  last=$!
}

# The host tool starts its stream at once, so a host streams only once it is trusted: it pairs first.
mkdir -p "$work/host-a" "$work/host-b"
host first --dir "$work/host-a" --bye "Fin de l’hôte"
wait_for_exit "$last" 30 || fail "first: the host did not end"
wait_for_text "$work/receiver.out" 10 "ended reason=Fin de l’hôte" || fail "first: no end with the host's bye"
code=$(sed -n 's/^phase pairing host=first code=//p' "$work/receiver.out")
[ -n "$code" ] || fail "first: no pairing phase"
grep -q "^pairing required code=$code\$" "$work/first.out" || fail "first: the codes differ"
grep -qx "phase connecting host=first" "$work/receiver.out" || fail "first: never connecting"

host stream --dir "$work/host-a" --frames 120 --codec h264 --size 320x240 --fps 30 --bye "Fin du flux"
wait_for_exit "$last" 60 || fail "stream: the host did not end"
wait_for_text "$work/receiver.out" 10 "ended reason=Fin du flux" || fail "stream: no end with the host's bye"
[ "$(grep -c '^phase pairing' "$work/receiver.out")" -eq 1 ] || fail "stream: a trusted host was asked again"
for line in "phase streaming host=stream" "presentation on" "presentation off" "phase ready"; do
  grep -qx "$line" "$work/receiver.out" || fail "stream: no line '$line'"
done
grep -Eq '^stats fps=[0-9.]+ mbps=[0-9.]+ decodeMs=[0-9.]+ resolution=320×240 codec=H.264 frames=[1-9]' \
  "$work/receiver.out" || fail "stream: no stats line with frames"

host served --dir "$work/host-a" --frames 900 --codec h264 --size 320x240 --fps 30
served=$last
wait_for_text "$work/receiver.out" 10 "phase streaming host=served" || fail "served: never streaming"
host second --dir "$work/host-b" --frames 30 --codec h264 --size 320x240
wait_for_exit "$last" 30 || fail "second: the refused host did not end"
grep -q 'Récepteur est déjà utilisé par served\.' "$work/second.out" || fail "second: no refusal text"
kill -0 "$served" 2>/dev/null || fail "the first host's stream ended with the refusal"
sleep 1.5
grep -q '^phase ready' <(sed -n '/phase streaming host=served/,$p' "$work/receiver.out") &&
  fail "the served host was disturbed"

kill -TERM "$receiver"
wait_for_exit "$receiver" 15 || fail "the receiver did not end on SIGTERM"
[ "$status" -eq 0 ] || fail "receiver exit status $status"
wait_for_exit "$served" 15 || fail "the served host did not end with the receiver"
grep -q 'Arrêté sur l’écran récepteur' "$work/served.out" || fail "the served host never read the stop text"

# A receiver whose user refuses the pairing: the host reads the refusal, the receiver says once that the
# session ended.
mkdir -p "$work/refusing" "$work/host-c"
"$peer" --role receiver --controller --listen 0 --pairing refuse --dir "$work/refusing" >"$work/refusing.out" \
  2>"$work/refusing.err" &
refusing=$!
pids+=("$refusing")
port=$(listening_port "$work/refusing.out" 10) || fail "the refusing receiver never listened"
host refused --dir "$work/host-c"
wait_for_exit "$last" 30 || fail "refused: the host did not end"
grep -q '^pairing result accepted=false' "$work/refused.out" || fail "refused: the host did not read the refusal"
sleep 1
[ "$(grep -c '^ended ' "$work/refusing.out")" -eq 1 ] || fail "refused: the end was not printed once"
echo "receiver_controller: ok"
