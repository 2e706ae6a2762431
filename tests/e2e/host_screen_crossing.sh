#!/usr/bin/env bash
# Pointer crossing between two real desktops, each on an X server of its own: a receiver session with
# --window on Xvfb, and a host session streaming its virtual display (--source screen) on Xorg-dummy, where
# that display sits right of the main one. Pushing the receiver's pointer past its left edge hands the
# pointer to the host, whose real pointer moves onto its main display; pulling back brings the host's
# pointer into the virtual display again and gives the receiver its pointer back.
# Usage: host_screen_crossing.sh <build>/bin
set -uo pipefail
bin=${1:?usage: host_screen_crossing.sh <bin directory>}
source_dir=${LUMI_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
case "${LUMI_CROSSING_STAGE:-}" in
  "") LUMI_CROSSING_STAGE=host exec "$source_dir/scripts/with-x" --xorg-dummy --size 1920x1080 -- bash "$0" "$bin" ;;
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

on_receiver() { DISPLAY=$receiver_display "$@"; }
on_host() { DISPLAY=$host_display "$@"; }
pointer_of() { "$1" xdotool getmouselocation | sed -E 's/^x:([0-9]+) y:([0-9]+).*/\1 \2/'; }
# Waits up to $2 seconds until the pointer of the server ($1) satisfies the awk condition $3 on x and y.
wait_pointer_where() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    pointer_of "$1" | awk "{ x = \$1; y = \$2; exit !($3) }" && return 0
    sleep 0.1
  done
  return 1
}

on_host xdotool mousemove 10 10
on_receiver xdotool mousemove 640 360
DISPLAY=$receiver_display "$peer" --role receiver --session --window --listen 0 --once \
  >"$work/receiver.out" 2>"$work/receiver.err" &
receiver=$!
pids+=("$receiver")
port=$(listening_port "$work/receiver.out" 15) || fail "the receiver never listened"

DISPLAY=$host_display "$peer" --role host --session --source screen --connect "127.0.0.1:$port" --name Bureau \
  >"$work/host.out" 2>"$work/host.err" &
host=$!
pids+=("$host")
wait_for_text "$work/receiver.out" 60 "session phase=streaming" || fail "never streaming"
wait_for_text "$work/host.out" 60 "screen display=virtual" || fail "no virtual display on Xorg-dummy"

# Where the virtual display sits: the monitor furthest right, beside the main one at 0,0.
monitor=$(on_host xrandr --listactivemonitors | sed -n 's/^ *[0-9]*: [^ ]* \([0-9]*\)\/[0-9]*x\([0-9]*\)\/[0-9]*+\([0-9]*\)+\([0-9]*\) .*/\1 \2 \3 \4/p' |
  sort -k3 -n | tail -n 1)
read -r mw mh mx my <<<"$monitor"
[ "${mx:-0}" -ge 1920 ] || fail "no monitor right of the main display: '$monitor'"
echo "virtual display ${mw}x${mh}+${mx}+${my}"

# A click gives the window the focus crossing needs, and brings the host's pointer into the virtual display.
# The window shows once the first picture is drawn: click until the host answers.
for i in $(seq 30); do
  on_receiver xdotool mousemove $((600 + i)) 360 click 1
  wait_pointer_where on_host 1 "x >= $mx && x < $mx + $mw" && break
done
wait_pointer_where on_host 5 "x >= $mx && x < $mx + $mw" ||
  fail "the host's pointer is at $(pointer_of on_host), not in the virtual display"

# The virtual display's left edge meets the main display: push the receiver's pointer out there.
on_receiver xdotool mousemove 0 360
wait_pointer_where on_host 10 "x <= $mx + 2" || fail "the host's pointer is at $(pointer_of on_host), not at the left edge"
crossed=0
for _ in $(seq 40); do
  on_receiver xdotool mousemove_relative -- -10 0
  if pointer_of on_host | awk -v mx="$mx" '{ exit !($1 < mx) }'; then crossed=1; break; fi
  sleep 0.05
done
[ "$crossed" = 1 ] || wait_pointer_where on_host 5 "x < $mx" ||
  fail "pushing left did not move the host's pointer onto its main display: $(pointer_of on_host)"
wait_for_text "$work/receiver.out" 5 "input moveBy" || fail "no relative move at the edge"
# Further pushes keep driving the host's pointer across its main display.
before=$(pointer_of on_host | cut -d' ' -f1)
for _ in $(seq 10); do on_receiver xdotool mousemove_relative -- -10 0; sleep 0.05; done
wait_pointer_where on_host 10 "x < $before" || fail "the host's pointer stayed at $(pointer_of on_host) while pushed"
pushed_to=$(pointer_of on_host)

# Pulling back: the host's pointer comes back into the virtual display, and the receiver's pointer is free.
for _ in $(seq 60); do
  pointer_of on_host | awk -v mx="$mx" '{ exit !($1 >= mx) }' && break
  on_receiver xdotool mousemove_relative -- 20 0
  sleep 0.05
done
wait_pointer_where on_host 10 "x >= $mx && x < $mx + $mw" ||
  fail "pulling back left the host's pointer at $(pointer_of on_host), outside the virtual display"
sleep 0.5
on_receiver xdotool mousemove 640 360
wait_pointer_where on_receiver 5 "x == 640 && y == 360" ||
  fail "the receiver's pointer is held at $(pointer_of on_receiver) after pulling back"
wait_pointer_where on_host 10 "x >= $mx + $mw / 2 - 3 && x <= $mx + $mw / 2 + 3" ||
  fail "the host's pointer did not follow the receiver's to $((mx + mw / 2)): $(pointer_of on_host)"

kill -INT "$host"
wait_for_exit "$host" 30 || fail "the host did not end"
[ "$status" -eq 0 ] || fail "host exit status $status"
wait_for_exit "$receiver" 15 || fail "the --once receiver did not end with its host"
[ "$status" -eq 0 ] || fail "receiver exit status $status"
on_receiver xdotool mousemove 300 300
wait_pointer_where on_receiver 5 "x == 300 && y == 300" || fail "the receiver's pointer is held after the session"
echo "host_screen_crossing: ok ($(grep -c '^input moveBy' "$work/receiver.out") relative moves, host pointer pushed to $pushed_to)"
