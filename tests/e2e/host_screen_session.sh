#!/usr/bin/env bash
# The host session on an X server of the test's own (Xorg with the dummy driver, so there is a spare output
# for a virtual display): `--session --source screen` streams the leased display, sends cursor messages,
# and the receiver's click lands at the centre of that display. Usage: host_screen_session.sh <build>/bin
set -uo pipefail
bin=${1:?usage: host_screen_session.sh <bin directory>}
source_dir=${LUMI_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
if [ -z "${LUMI_SCREEN_SESSION_INNER:-}" ]; then
  LUMI_SCREEN_SESSION_INNER=1 exec "$source_dir/scripts/with-x" --xorg-dummy --size 1920x1080 -- bash "$0" "$bin"
fi
. "$(dirname "$0")/lib/common.bash"

xdotool mousemove 10 10
"$peer" --role receiver --listen 0 --once --pairing accept --send-all --video \
  --send-input "move,0.5,0.5;down,0.5,0.5;up,0.5,0.5" --input-after-stream \
  >"$work/receiver.out" 2>"$work/receiver.err" &
receiver=$!
pids+=("$receiver")
port=$(listening_port "$work/receiver.out" 10) || fail "the receiver never listened"

"$peer" --role host --connect "127.0.0.1:$port" --session --source screen --name Bureau \
  >"$work/host.out" 2>"$work/host.err" &
host=$!
pids+=("$host")
wait_for_text "$work/host.out" 60 "stats fps=" || fail "no statistics line"
grep -qx "screen display=virtual" "$work/host.out" || fail "no virtual display on Xorg-dummy"

# The leased display is the monitor right of the main one; the click went to its centre.
monitor=$(xrandr --listactivemonitors | sed -n 's/^ *[0-9]*: [^ ]* \([0-9]*\)\/[0-9]*x\([0-9]*\)\/[0-9]*+\([0-9]*\)+\([0-9]*\) .*/\1 \2 \3 \4/p' |
  sort -k3 -n | tail -n 1)
read -r mw mh mx my <<<"$monitor"
[ "${mx:-0}" -ge 1920 ] || fail "no monitor right of the main display: '$monitor'"
cx=$((mx + mw / 2))
cy=$((my + mh / 2))
location=""
for _ in $(seq 50); do
  location=$(xdotool getmouselocation)
  [[ "$location" =~ x:([0-9]+)\ y:([0-9]+) ]] && (( ${BASH_REMATCH[1]} >= cx - 2 && ${BASH_REMATCH[1]} <= cx + 2 &&
    ${BASH_REMATCH[2]} >= cy - 2 && ${BASH_REMATCH[2]} <= cy + 2 )) && break
  sleep 0.1
done
[[ "$location" =~ x:([0-9]+)\ y:([0-9]+) ]] && (( ${BASH_REMATCH[1]} >= cx - 2 && ${BASH_REMATCH[1]} <= cx + 2 &&
  ${BASH_REMATCH[2]} >= cy - 2 && ${BASH_REMATCH[2]} <= cy + 2 )) || fail "the pointer is at '$location', not ${cx},${cy}"

kill -INT "$host"
wait_for_exit "$host" 30 || fail "the host did not end"
[ "$status" -eq 0 ] || fail "host exit status $status"
wait_for_exit "$receiver" 30 || fail "the receiver did not end"

grep -qx "session state=streaming" "$work/host.out" || fail "no streaming state"
[ "$(tail -n 1 "$work/host.out")" = "session state=ended reason=none error=no" ] || fail "wrong last line"
grep -q '^message streamStart ' "$work/receiver.out" || fail "no streamStart"
grep -q '^message cursor ' "$work/receiver.out" || fail "no cursor message"
video=$(grep '^video frames=' "$work/receiver.out") || fail "no video summary"
[[ "$video" =~ decoded=([0-9]+) ]] && [ "${BASH_REMATCH[1]}" -ge 1 ] || fail "nothing decoded: $video"
# The virtual display is gone once the session ended.
[ "$(xrandr --listactivemonitors | sed -n 's/^Monitors: //p')" = 1 ] || fail "the virtual display stayed"
echo "host_screen_session: ok ($video, pointer $location)"
