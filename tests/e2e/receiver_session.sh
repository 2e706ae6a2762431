#!/usr/bin/env bash
# The receiver session of lumitravex-peer (--role receiver --session) serves a host lumitravex-peer over
# loopback: it pairs with the code, decodes a live H.264 stream, and sends statistics with a positive decoded
# frame rate and a probe batch every second; a refused pairing reaches the host as pairingResult false.
# Usage: receiver_session.sh <build>/bin
set -uo pipefail
bin=${1:?usage: receiver_session.sh <bin directory>}
. "$(dirname "$0")/lib/common.bash"

serve() {
  local name=$1 answer=$2
  shift 2
  "$peer" --role receiver --session --listen 0 --once --pairing "$answer" >"$work/receiver-$name.out" \
    2>"$work/receiver-$name.err" &
  local receiver=$!
  pids+=("$receiver")
  local port
  port=$(listening_port "$work/receiver-$name.out" 10) || fail "$name: the receiver never listened"
  "$peer" --role host --connect "127.0.0.1:$port" "$@" >"$work/host-$name.out" 2>"$work/host-$name.err" &
  local host=$!
  pids+=("$host")
  wait_for_exit "$host" 120 || fail "$name: the host did not end"
  host_status=$status
  wait_for_exit "$receiver" 30 || fail "$name: the receiver did not end"
  [ "$status" -eq 0 ] || fail "$name: receiver exit status $status"
}

serve stream accept --frames 90 --codec h264 --size 320x240 --fps 30 --probe --bye "Fin du flux"
[ "$host_status" -eq 0 ] || fail "stream: host exit status $host_status"
code=$(sed -n 's/^session phase=pairing code=//p' "$work/receiver-stream.out")
grep -q "^pairing required code=$code\$" "$work/host-stream.out" || fail "stream: the codes differ"
grep -q '^pairing result accepted=true$' "$work/host-stream.out" || fail "stream: no acceptance"
grep -q '^session phase=streaming$' "$work/receiver-stream.out" || fail "stream: never streaming"
grep -Eq '^message receiverStats .*"decodedFPS":[1-9]' "$work/host-stream.out" ||
  fail "stream: no receiverStats with decoded frames"
# A delta frame that raced ahead of the re-announced stream may be dropped (and a keyframe asked for).
grep -Eq '^stats decodedFPS=[1-9][0-9.]* droppedFrames=[01] decodeMs=' "$work/receiver-stream.out" ||
  fail "stream: no stats line"
[ "$(grep -c '^probe ingested' "$work/host-stream.out")" -ge 2 ] || fail "stream: fewer than two probe batches"
grep -q '^session phase=ended reason=Fin du flux$' "$work/receiver-stream.out" || fail "stream: no end with the bye"
grep -q '^message requestKeyframe' "$work/host-stream.out" && fail "stream: the receiver had to ask for a keyframe"

serve refused refuse --frames 10 --codec h264 --size 320x240
grep -q '^pairing result accepted=false$' "$work/host-refused.out" || fail "refused: the host never read the refusal"
grep -q '^session phase=ended reason=none$' "$work/receiver-refused.out" || fail "refused: no end"
echo "receiver_session: ok"
