#!/usr/bin/env bash
# The program as a user runs it, on a private Xvfb with openbox and trayer: its main window is found by
# title, the tray icon is installed and a left click on it opens its menu; a second launch on the same
# display hands over (exit 0) and the first raises its window; SIGTERM ends it with status 0 after its
# shutdown, which sends the bye of the host session it streams (to the receiver tool, which it connected
# by itself). Then again on a new X server that is killed under it: no process is left and the receiver
# sees the session end.
# Usage: app_lifecycle.sh <build>/bin
set -uo pipefail
bin=${1:?usage: app_lifecycle.sh <bin directory>}
. "$(dirname "$0")/lib/common.bash"
app="$bin/lumitravex"
command -v openbox >/dev/null && command -v trayer >/dev/null || fail "openbox and trayer are needed (scripts/setup)"
# Never the machine's buses, folders or display.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/run" LUMITRAVEX_TEST_PATTERN=1 LUMITRAVEX_NO_MOVE_PROMPT=1
export USBMUXD_SOCKET_ADDRESS="UNIX:$work/no-usbmuxd"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/Lumitravex" "$work/receiver"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY

# An X server with a window manager and a tray; sets DISPLAY and x_pid.
start_desktop() {
  local name=$1
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/$name.display" 2>"$work/$name-x.err" &
  x_pid=$!
  pids+=("$x_pid")
  for _ in $(seq 200); do [ -s "$work/$name.display" ] && break; sleep 0.05; done
  export DISPLAY=":$(tr -dc '0-9' <"$work/$name.display")"
  for _ in $(seq 200); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
  xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start"
  openbox --sm-disable >"$work/$name-wm.err" 2>&1 &
  pids+=("$!")
  trayer --edge top --align right --widthtype request --height 24 --SetDockType true >"$work/$name-tray.err" 2>&1 &
  pids+=("$!")
  # The tray is ready once it owns the system tray selection.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 && xwininfo -root -tree 2>/dev/null | grep -q '"panel"' && break
    sleep 0.1
  done
}

# The receiver this program's host role streams to: the tool, accepting the pairing by itself.
"$peer" --role receiver --controller --listen 0 --name "Récepteur" --dir "$work/receiver" \
  >"$work/receiver.out" 2>"$work/receiver.err" &
pids+=("$!")
wait_for_text "$work/receiver.out" 10 "listening port=" || fail "the receiver never listened"
port=$(sed -n 's/^listening port=//p' "$work/receiver.out" | head -1)
# Paired beforehand through the same files (the tool's host keeps "identity.json" and "host-trusted.json"
# as the program does): the program then reconnects this remembered, trusted address by itself.
"$peer" --role host --controller --connect "127.0.0.1:$port" --name Bureau --dir "$XDG_DATA_HOME/Lumitravex" \
  >"$work/pairing.out" 2>"$work/pairing.err" &
pairing=$!
pids+=("$pairing")
wait_for_text "$work/pairing.out" 30 "state=streaming" || fail "the first pairing did not stream"
kill -TERM "$pairing"
wait_for_exit "$pairing" 15 || fail "the pairing host did not end"
wait_for_text "$work/receiver.out" 10 "ended reason=" || fail "the pairing session did not end"
cat >"$XDG_CONFIG_HOME/Lumitravex/defaults.json" <<JSON
{"manualAddresses": ["127.0.0.1:$port"], "autoConnectArmed": true,
 "autoConnectReceivers": ["manual:127.0.0.1:$port"], "onboardingDone": true}
JSON

start_program() {
  "$app" >"$work/$1.out" 2>"$work/$1.err" &
  app_pid=$!
  pids+=("$app_pid")
  wait_for_text "$work/$1.err" 20 "launch complete" || fail "$1: the program did not start"
}

# --- Window, tray, second instance, SIGTERM.
start_desktop first
start_program first
grep -q "launch complete (tray" "$work/first.err" || fail "no tray icon installed"
for _ in $(seq 50); do xdotool search --name '^Lumitravex$' >/dev/null 2>&1 && break; sleep 0.1; done
xdotool search --onlyvisible --name '^Lumitravex$' >/dev/null 2>&1 || fail "no main window titled Lumitravex"
# A left click on the tray icon opens the status menu, as a right click does: a new window of ours beside
# the icon, tall enough for its entries, gone again on Escape.
program_windows() { xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | sort; }
icon=""
for _ in $(seq 50); do
  for id in $(program_windows); do
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null)" || continue
    [ "$WIDTH" -le 32 ] && [ "$HEIGHT" -le 32 ] && icon="$X $Y $WIDTH $HEIGHT"
  done
  [ -n "$icon" ] && break
  sleep 0.1
done
[ -n "$icon" ] || fail "no tray icon on the screen"
read -r ix iy iw ih <<<"$icon"
for button in 1 3; do
  before=$(program_windows)
  xdotool mousemove $((ix + iw / 2)) $((iy + ih / 2)) click "$button"
  menu=""
  for _ in $(seq 50); do
    menu=$(comm -13 <(echo "$before") <(program_windows) | head -1)
    [ -n "$menu" ] && break
    sleep 0.1
  done
  [ -n "$menu" ] || fail "button $button on the tray icon opened no menu"
  eval "$(xdotool getwindowgeometry --shell "$menu")"
  [ "$HEIGHT" -ge 100 ] || fail "button $button: the menu is $HEIGHT px tall"
  xdotool key Escape
  for _ in $(seq 50); do program_windows | grep -qx "$menu" || break; sleep 0.1; done
  program_windows | grep -qx "$menu" && fail "button $button: Escape left the menu open"
done
wait_for_text "$work/receiver.out" 30 "phase streaming" || fail "the program's host never streamed"

timeout 20 "$app" >"$work/second.out" 2>"$work/second.err"
second=$?
[ "$second" -eq 0 ] || fail "the second instance exited with $second"
wait_for_text "$work/first.err" 10 "reopen requested" || fail "the first instance was not asked to reopen"
kill -0 "$app_pid" 2>/dev/null || fail "the first instance went away"

kill -TERM "$app_pid"
wait_for_exit "$app_pid" 15 || fail "SIGTERM did not end the program"
[ "$status" -eq 0 ] || fail "SIGTERM: exit status $status"
grep -q "shutdown complete" "$work/first.err" || fail "SIGTERM: the shutdown did not run"
wait_for_text "$work/receiver.out" 10 "ended reason=Session terminée" || fail "SIGTERM: the receiver got no bye"
kill "$x_pid" 2>/dev/null

# --- The X server goes away under a streaming program.
streams=$(grep -c "^phase streaming" "$work/receiver.out")
start_desktop second
start_program again
for _ in $(seq 300); do
  [ "$(grep -c "^phase streaming" "$work/receiver.out")" -gt "$streams" ] && break
  sleep 0.1
done
[ "$(grep -c "^phase streaming" "$work/receiver.out")" -gt "$streams" ] || fail "the program did not stream again"
ended=$(grep -c "^ended reason=" "$work/receiver.out")
kill -KILL "$x_pid"
wait_for_exit "$app_pid" 15 || fail "the program outlived its X server"
# Qt leaves through exit(1); the shutdown still runs from there, and nothing crashes after it.
[ "$status" -eq 1 ] || fail "X server gone: exit status $status, not 1"
grep -q "shutdown complete" "$work/again.err" || fail "X server gone: the shutdown did not complete"
# Its single-instance lock and socket go with it: the next launch on that display starts afresh.
left=$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -name 'lumitravex-*')
[ -z "$left" ] || fail "X server gone: left behind $left"
for _ in $(seq 100); do
  [ "$(grep -c "^ended reason=" "$work/receiver.out")" -gt "$ended" ] && break
  sleep 0.1
done
[ "$(grep -c "^ended reason=" "$work/receiver.out")" -gt "$ended" ] || fail "the receiver never saw the session end"
[ -n "${LUMI_E2E_VERBOSE:-}" ] && tail -n 30 "$work/again.err"
echo "app_lifecycle: ok"
