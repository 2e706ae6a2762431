#!/usr/bin/env bash
# The first-launch guide as a user meets it, on a private Xvfb with openbox and a fresh home folder: the
# guide comes up over the main window; Return walks it to Commencer, which closes it and remembers it;
# the next launch shows the main window and no guide. Usage: app_onboarding.sh <build>/bin
set -uo pipefail
bin=${1:?usage: app_onboarding.sh <bin directory>}
. "$(dirname "$0")/lib/common.bash"
app="$bin/lumitravex"
command -v openbox >/dev/null && command -v xdotool >/dev/null || fail "openbox and xdotool are needed (scripts/setup)"
# Never the machine's buses, folders or display.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/run" LUMITRAVEX_NO_MOVE_PROMPT=1 USBMUXD_SOCKET_ADDRESS="UNIX:$work/no-usbmuxd"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
guide='^Bienvenue dans Lumitravex$'

Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/x.err" &
pids+=("$!")
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(tr -dc '0-9' <"$work/display")"
for _ in $(seq 200); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
xdpyinfo >/dev/null 2>&1 || fail "Xvfb did not start"
openbox --sm-disable >"$work/wm.err" 2>&1 &
pids+=("$!")
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 && break; sleep 0.1; done

start_program() {
  "$app" >"$work/$1.out" 2>"$work/$1.err" &
  app_pid=$!
  pids+=("$app_pid")
  wait_for_text "$work/$1.err" 20 "launch complete" || fail "$1: the program did not start"
}
stop_program() {
  kill -TERM "$app_pid"
  wait_for_exit "$app_pid" 15 || fail "$1: the program did not end"
  [ "$status" -eq 0 ] || fail "$1: exit status $status"
}
visible() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }

# --- First launch on a fresh home: the guide over the main window.
start_program first
for _ in $(seq 100); do visible "$guide" && break; sleep 0.1; done
visible "$guide" || fail "first launch: no guide"
visible '^Lumitravex$' || fail "first launch: no main window under the guide"
# Return presses the default button: Continuer on each page, then Commencer.
for _ in $(seq 8); do
  visible "$guide" || break
  xdotool search --onlyvisible --name "$guide" windowactivate --sync key Return >/dev/null 2>&1
  sleep 0.5
done
visible "$guide" && fail "the guide did not close after its pages"
grep -q '"onboardingDone": *true' "$XDG_CONFIG_HOME/Lumitravex/defaults.json" 2>/dev/null ||
  fail "Commencer was not remembered: $(cat "$XDG_CONFIG_HOME/Lumitravex/defaults.json" 2>/dev/null)"
stop_program first

# --- Second launch: the main window, and no guide.
start_program second
for _ in $(seq 50); do visible '^Lumitravex$' && break; sleep 0.1; done
visible '^Lumitravex$' || fail "second launch: no main window"
sleep 1.5
visible "$guide" && fail "second launch: the guide came back"
stop_program second
echo "app_onboarding: ok"
