#!/usr/bin/env bash
# The program's receiver shown full screen, each side on an X server of its own: the program on one with
# openbox, a host (the peer tool) on the other, injecting what it receives into its own display. The host
# is new: the program's main window comes forward with the pairing card, and Return allows it. While the
# host streams, one window covers the receiver's whole screen with the host's picture, the main window is
# away, and the statistics box (switched on in the settings) darkens the picture's top-right corner while
# a click inside it still reaches the host. The host's bye takes the presentation away and brings the
# main window back.
# Usage: app_presentation.sh <build>/bin
set -uo pipefail
bin=${1:?usage: app_presentation.sh <bin directory>}
source_dir=${LUMI_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
case "${LUMI_PRESENTATION_STAGE:-}" in
  "") LUMI_PRESENTATION_STAGE=host exec "$source_dir/scripts/with-x" --size 1280x800 -- bash "$0" "$bin" ;;
  host)
    export LUMI_HOST_DISPLAY=$DISPLAY
    LUMI_PRESENTATION_STAGE=receiver exec "$source_dir/scripts/with-x" --size 1280x800 -- bash "$0" "$bin" ;;
esac
. "$(dirname "$0")/lib/common.bash"
app="$bin/lumitravex"
command -v openbox >/dev/null || fail "openbox is needed (scripts/setup)"
receiver_display=$DISPLAY
host_display=$LUMI_HOST_DISPLAY
# Never the machine's buses, folders or display.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/run" LUMITRAVEX_TEST_PATTERN=1 LUMITRAVEX_NO_MOVE_PROMPT=1
export USBMUXD_SOCKET_ADDRESS="UNIX:$work/no-usbmuxd" QT_QPA_PLATFORM=xcb
folder="$XDG_DATA_HOME/Lumitravex"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/Lumitravex" "$folder" "$work/host"
chmod 700 "$XDG_RUNTIME_DIR"

on_receiver() { DISPLAY=$receiver_display "$@"; }
# The visible top-level windows titled Lumitravex, as "id x y w h" lines.
lumi_windows() {
  local id
  for id in $(on_receiver xdotool search --onlyvisible --name '^Lumitravex$' 2>/dev/null); do
    eval "$(on_receiver xdotool getwindowgeometry --shell "$id" 2>/dev/null)" || continue
    # The geometry's position is the frame's on a managed window: the window's own origin comes from xwininfo.
    read -r x y <<<"$(on_receiver xwininfo -id "$id" 2>/dev/null | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}')"
    echo "$id $x $y $WIDTH $HEIGHT"
  done
}
# The mean grey level (0..1) of the region WxH+X+Y of a screen picture.
mean_of() { convert "$1" -crop "$2" +repage -colorspace gray -format '%[fx:mean]' info:; }

# The program on a desktop with a window manager, the statistics box switched on.
openbox --sm-disable >"$work/wm.err" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do on_receiver xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done
cat >"$XDG_CONFIG_HOME/Lumitravex/defaults.json" <<JSON
{"onboardingDone": true, "showStats": true}
JSON
"$app" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
pids+=("$app_pid")
wait_for_text "$work/app.err" 30 "launch complete" || fail "the program did not start"
# Another test's program may hold the usual port: the one this program listens on comes from its log.
for _ in $(seq 300); do grep -q "advertising .* on port " "$work/app.err" && break; sleep 0.1; done
port=$(sed -n 's/.*advertising .* on port \([0-9]*\).*/\1/p' "$work/app.err" | tail -1)
[ -n "$port" ] || fail "the program's receiver never listened"
for _ in $(seq 100); do [ -n "$(lumi_windows)" ] && break; sleep 0.1; done
[ "$(lumi_windows | wc -l)" -eq 1 ] || fail "no main window before the stream: $(lumi_windows)"

# A host streams to it and injects what it receives into its own display.
DISPLAY=$host_display "$peer" --role host --connect "127.0.0.1:$port" --name Bureau --dir "$work/host" \
  --frames 100000 --size 1280x800 --fps 30 --inject >"$work/host.out" 2>"$work/host.err" &
host=$!
pids+=("$host")
# The host is new to it: the main window comes forward with the pairing card, and Return allows.
wait_for_text "$work/host.out" 30 "pairing required code=" || fail "the host was never asked for a code"
for _ in $(seq 10); do
  on_receiver xdotool key Return
  wait_for_text "$work/host.out" 2 "pairing result accepted=true" && break
done
grep -q "pairing result accepted=true" "$work/host.out" || fail "Return did not allow the host"
# One window, the full-screen one, over the whole screen.
covered=""
for _ in $(seq 300); do
  windows=$(lumi_windows)
  if [ "$(wc -l <<<"$windows")" -eq 1 ] && [ "$(cut -d' ' -f2- <<<"$windows")" = "0 0 1280 800" ]; then
    covered=yes
    break
  fi
  sleep 0.1
done
[ -n "$covered" ] || fail "the screen is not covered by one window: $(lumi_windows)"

# The picture fills the screen, and the statistics box darkens its top-right corner: its inside (right of
# the box, in its top padding) against the strip of picture just above the box. The host's figures come
# each second: the box appears after the first.
box=""
for _ in $(seq 40); do
  on_receiver import -window root "$work/screen.png" 2>/dev/null || fail "cannot read the receiver's screen back"
  read -r mean spread <<<"$(convert "$work/screen.png" -colorspace gray -format '%[fx:mean] %[fx:standard_deviation]' info:)"
  inside=$(mean_of "$work/screen.png" 60x6+1184+20)
  above=$(mean_of "$work/screen.png" 60x6+1184+6)
  if awk -v m="$mean" -v s="$spread" -v i="$inside" -v a="$above" \
    'BEGIN { exit !(m > 0.05 && s > 0.02 && a > 0.1 && i < 0.7 * a) }'; then
    box=yes
    break
  fi
  sleep 0.5
done
[ -n "$box" ] || fail "no picture with the statistics box (mean $mean, deviation $spread, box $inside, above $above)"

# A click inside the box goes through to the host, at the same place of its screen.
on_receiver xdotool mousemove 1214 26 click 1
wait_for_text "$work/host.out" 10 "injected down x=1214 y=26" ||
  fail "the click inside the statistics box did not reach the host"

# The host's bye: the presentation goes and the main window comes back.
kill -TERM "$host"
wait_for_exit "$host" 15 || fail "the host did not end"
back=""
for _ in $(seq 100); do
  windows=$(lumi_windows)
  if [ "$(wc -l <<<"$windows")" -eq 1 ] && [ -n "$windows" ] && [ "$(cut -d' ' -f4-5 <<<"$windows")" != "1280 800" ]; then
    back=yes
    break
  fi
  sleep 0.1
done
[ -n "$back" ] || fail "after the bye the windows are: $(lumi_windows)"

kill -TERM "$app_pid"
wait_for_exit "$app_pid" 15 || fail "SIGTERM did not end the program"
[ "$status" -eq 0 ] || fail "SIGTERM: exit status $status"
echo "app_presentation: ok"
