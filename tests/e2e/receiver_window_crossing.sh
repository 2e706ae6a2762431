#!/usr/bin/env bash
# The receiver's window end to end, each process on an X server of its own: a receiver controller with
# --window on one Xvfb, hosts on another. With a host that injects into its display (--inject --cursor), the
# receiver's pointer over the picture moves the host's pointer, and pushing past the picture's right edge,
# which that host does not offer for crossing, shows the hint. With the host session, which offers
# crossing, the push becomes numbered relative moves to the host, and pulling back gives the pointer back to
# the picture; the same with the receiver session flow's window. The receiver's screen shows the host's
# picture, and no grab outlives a session.
# Usage: receiver_window_crossing.sh <build>/bin
set -uo pipefail
bin=${1:?usage: receiver_window_crossing.sh <bin directory>}
source_dir=${LUMI_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
case "${LUMI_CROSSING_STAGE:-}" in
  "") LUMI_CROSSING_STAGE=host exec "$source_dir/scripts/with-x" --size 1280x720 -- bash "$0" "$bin" ;;
  host)
    export LUMI_HOST_DISPLAY=$DISPLAY
    LUMI_CROSSING_STAGE=receiver exec "$source_dir/scripts/with-x" --size 1280x720 -- bash "$0" "$bin" ;;
esac
. "$(dirname "$0")/lib/common.bash"
receiver_display=$DISPLAY
host_display=$LUMI_HOST_DISPLAY
# Never the machine's buses: the lock monitor and the power inhibitors find none and say so once.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
export QT_QPA_PLATFORM=xcb

# For short commands only: a background process started through them would not be the one $! names.
on_receiver() { DISPLAY=$receiver_display "$@"; }
on_host() { DISPLAY=$host_display "$@"; }
pointer_of() { "$1" xdotool getmouselocation | sed -E 's/^x:([0-9]+) y:([0-9]+).*/\1 \2/'; }
# Waits up to $2 seconds until the pointer of the server ($1: on_host or on_receiver) is at "$3".
wait_pointer() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    [ "$(pointer_of "$1")" = "$3" ] && return 0
    sleep 0.1
  done
  return 1
}
# Counts the lines of the receiver matching $1.
count() { grep -c -- "$1" "$work/receiver.out"; }

mkdir -p "$work/receiver" "$work/host"
DISPLAY=$receiver_display "$peer" --role receiver --controller --window --listen 0 --name "Récepteur" --dir "$work/receiver" \
  >"$work/receiver.out" 2>"$work/receiver.err" &
receiver=$!
pids+=("$receiver")
port=$(listening_port "$work/receiver.out" 15) || fail "the receiver never listened"

# 1. A host that injects into its own display and reports its cursor; it offers no crossing.
on_host xdotool mousemove 10 10
DISPLAY=$host_display "$peer" --role host --connect "127.0.0.1:$port" --name injecting --dir "$work/host" --frames 100000 \
  --size 640x360 --fps 30 --inject --cursor >"$work/injecting.out" 2>"$work/injecting.err" &
injecting=$!
pids+=("$injecting")
wait_for_text "$work/receiver.out" 20 "presentation on" || fail "injecting: no presentation"
wait_for_text "$work/receiver.out" 10 "frames=" || fail "injecting: no pictures"
sleep 1

# The picture fills the receiver's screen: not black, and not one flat colour.
on_receiver import -window root "$work/screen.png" || fail "cannot read the receiver's screen back"
read -r mean spread <<<"$(convert "$work/screen.png" -colorspace gray -format '%[fx:mean] %[fx:standard_deviation]' info:)"
awk -v m="$mean" -v s="$spread" 'BEGIN { exit !(m > 0.05 && s > 0.02) }' ||
  fail "the receiver's screen does not show the host's picture (mean $mean, deviation $spread)"

# The pointer over the picture drives the host's pointer, at the same place of its screen.
on_receiver xdotool mousemove 320 180
wait_for_text "$work/receiver.out" 5 "input move x=0.2500 y=0.2500" || fail "injecting: no move sent"
wait_pointer on_host 5 "320 180" || fail "injecting: the host's pointer is at $(pointer_of on_host), not 320 180"
on_receiver xdotool mousemove 960 540
wait_pointer on_host 5 "960 540" || fail "injecting: the host's pointer did not follow to 960 540"

# Pushed past the right edge of the picture, with no crossing offered: the hint, and the host's pointer stays.
on_receiver xdotool mousemove 1279 360
wait_pointer on_host 5 "1279 360" || fail "injecting: the host's pointer did not reach the right edge"
for _ in $(seq 10); do on_receiver xdotool mousemove_relative -- 10 0; done
wait_for_text "$work/receiver.out" 5 "hint " || fail "injecting: no hint for a push the host does not offer"
[ "$(count '^input moveBy')" -eq 0 ] || fail "injecting: relative moves sent to a host that offers no crossing"

kill -TERM "$injecting"
wait_for_exit "$injecting" 15 || fail "injecting: the host did not end"
wait_for_text "$work/receiver.out" 10 "presentation off" || fail "injecting: the presentation stayed"
on_receiver xdotool mousemove 100 100
wait_pointer on_receiver 5 "100 100" || fail "injecting: the receiver's pointer is held after the session"

# 2. The host session, which offers crossing (pattern source; it injects nothing yet).
on_receiver xdotool mousemove 640 360
DISPLAY=$host_display "$peer" --role host --session --connect "127.0.0.1:$port" --name crossing --dir "$work/host" \
  >"$work/crossing.out" 2>"$work/crossing.err" &
crossing=$!
pids+=("$crossing")
wait_for_text "$work/receiver.out" 20 "phase streaming host=crossing" || fail "crossing: never streaming"
wait_for_text "$work/receiver.out" 10 "presentation on" || fail "crossing: no presentation"
sleep 1
on_receiver import -window root "$work/session.png" || fail "cannot read the receiver's screen back"
read -r mean spread <<<"$(convert "$work/session.png" -colorspace gray -format '%[fx:mean] %[fx:standard_deviation]' info:)"
awk -v m="$mean" -v s="$spread" 'BEGIN { exit !(m > 0.05 && s > 0.02) }' ||
  fail "crossing: the receiver's screen does not show the host's picture (mean $mean, deviation $spread)"

# A click gives the window the focus crossing needs; then a push at the right edge drives the host.
on_receiver xdotool click 1
on_receiver xdotool mousemove 1279 360
sleep 0.5
for _ in $(seq 8); do
  on_receiver xdotool mousemove_relative -- 10 0
  sleep 0.05
done
wait_for_text "$work/receiver.out" 5 "input moveBy" || fail "crossing: no relative move at the edge"
seqs=$(sed -n 's/^input moveBy .* seq=\([0-9]*\)$/\1/p' "$work/receiver.out" | tr '\n' ' ')
[[ "$seqs" == "1 2 "* ]] || fail "crossing: relative moves not numbered from 1: $seqs"
grep -E '^input moveBy dx=0\.0[0-9]+ dy=0\.0000 seq=1$' "$work/receiver.out" >/dev/null ||
  fail "crossing: the first relative move is not a small push to the right"

# Pulling back: the host never answers (it has no pointer of its own yet), so the pointer stays the
# receiver's and moves over the picture go out as positions again.
sleep 2
before=$(count '^input move x=')
on_receiver xdotool mousemove_relative -- -300 0
on_receiver xdotool mousemove_relative -- -10 0
wait_pointer on_receiver 5 "969 360" || fail "crossing: the receiver's pointer is at $(pointer_of on_receiver) after pulling back"
for _ in $(seq 30); do [ "$(count '^input move x=')" -gt "$before" ] && break; sleep 0.1; done
[ "$(count '^input move x=')" -gt "$before" ] || fail "crossing: no position sent after pulling back"

kill -TERM "$crossing"
wait_for_exit "$crossing" 15 || fail "crossing: the host did not end"
wait_for_text "$work/receiver.out" 10 "ended reason=" || fail "crossing: no end on the receiver"
on_receiver xdotool mousemove 200 200
wait_pointer on_receiver 5 "200 200" || fail "crossing: the receiver's pointer is held after the session"

kill -TERM "$receiver"
wait_for_exit "$receiver" 15 || fail "the receiver did not end on SIGTERM"
[ "$status" -eq 0 ] || fail "receiver exit status $status"
moves=$(count '^input moveBy')

# 3. The same crossing with the receiver session flow's window (--session --window), for one host.
on_receiver xdotool mousemove 640 360
DISPLAY=$receiver_display "$peer" --role receiver --session --window --listen 0 --once \
  >"$work/session.out" 2>"$work/session.err" &
session=$!
pids+=("$session")
port=$(listening_port "$work/session.out" 15) || fail "session: the receiver never listened"
DISPLAY=$host_display "$peer" --role host --session --connect "127.0.0.1:$port" --name crossing2 \
  >"$work/crossing2.out" 2>"$work/crossing2.err" &
crossing2=$!
pids+=("$crossing2")
wait_for_text "$work/session.out" 20 "session phase=streaming" || fail "session: never streaming"
sleep 1
on_receiver xdotool click 1
on_receiver xdotool mousemove 1279 360
sleep 0.5
for _ in $(seq 5); do
  on_receiver xdotool mousemove_relative -- 10 0
  sleep 0.05
done
wait_for_text "$work/session.out" 5 "input moveBy dx=0.0078 dy=0.0000 seq=1" || fail "session: no relative move"
kill -TERM "$crossing2"
wait_for_exit "$crossing2" 15 || fail "session: the host did not end"
wait_for_exit "$session" 15 || fail "session: the --once receiver did not end with its host"
[ "$status" -eq 0 ] || fail "session: receiver exit status $status"
on_receiver xdotool mousemove 300 300
wait_pointer on_receiver 5 "300 300" || fail "session: the receiver's pointer is held after the session"
echo "receiver_window_crossing: ok ($moves relative moves with the controller)"
