#!/usr/bin/env bash
# Two lumitravex programs, one extends the other: the host program on Xorg with the dummy driver (spare
# outputs for its virtual display), the receiver program on its own Xvfb, each with openbox and its own
# home and XDG folders, over 127.0.0.1 (the typed address). Paired beforehand through their folders; the
# host program connects to the remembered address by itself. Checked: the receiver's screen is covered by
# one window showing the host's virtual display (a colour painted on the host reaches it); a click on the
# receiver lands on the host's virtual display; the receiver's quit ends the session (the virtual display
# goes); the host reconnects by itself, without a code, when the receiver program starts again; both
# programs end with status 0 on SIGTERM and nothing they started stays behind.
# Usage: app_pair.sh <build>/bin
set -uo pipefail
bin=${1:?usage: app_pair.sh <bin directory>}
here=$(cd "$(dirname "$0")" && pwd)

# --- outer part: two X servers of our own ---------------------------------------------------------------
if [ "${2:-}" != "--inside" ]; then
  . "$here/lib/two_servers.bash"
  two_servers app_pair "$0" "$bin" --xorg-dummy --size 1920x1080
fi

# --- inside part: DISPLAY is the receiver's Xvfb, TWO_HOST_DISPLAY the host's Xorg ----------------------
ledger=${3:?}
. "$here/lib/common.bash"
. "$here/lib/apps.bash"
app="$bin/lumitravex"
command -v openbox >/dev/null || fail "openbox is needed (scripts/setup)"
receiver_display=$DISPLAY
host_display=${TWO_HOST_DISPLAY:?}
echo "$LUMI_X_PID $TWO_HOST_X_PID" >"$ledger/pids"
remember() { echo "$1" >>"$ledger/pids"; }
# Never the machine's buses.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
export QT_QPA_PLATFORM=xcb LUMITRAVEX_NO_MOVE_PROMPT=1 USBMUXD_SOCKET_ADDRESS="UNIX:$work/no-usbmuxd"
unset LUMITRAVEX_TEST_PATTERN

receiver_env=$(app_side_env receiver)
host_env=$(app_side_env host)
on_receiver() { DISPLAY=$receiver_display "$@"; }
on_host() { DISPLAY=$host_display "$@"; }
app_window_manager "$receiver_display" receiver
app_window_manager "$host_display" host
app_prepair "$receiver_env" "$host_env"

runs=0
# Starts the receiver program; sets receiver and port (the one it listens on, from its log).
start_receiver() {
  runs=$((runs + 1))
  echo '{"onboardingDone": true}' >"$work/receiver/config/Lumitravex/defaults.json"
  env $receiver_env DISPLAY="$receiver_display" "$app" >"$work/receiver$runs.out" 2>"$work/receiver$runs.err" &
  receiver=$!
  pids+=("$receiver")
  remember "$receiver"
  wait_for_text "$work/receiver$runs.err" 30 "launch complete" || fail "receiver run $runs did not start"
  port=$(app_receiver_port "$work/receiver$runs.err")
  [ -n "$port" ] || fail "receiver run $runs never listened"
}
. "$here/lib/pair_screens.bash"

hosts=0
# Starts the host program, armed to connect to the receiver's address by itself; its receiver role off.
start_host() {
  hosts=$((hosts + 1))
  app_arm_host "$port"
  env $host_env DISPLAY="$host_display" "$app" >"$work/host$hosts.out" 2>"$work/host$hosts.err" &
  host=$!
  pids+=("$host")
  remember "$host"
  wait_for_text "$work/host$hosts.err" 30 "launch complete" || fail "host run $hosts did not start"
}

# 1. The receiver program listens; the host program connects to the remembered address by itself.
start_receiver
start_host
wait_covered 60 "1280 720" || fail "the receiver's screen is not covered by one window: $(receiver_windows)"

# 2. The host's virtual display is beside its own output, and what is painted there reaches the receiver.
for _ in $(seq 50); do [ -n "$(virtual_displays)" ] && break; sleep 0.2; done
read -r vw vh vx vy <<<"$(virtual_displays | head -1)"
[ "${vx:-0}" -ge 1920 ] 2>/dev/null || fail "no virtual display beside the host's output: $(on_host xrandr --listmonitors)"
on_host xsetroot -solid '#3080d0'
wait_pixel 15 "640 360" "48 128 208" || fail "the host's colour never reached the receiver (read $seen)"

# 3. A click on the receiver lands on the host, at the same place of the virtual display.
on_receiver xdotool mousemove 640 360 click 1
want_x=$((vx + vw / 2)) want_y=$((vy + vh / 2))
wait_pointer 5 "$want_x" "$want_y" || fail "the click landed at $px $py on the host, not near $want_x $want_y"

# 4. The receiver quits: the session ends and the host's virtual display goes.
kill -TERM "$receiver"
wait_for_exit "$receiver" 15 || fail "the receiver program did not end on SIGTERM"
[ "$status" -eq 0 ] || fail "the receiver program's exit status is $status"
for _ in $(seq 100); do [ -z "$(virtual_displays)" ] && break; sleep 0.1; done
[ -z "$(virtual_displays)" ] || fail "the host's virtual display outlived the session: $(virtual_displays)"

# 5. The host quits too; a second run of both: the host comes back to the remembered receiver, no code.
kill -TERM "$host"
wait_for_exit "$host" 20 || fail "the host program did not end on SIGTERM"
[ "$status" -eq 0 ] || fail "the host program's exit status is $status"
start_receiver
start_host
# (A host asking for a code would wait for an answer nobody gives here: the screen would stay uncovered.)
wait_covered 60 "1280 720" || fail "the second run did not stream (windows: $(receiver_windows))"

# 6. Both programs quit with status 0; nothing of theirs stays behind (checked again outside).
kill -TERM "$host"
wait_for_exit "$host" 20 || fail "the host program did not end on SIGTERM"
[ "$status" -eq 0 ] || fail "the host program's exit status is $status"
for _ in $(seq 100); do [ -z "$(virtual_displays)" ] && break; sleep 0.1; done
[ -z "$(virtual_displays)" ] || fail "the host left its virtual display: $(virtual_displays)"
kill -TERM "$receiver"
wait_for_exit "$receiver" 15 || fail "the receiver program did not end on SIGTERM"
[ "$status" -eq 0 ] || fail "the receiver program's exit status is $status"
exit 0
