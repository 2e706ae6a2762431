#!/usr/bin/env bash
# The streamed virtual display given another mode by another client (xrandr, as the desktop's display
# settings may do) on Xorg with the dummy driver: the host puts the display's mode back, the session goes
# on streaming at the receiver's size, and nothing ends. Usage: resized_display.sh <build>/bin
set -uo pipefail
bin=${1:?usage: resized_display.sh <bin directory>}
source_dir=${LUMI_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
if [ -z "${LUMI_RESIZED_DISPLAY_INNER:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: Xorg with the dummy driver needs root" >&2
    exit 0
  fi
  LUMI_RESIZED_DISPLAY_INNER=1 exec "$source_dir/scripts/with-x" --xorg-dummy --size 1920x1080 -- bash "$0" "$bin"
fi
. "$(dirname "$0")/lib/common.bash"
# Never the machine's buses.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"

# "<output> <width>x<height>" of the active monitor right of the main one: our virtual display.
streamed() {
  xrandr --listactivemonitors |
    sed -n 's/^ *[0-9]*: [+*]*\([^ ]*\) \([0-9]*\)\/[0-9]*x\([0-9]*\)\/[0-9]*+\([0-9]*\)+[0-9]* .*/\4 \1 \2x\3/p' |
    awk '$1 >= 1920 { print $2, $3 }' | head -n 1
}
# Waits up to $1 seconds for the streamed display to be $2 (WxH).
wait_for_size() {
  local i
  for ((i = 0; i < $1 * 10; i++)); do
    [ "$(streamed | cut -d' ' -f2)" = "$2" ] && return 0
    sleep 0.1
  done
  return 1
}

mkdir -p "$work/receiver" "$work/host"
"$peer" --role receiver --controller --listen 0 --name "Récepteur" --dir "$work/receiver" \
  >"$work/receiver.out" 2>"$work/receiver.err" &
pids+=("$!")
wait_for_text "$work/receiver.out" 10 "listening port=" || fail "the receiver never listened"
port=$(sed -n 's/^listening port=//p' "$work/receiver.out" | head -1)
id="manual:127.0.0.1:$port"

"$peer" --role host --controller --connect "127.0.0.1:$port" --source screen --name Bureau --dir "$work/host" \
  >"$work/host.out" 2>"$work/host.err" &
host=$!
pids+=("$host")
wait_for_text "$work/host.out" 60 "receiver id=$id state=streaming" || fail "the host never streamed"
wait_for_size 5 1920x1080 || fail "no 1920x1080 virtual display right of the main one: $(streamed)"
output=$(streamed | cut -d' ' -f1)

# Another client switches our output to a mode of another size and shape.
xrandr --addmode "$output" 1280x1024 2>/dev/null
xrandr --output "$output" --mode 1280x1024 || fail "xrandr could not set 1280x1024 on $output"
wait_for_size 5 1920x1080 || fail "the mode of $output was not put back: $(streamed)"
# The stream goes on at the receiver's size, and the session never ended.
marker=$(wc -l <"$work/receiver.out")
for _ in $(seq 50); do
  tail -n +"$((marker + 1))" "$work/receiver.out" | grep -q "^stats .*resolution=1920×1080" && break
  sleep 0.1
done
tail -n +"$((marker + 1))" "$work/receiver.out" | grep -q "^stats .*resolution=1920×1080" ||
  fail "no 1920×1080 stream after the mode came back"
grep -q "state=ended" "$work/host.out" && fail "the session ended on the mode change"
[ "$(grep -c "^receiver id=$id state=streaming\$" "$work/host.out")" -eq 1 ] || fail "the session was replaced"

kill -TERM "$host"
wait_for_exit "$host" 30 || fail "the host did not end"
[ "$status" -eq 0 ] || fail "host exit status $status"
echo "resized_display: ok ($output set to 1280x1024 by another client, put back to 1920x1080)"
