#!/usr/bin/env bash
# A streamed virtual display switched off by another client (as the desktop's display settings may do) on
# Xorg with the dummy driver: the host controller's session ends, and the next session streams again
# within 10 s on a fresh output, not on the dead one. Usage: lost_display.sh <build>/bin
set -uo pipefail
bin=${1:?usage: lost_display.sh <bin directory>}
source_dir=${LUMI_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
if [ -z "${LUMI_LOST_DISPLAY_INNER:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: Xorg with the dummy driver needs root" >&2
    exit 0
  fi
  LUMI_LOST_DISPLAY_INNER=1 exec "$source_dir/scripts/with-x" --xorg-dummy --size 1920x1080 -- bash "$0" "$bin"
fi
. "$(dirname "$0")/lib/common.bash"
# Never the machine's buses.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"

# The output that shows our virtual display: the active monitor right of the main one.
streamed_output() {
  xrandr --listactivemonitors | sed -n 's/^ *[0-9]*: [+*]*\([^ ]*\) [0-9]*\/[0-9]*x[0-9]*\/[0-9]*+\([0-9]*\)+[0-9]* .*/\2 \1/p' |
    awk '$1 >= 1920 { print $2 }' | head -n 1
}
streams() { grep -c "^receiver id=$id state=streaming\$" "$work/host.out"; }

mkdir -p "$work/receiver" "$work/host"
"$peer" --role receiver --controller --listen 0 --name "Récepteur" --dir "$work/receiver" \
  >"$work/receiver.out" 2>"$work/receiver.err" &
pids+=("$!")
port=$(listening_port "$work/receiver.out" 10) || fail "the receiver never listened"
id="manual:127.0.0.1:$port"

"$peer" --role host --controller --connect "127.0.0.1:$port" --source screen --name Bureau --dir "$work/host" \
  >"$work/host.out" 2>"$work/host.err" &
host=$!
pids+=("$host")
wait_for_text "$work/host.out" 60 "receiver id=$id state=streaming" || fail "the host never streamed"
first=""
for _ in $(seq 50); do
  first=$(streamed_output)
  [ -n "$first" ] && break
  sleep 0.1
done
[ -n "$first" ] || fail "no virtual display right of the main one"

# Another client switches our output off.
xrandr --output "$first" --off || fail "xrandr could not switch $first off"
wait_for_text "$work/host.out" 10 "receiver id=$id state=ended" || fail "the session did not end on the lost display"
for _ in $(seq 100); do
  [ "$(streams)" -ge 2 ] && break
  sleep 0.1
done
[ "$(streams)" -ge 2 ] || fail "no new stream within 10 s of the display's loss"
second=""
for _ in $(seq 50); do
  second=$(streamed_output)
  [ -n "$second" ] && break
  sleep 0.1
done
[ -n "$second" ] || fail "the new stream has no virtual display"
[ "$second" != "$first" ] || fail "the new display is on the output that was switched off ($first)"

kill -TERM "$host"
wait_for_exit "$host" 30 || fail "the host did not end"
[ "$status" -eq 0 ] || fail "host exit status $status"
[ -z "$(streamed_output)" ] || fail "a virtual display stayed after the host ended"
echo "lost_display: ok ($first switched off, streaming again on $second)"
