#!/usr/bin/env bash
# The program's receiver shown full screen, each side on an X server of its own: the program on one with
# openbox, a host (the peer tool) on the other, injecting what it receives into its own display. The
# settings window is open whenever a host connects, and the full-screen window still takes the keyboard
# at once: openbox makes it the active window, above every other window of ours, the program's own focus
# check finds the view holding the keyboard, and keys work with no click into the picture.
# With keyboard forwarding on, first a new host: the main window comes forward with the pairing card and
# Return allows it. While the host streams, one window covers the receiver's whole screen with the host's
# picture, the main window is away, and the statistics box (switched on in the settings) darkens the
# picture's top-right corner while a click inside it still reaches the host; a double click reaches it as
# two presses. The host's bye takes the presentation away and brings the main window back. The host,
# trusted now, comes again while the settings window is in front: the same full-screen window takes the
# keyboard again, and the stop chord ends the session.
# Then the program again with forwarding off: Ctrl+I takes the statistics box away and Escape ends the
# session.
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

# The windows of ours on the receiver's screen, bottom to top, as openbox stacks them.
stacking() {
  on_receiver xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //' | tr ', ' '\n\n' | while read -r id; do
    [ -n "$id" ] || continue
    on_receiver xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -q "= $app_pid\$" && printf '%d\n' "$id"
  done
}
active_window() { printf '%d\n' "$(on_receiver xprop -root _NET_ACTIVE_WINDOW | sed 's/.*# //; s/,.*//')"; }
# Whether the statistics box darkens the picture's top-right corner: the box's inside (right of it, in
# its top padding) against the strip of picture just above the box, on a picture that fills the screen.
box_shown() {
  on_receiver import -window root "$work/screen.png" 2>/dev/null || fail "cannot read the receiver's screen back"
  read -r mean spread <<<"$(convert "$work/screen.png" -colorspace gray -format '%[fx:mean] %[fx:standard_deviation]' info:)"
  inside=$(mean_of "$work/screen.png" 60x6+1184+20)
  above=$(mean_of "$work/screen.png" 60x6+1184+6)
  awk -v m="$mean" -v s="$spread" -v i="$inside" -v a="$above" \
    'BEGIN { exit !(m > 0.05 && s > 0.02 && a > 0.1 && i < 0.7 * a) }'
}
picture_without_box() {
  box_shown && return 1
  awk -v m="$mean" -v s="$spread" -v i="$inside" -v a="$above" \
    'BEGIN { exit !(m > 0.05 && s > 0.02 && a > 0.1 && i > 0.9 * a) }'
}

start_program() {
  local name=$1
  "$app" >"$work/$name.out" 2>"$work/$name.err" &
  app_pid=$!
  app_err="$work/$name.err"
  pids+=("$app_pid")
  wait_for_text "$app_err" 30 "launch complete" || fail "$name: the program did not start"
  # Another test's program may hold the usual port: the one this program listens on comes from its log.
  for _ in $(seq 300); do grep -q "advertising .* on port " "$app_err" && break; sleep 0.1; done
  port=$(sed -n 's/.*advertising .* on port \([0-9]*\).*/\1/p' "$app_err" | tail -1)
  [ -n "$port" ] || fail "$name: the program's receiver never listened"
  for _ in $(seq 100); do [ -n "$(lumi_windows)" ] && break; sleep 0.1; done
  [ "$(lumi_windows | wc -l)" -eq 1 ] || fail "$name: no main window before the stream: $(lumi_windows)"
  open_settings "$name"
}

# The settings window, opened from the main window's menu (Ctrl+,), and in front.
open_settings() {
  local name=$1
  settings=""
  for _ in $(seq 10); do
    on_receiver xdotool search --onlyvisible --name '^Lumitravex$' windowactivate --sync key ctrl+comma 2>/dev/null
    for _ in $(seq 20); do
      settings=$(on_receiver xdotool search --onlyvisible --name 'glages$' 2>/dev/null | head -1)
      [ -n "$settings" ] && break 2
      sleep 0.1
    done
  done
  [ -n "$settings" ] || fail "$name: Ctrl+, did not open the settings window"
  for _ in $(seq 50); do [ "$(active_window)" = "$settings" ] && break; sleep 0.1; done
  [ "$(active_window)" = "$settings" ] || fail "$name: the settings window is not in front"
}

connect_host() {
  focus_checks=$(grep -c "full-screen focus:" "$app_err")
  host_out="$work/host-$1.out"
  DISPLAY=$host_display "$peer" --role host --connect "127.0.0.1:$port" --name Bureau --dir "$work/host" \
    --frames 100000 --size 1280x800 --fps 30 --inject >"$host_out" 2>"$work/host-$1.err" &
  host=$!
  pids+=("$host")
}

# One window of ours covers the screen; it is the active one, above the settings window, and the
# program's own check a second later finds the view holding the keyboard.
check_presented() {
  local covered="" windows full
  for _ in $(seq 300); do
    windows=$(lumi_windows)
    if [ "$(wc -l <<<"$windows")" -eq 1 ] && [ "$(cut -d' ' -f2- <<<"$windows")" = "0 0 1280 800" ]; then
      covered=yes
      break
    fi
    sleep 0.1
  done
  [ -n "$covered" ] || fail "$1: the screen is not covered by one window: $(lumi_windows)"
  full=$(cut -d' ' -f1 <<<"$windows")
  for _ in $(seq 100); do
    [ "$(grep -c "full-screen focus:" "$app_err")" -gt "$focus_checks" ] && break
    sleep 0.1
  done
  [ "$(grep -c "full-screen focus:" "$app_err")" -gt "$focus_checks" ] || fail "$1: no focus check"
  grep "full-screen focus:" "$app_err" | tail -1 | grep -q "key=1 firstResponder=1 appActive=1" ||
    fail "$1: the full-screen view does not hold the keyboard: $(grep 'full-screen focus' "$app_err" | tail -1)"
  [ "$(active_window)" = "$full" ] || fail "$1: the active window is $(active_window), not the full-screen $full"
  [ "$(stacking | tail -1)" = "$full" ] || fail "$1: the full-screen window is not on top: $(stacking | tr '\n' ' ')"
  on_receiver xdotool search --onlyvisible --name 'glages$' >/dev/null || fail "$1: the settings window went away"
}

# The presentation goes and the main window comes back.
check_dismissed() {
  local back="" windows
  for _ in $(seq 100); do
    windows=$(lumi_windows)
    if [ "$(wc -l <<<"$windows")" -eq 1 ] && [ -n "$windows" ] && [ "$(cut -d' ' -f4-5 <<<"$windows")" != "1280 800" ]; then
      back=yes
      break
    fi
    sleep 0.1
  done
  [ -n "$back" ] || fail "$1: after the end the windows are: $(lumi_windows)"
}

stop_program() {
  kill -TERM "$app_pid"
  wait_for_exit "$app_pid" 15 || fail "SIGTERM did not end the program"
  [ "$status" -eq 0 ] || fail "SIGTERM: exit status $status"
}

# The program on a desktop with a window manager, the statistics box switched on.
openbox --sm-disable >"$work/wm.err" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do on_receiver xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done
cat >"$XDG_CONFIG_HOME/Lumitravex/defaults.json" <<JSON
{"onboardingDone": true, "showStats": true}
JSON

# --- Forwarding on, a new host.
start_program first
connect_host first
# The host is new to it: the main window comes forward with the pairing card, and Return allows.
wait_for_text "$host_out" 30 "pairing required code=" || fail "the host was never asked for a code"
for _ in $(seq 10); do
  on_receiver xdotool key Return
  wait_for_text "$host_out" 2 "pairing result accepted=true" && break
done
grep -q "pairing result accepted=true" "$host_out" || fail "Return did not allow the host"
check_presented first

# The picture fills the screen, with the statistics box. The host's figures come each second: the box
# appears after the first.
box=""
for _ in $(seq 40); do
  box_shown && { box=yes; break; }
  sleep 0.5
done
[ -n "$box" ] || fail "no picture with the statistics box (mean $mean, deviation $spread, box $inside, above $above)"

# A click inside the box goes through to the host, at the same place of its screen.
on_receiver xdotool mousemove 1214 26 click 1
wait_for_text "$host_out" 10 "injected down x=1214 y=26" ||
  fail "the click inside the statistics box did not reach the host"
# A double click is two presses on the host, each down with its up.
on_receiver xdotool mousemove 640 400 click --repeat 2 --delay 80 1
wait_for_text "$host_out" 10 "injected up x=640 y=400" || fail "the double click did not reach the host"
sleep 1
downs=$(grep -c "injected down x=640 y=400" "$host_out")
ups=$(grep -c "injected up x=640 y=400" "$host_out")
[ "$downs" -eq 2 ] && [ "$ups" -eq 2 ] || fail "a double click reached the host as $downs downs and $ups ups"

# The host's bye: the presentation goes and the main window comes back.
kill -TERM "$host"
wait_for_exit "$host" 15 || fail "the host did not end"
check_dismissed first

# Trusted now, the host comes again while the settings window is in front: the same full-screen window
# takes the keyboard again, and the stop chord (never forwarded) ends the session at once.
open_settings second
connect_host second
check_presented second
on_receiver xdotool key ctrl+alt+super+Escape
wait_for_exit "$host" 15 || fail "the stop chord did not end the session"
check_dismissed second
stop_program

# --- Forwarding off.
jq '.forwardsKeyboard = false' "$XDG_CONFIG_HOME/Lumitravex/defaults.json" >"$work/defaults.json" &&
  mv "$work/defaults.json" "$XDG_CONFIG_HOME/Lumitravex/defaults.json" || fail "cannot switch forwarding off"
start_program third
connect_host third
check_presented third
box=""
for _ in $(seq 40); do
  box_shown && { box=yes; break; }
  sleep 0.5
done
[ -n "$box" ] || fail "third: no picture with the statistics box"
# Ctrl+I takes the box away, with no click into the picture before.
on_receiver xdotool key ctrl+i
gone=""
for _ in $(seq 20); do
  picture_without_box && { gone=yes; break; }
  sleep 0.5
done
[ -n "$gone" ] || fail "Ctrl+I left the statistics box (box $inside, above $above)"
# Escape ends the session while nothing is forwarded.
on_receiver xdotool key Escape
wait_for_exit "$host" 15 || fail "Escape did not end the session"
check_dismissed third
stop_program
echo "app_presentation: ok"
