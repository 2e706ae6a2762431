#!/usr/bin/env bash
# The whole story of two lumitravex programs that never met, driven only as a user would: through their
# windows over AT-SPI, the keyboard and the pointer. The host program runs on Xorg with the dummy driver
# (spare outputs for its virtual display), the receiver program on its own Xvfb, each with openbox, its own
# home and XDG folders and its own session and accessibility buses, over 127.0.0.1 (the typed address).
#   1. The receiver's switch is turned on in its window; it listens, keeping the machine awake.
#   2. The host adds it by its address ("Adresse IP…", the field, "Ajouter") and presses "Utiliser comme
#      écran"; both windows show the same code; Return on the receiver's pairing card accepts.
#   3. The receiver's screen is covered by one window showing the host's virtual display (a colour painted
#      on the host reaches it), and the receiver keeps its screen awake; a click on the receiver lands
#      there; the pointer pushed past the receiver's left edge crosses onto the host's main display and
#      comes back; the statistics box, switched on from the receiver's menu, darkens the picture's
#      top-right corner.
#   4. The self-test, chosen from the host's menu while it streams, leaves its report on the host's Desktop.
#   5. The receiver quits: the host's card offers the connection again, its virtual display goes, and the
#      report made from its menu has the receiver's reason in its journal; the host quits. Both exit 0.
#   6. Second run: the host comes back to the remembered receiver by itself, and no code is asked; when
#      the host quits, the receiver no longer keeps its screen awake.
# Nothing either program started or took stays behind: no process, no inhibitor, no file outside its own
# folders, no mode or monitor on either X server. Usage: app_story.sh <build>/bin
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

# step NAME TEXT: says where the story is. With LUMI_STORY_PICTURES=DIR (scripts/try-pair) it also saves
# both screens there as NN-NAME-receiver.png and NN-NAME-host.png.
steps=0
step() {
  steps=$((steps + 1))
  echo "$steps. $2"
  [ -n "${LUMI_STORY_PICTURES:-}" ] || return 0
  local n
  n=$(printf %02d $steps)
  DISPLAY=$receiver_display import -window root "$LUMI_STORY_PICTURES/$n-$1-receiver.png" 2>/dev/null
  DISPLAY=$host_display import -window root "$LUMI_STORY_PICTURES/$n-$1-host.png" 2>/dev/null
}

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
# Switched on, the receiver keeps the machine from sleeping (one inhibitor); while it shows a stream, also
# its screen (one more), until the stream ends.
listening_held=$(side_inhibitors receiver)
[ "$listening_held" -ge 1 ] || fail "the receiver listens without keeping the machine awake"
# The host program is up before the first pictures, so that its screen shows its window, not an empty
# desktop.
echo '{"onboardingDone": true, "receiverEnabled": false}' >"$work/host/config/Lumitravex/defaults.json"
start_host
atspi host wait "Adresse IP…" >/dev/null || fail "the host's window does not show"
step switch-on "the receiver's switch is on: it listens on $address"

# 2. The host adds the receiver by its address and asks to use it; both windows show the same code.
atspi host add-address "Adresse IP…" "Adresse IP" "Ajouter" "$address" >/dev/null ||
  fail "could not type the address in the host's window"
atspi host --within "$address" wait "Utiliser comme écran" "push button" >/dev/null ||
  fail "no card for $address on the host"
step address "the host shows the receiver's card, added by its address"
atspi host --within "$address" press "Utiliser comme écran" >/dev/null || fail "could not press Utiliser comme écran"
host_code=$(atspi host --within "$address" --timeout 30 code) || fail "no code on the host's card"
receiver_code=$(atspi receiver --within "Demande d’association" --timeout 30 code) ||
  fail "no code on the receiver's pairing card"
[ "$host_code" = "$receiver_code" ] || fail "the host shows $host_code, the receiver $receiver_code"
step code "both windows show the code $host_code"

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
step full-screen "the receiver shows the host's virtual display (painted blue) full screen"
DISPLAY=$receiver_display xdotool mousemove 640 360 click 1
wait_pointer 5 $((vx + vw / 2)) $((vy + vh / 2)) ||
  fail "the click landed at $px $py on the host, not near $((vx + vw / 2)) $((vy + vh / 2))"
[ "$(side_inhibitors receiver)" -gt "$listening_held" ] ||
  fail "the receiver shows the stream without keeping its screen awake: $(cat "$work/receiver-inhibitors")"

# Pushed past the receiver's left edge, the pointer drives the host's pointer out of the virtual display
# onto the host's main display, left of it; pulled back, the host's pointer comes back into the virtual
# display and the receiver's pointer is its own again.
DISPLAY=$receiver_display xdotool mousemove 0 360
wait_pointer_where host 10 "x <= $vx + 2" || fail "the host's pointer is at $(pointer_of host), not at the left edge"
for _ in $(seq 40); do
  DISPLAY=$receiver_display xdotool mousemove_relative -- -10 0
  pointer_where host "x < $vx" && break
  sleep 0.05
done
wait_pointer_where host 5 "x < $vx" ||
  fail "pushing past the receiver's edge did not bring the host's pointer onto its main display: $(pointer_of host)"
crossed_at=$(pointer_of host)
for _ in $(seq 10); do DISPLAY=$receiver_display xdotool mousemove_relative -- -10 0; sleep 0.05; done
wait_pointer_where host 10 "x < ${crossed_at% *}" || fail "the host's pointer stayed at $(pointer_of host) while pushed"
pushed_to=$(pointer_of host)
for _ in $(seq 60); do
  pointer_where host "x >= $vx" && break
  DISPLAY=$receiver_display xdotool mousemove_relative -- 20 0
  sleep 0.05
done
wait_pointer_where host 10 "x >= $vx && x < $vx + $vw" ||
  fail "pulling back left the host's pointer at $(pointer_of host), outside the virtual display"
sleep 0.5
DISPLAY=$receiver_display xdotool mousemove 640 360
wait_pointer_where receiver 5 "x == 640 && y == 360" ||
  fail "the receiver's pointer is held at $(pointer_of receiver) after coming back"
wait_pointer 10 $((vx + vw / 2)) $((vy + vh / 2)) ||
  fail "the host's pointer did not follow the receiver's back to the middle: $px $py"
echo "   the pointer crossed onto the host's main display (pushed to $pushed_to) and came back"

# The statistics box, from the receiver's menu, darkens the top-right corner of the picture.
wait_pixel 5 "1258 22" "$blue" || fail "the top-right corner is not the host's colour before the box (read $seen)"
atspi receiver menu "Afficher les statistiques à l’écran" >/dev/null || fail "no statistics line in the menu"
darker=no
for _ in $(seq 100); do
  read -r r g b <<<"$(receiver_pixel 1258 22)"
  [ "${b:-255}" -lt 150 ] && { darker=yes; break; }
  sleep 0.1
done
[ $darker = yes ] || fail "the statistics box never showed at the top-right corner (read $r $g $b)"
step statistics "the statistics overlay, switched on from the receiver's menu"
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
step self-test "the self-test from the host's menu wrote $(basename "$report")"
atspi host press "OK" >/dev/null || fail "no alert about the report on the host"
atspi host gone "OK" >/dev/null || fail "the host's alert stayed"

# 5. The receiver quits: the session ends on the host with the receiver's reason, its display goes.
app_quit receiver "$receiver"
atspi host --within "$address" --timeout 15 wait "Utiliser comme écran" "push button" >/dev/null ||
  fail "the host's card did not offer Utiliser comme écran again"
step receiver-quit "the receiver quit: the host's card offers the connection again"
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
step second-run "second run: the host came back to the receiver by itself, no code asked"

app_quit host "$host"
for _ in $(seq 100); do [ -z "$(virtual_displays)" ] && break; sleep 0.1; done
[ -z "$(virtual_displays)" ] || fail "the host left its virtual display: $(virtual_displays)"
for _ in $(seq 50); do [ "$(side_inhibitors receiver)" = "$listening_held" ] && break; sleep 0.1; done
[ "$(side_inhibitors receiver)" = "$listening_held" ] ||
  fail "the receiver keeps its screen awake after the stream: $(cat "$work/receiver-inhibitors")"
app_quit receiver "$receiver"
step quit "both programs quit with status 0, leaving nothing behind"
echo "code $host_code on both windows; pointer pushed to $pushed_to on the host; report $(basename "$report")"
