#!/usr/bin/env bash
# The whole story of two lumitravex programs that never met, driven only as a user would: through their
# windows over AT-SPI, the keyboard and the pointer. The host program runs on Xorg with the dummy driver
# (spare outputs for its virtual display), the receiver program on its own Xvfb, each with openbox, its own
# home and XDG folders and its own session and accessibility buses, over 127.0.0.1 (the typed address).
#   1. The receiver's switch is turned on in its window; it listens.
#   2. The host adds it by its address ("Adresse IP…", the field, "Ajouter") and presses "Utiliser comme
#      écran"; both windows show the same code; Return on the receiver's pairing card accepts.
#   3. The receiver's screen is covered by one window showing the host's virtual display (a colour painted
#      on the host reaches it); a click on the receiver lands there; the statistics box, switched on from
#      the receiver's menu, darkens the picture's top-right corner.
#   4. The self-test, chosen from the host's menu while it streams, leaves its report on the host's Desktop.
#   5. The receiver quits: the host's card offers the connection again, its virtual display goes, and the
#      report made from its menu has the receiver's reason in its journal; the host quits. Both exit 0.
#   6. Second run: the host comes back to the remembered receiver by itself, and no code is asked.
# Nothing either program started stays behind. Usage: app_story.sh <build>/bin
set -uo pipefail
bin=${1:?usage: app_story.sh <bin directory>}
here=$(cd "$(dirname "$0")" && pwd)

# --- outer part: two X servers of our own ---------------------------------------------------------------
if [ "${2:-}" != "--inside" ]; then
  . "$here/lib/two_servers.bash"
  two_servers app_story "$0" "$bin" --xorg-dummy --size 1920x1080
fi

# --- inside part: DISPLAY is the receiver's Xvfb, TWO_HOST_DISPLAY the host's Xorg ------------------------
ledger=${3:?}
. "$here/lib/common.bash"
echo "$LUMI_X_PID $TWO_HOST_X_PID" >"$ledger/pids"
remember() { echo "$1" >>"$ledger/pids"; }
. "$here/lib/app_sides.bash"
receiver_display=$DISPLAY
host_display=${TWO_HOST_DISPLAY:?}
. "$here/lib/pair_screens.bash"
side_up receiver "$receiver_display"
side_up host "$host_display"
switch="Utiliser cet ordinateur comme écran"
blue="48 128 208"

# Starts the receiver program; sets receiver and port (the one it listens on, from its log).
receiver_runs=0
start_receiver() {
  receiver_runs=$((receiver_runs + 1))
  app_start receiver $receiver_runs
  receiver=$app_pid
}
listening_port() {
  port=$(receiver_port receiver $receiver_runs) || exit 1
}
host_runs=0
start_host() {
  host_runs=$((host_runs + 1))
  app_start host $host_runs
  host=$app_pid
}

# 1. The receiver's switch, off at first, turned on in its window.
echo '{"onboardingDone": true, "receiverEnabled": false}' >"$work/receiver/config/Lumitravex/defaults.json"
start_receiver
[ "$(atspi receiver checked "$switch")" = off ] || fail "the receiver's switch is not off at first"
atspi receiver press "$switch" >/dev/null || fail "could not turn the receiver's switch on"
listening_port
address="127.0.0.1:$port"

# 2. The host adds the receiver by its address and asks to use it; both windows show the same code.
echo '{"onboardingDone": true, "receiverEnabled": false}' >"$work/host/config/Lumitravex/defaults.json"
start_host
atspi host add-address "Adresse IP…" "Adresse IP" "Ajouter" "$address" >/dev/null ||
  fail "could not type the address in the host's window"
atspi host --within "$address" press "Utiliser comme écran" >/dev/null || fail "could not press Utiliser comme écran"
host_code=$(atspi host --within "$address" --timeout 30 code) || fail "no code on the host's card"
receiver_code=$(atspi receiver --within "Demande d’association" --timeout 30 code) ||
  fail "no code on the receiver's pairing card"
[ "$host_code" = "$receiver_code" ] || fail "the host shows $host_code, the receiver $receiver_code"

# Return on the receiver accepts: the pairing card has the keyboard from its appearance.
window=$(DISPLAY=$receiver_display xdotool search --onlyvisible --name '^Lumitravex$' 2>/dev/null | head -1)
[ -n "$window" ] || fail "no window of the receiver's"
for _ in $(seq 50); do
  [ "$(DISPLAY=$receiver_display xdotool getactivewindow 2>/dev/null)" = "$window" ] && break
  DISPLAY=$receiver_display xdotool windowactivate "$window" 2>/dev/null
  sleep 0.1
done
DISPLAY=$receiver_display xdotool key Return
atspi receiver gone "Demande d’association" >/dev/null || fail "Return did not answer the pairing card"

# 3. The receiver shows the host's virtual display full screen; a click lands on it.
wait_covered 60 "1280 720" || fail "the receiver's screen is not covered by one window: $(receiver_windows)"
for _ in $(seq 50); do [ -n "$(virtual_displays)" ] && break; sleep 0.2; done
read -r vw vh vx vy <<<"$(virtual_displays | head -1)"
[ "${vx:-0}" -ge 1920 ] 2>/dev/null || fail "no virtual display beside the host's output"
DISPLAY=$host_display xsetroot -solid '#3080d0'
wait_pixel 15 "640 360" "$blue" || fail "the host's colour never reached the receiver (read $seen)"
atspi host --within "$address" --timeout 30 wait "Connecté" >/dev/null || fail "the host's card is not Connecté"
DISPLAY=$receiver_display xdotool mousemove 640 360 click 1
wait_pointer 5 $((vx + vw / 2)) $((vy + vh / 2)) ||
  fail "the click landed at $px $py on the host, not near $((vx + vw / 2)) $((vy + vh / 2))"

# The statistics box, from the receiver's menu, darkens the top-right corner of the picture.
wait_pixel 5 "1258 22" "$blue" || fail "the top-right corner is not the host's colour before the box (read $seen)"
atspi receiver menu "Afficher les statistiques à l’écran" >/dev/null || fail "no statistics line in the menu"
darker=no
for _ in $(seq 100); do
  read -r r g b <<<"$(receiver_pixel 1258 22)"
  [ "${b:-255}" -lt 150 ] && { darker=yes; break; }
  sleep 0.1
done
DISPLAY=$receiver_display import -window root "$work/stats.png" 2>/dev/null
[ $darker = yes ] || fail "the statistics box never showed at the top-right corner (read $r $g $b)"
wait_pixel 5 "400 500" "$blue" || fail "the statistics box covers the middle of the picture (read $seen)"

# 4. The self-test from the host's menu, while it streams: the report lands on the host's Desktop.
atspi host menu "Sonde : lancer l’auto-test (15 s)" >/dev/null || fail "no self-test line in the host's menu"
wait_for_text "$work/host-1.err" 10 "self-test: started on display" || fail "the self-test did not start"
report=""
for _ in $(seq 400); do
  report=$(ls "$work/host/Desktop"/Lumitravex-rapport-*.md 2>/dev/null | head -1)
  [ -n "$report" ] && break
  sleep 0.1
done
[ -n "$report" ] || fail "no report on the host's Desktop 40 s after the self-test began"
grep -qx '## Auto-test' "$report" || fail "the report has no Auto-test section"
atspi host press "OK" >/dev/null || fail "no alert about the report on the host"
atspi host gone "OK" >/dev/null || fail "the host's alert stayed"

# 5. The receiver quits: the session ends on the host with the receiver's reason, its display goes.
app_quit receiver "$receiver"
atspi host --within "$address" --timeout 15 wait "Utiliser comme écran" "push button" >/dev/null ||
  fail "the host's card did not offer Utiliser comme écran again"
# An end by the receiver is no error: the window shows no text for it; the report's journal has its reason.
atspi host menu "Sonde : créer le rapport de test" >/dev/null || fail "no report line in the host's menu"
second=""
for _ in $(seq 100); do
  second=$(ls "$work/host/Desktop"/Lumitravex-rapport-*.md 2>/dev/null | grep -vxF "$report" | head -1)
  [ -n "$second" ] && break
  sleep 0.1
done
[ -n "$second" ] || fail "no second report on the host's Desktop"
atspi host press "OK" >/dev/null || fail "no alert about the second report on the host"
grep -q "session.state receiver=$address state=ended.*Arrêté sur l’écran récepteur" "$second" ||
  fail "the host's journal has no end with the receiver's reason: $(grep 'session.state' "$second" | tail -3)"
for _ in $(seq 100); do [ -z "$(virtual_displays)" ] && break; sleep 0.1; done
[ -z "$(virtual_displays)" ] || fail "the host's virtual display outlived the session: $(virtual_displays)"
app_quit host "$host"

# 6. Second run: the receiver (its switch remembered on) and the host, which comes back by itself.
start_receiver
listening_port
[ "127.0.0.1:$port" = "$address" ] || fail "the receiver listens on another port the second time ($port)"
start_host
# Nobody answers a code this time: a host asking for one would leave the screen uncovered.
wait_covered 60 "1280 720" || fail "the second run did not stream (windows: $(receiver_windows))"
atspi host --within "$address" --timeout 30 wait "Connecté" >/dev/null || fail "the host's card is not Connecté"

app_quit host "$host"
for _ in $(seq 100); do [ -z "$(virtual_displays)" ] && break; sleep 0.1; done
[ -z "$(virtual_displays)" ] || fail "the host left its virtual display: $(virtual_displays)"
app_quit receiver "$receiver"
echo "code $host_code on both windows; report $(basename "$report")"
