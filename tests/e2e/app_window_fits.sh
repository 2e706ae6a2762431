#!/usr/bin/env bash
# The main window stays inside a small screen: the program on a 1366x768 Xvfb with openbox, its own folders
# and buses, is asked to pair by a new host (the peer tool). While the pairing card shows, the window,
# title bar and borders included, lies inside the desktop's work area, and the card's two answers,
# "Refuser" and "Autoriser", are on screen inside the window (read through AT-SPI, as a screen reader
# would). Usage: app_window_fits.sh <build>/bin
set -uo pipefail
bin=${1:?usage: app_window_fits.sh <bin directory>}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=${LUMI_SOURCE_DIR:-$(cd "$here/../.." && pwd)}
if [ "${2:-}" != "--inside" ]; then
  exec "$source_dir/scripts/with-x" --size 1366x768 -- bash "$0" "$bin" --inside
fi
. "$here/lib/common.bash"
remember() { :; }  # every process started is stopped by pid on exit (common.bash)
. "$here/lib/app_sides.bash"
side_up receiver "$DISPLAY"

echo '{"onboardingDone": true}' >"$work/receiver/config/Lumitravex/defaults.json"
app_start receiver 1
program=$app_pid
port=$(receiver_port receiver 1) || exit 1
# The window is read through AT-SPI from now on (the host below waits 10 s for an answer, no more).
atspi receiver checked "Utiliser cet ordinateur comme écran" | grep -qx on || fail "the receiver's switch is off"

# A host the program has never met asks to pair.
mkdir -p "$work/host"
LUMITRAVEX_TEST_PATTERN=1 "$peer" --role host --connect "127.0.0.1:$port" --name "MacBook Pro de Léa" \
  --dir "$work/host" --timeout 120 >"$work/host.out" 2>"$work/host.err" &
pids+=("$!")
wait_for_text "$work/host.out" 30 "pairing required code=" || fail "the host was never asked for a code"
card="Demande d’association"
atspi receiver --within "$card" wait "Autoriser" "push button" >/dev/null || fail "no pairing card in the window"

# The work area (openbox: the whole screen, no panel) and the window's frame, from its own place and size
# and the frame openbox puts around it.
read -r ax ay aw ah <<<"$(xprop -root _NET_WORKAREA | sed 's/.*= //; s/,//g' | cut -d' ' -f1-4)"
window=$(xdotool search --onlyvisible --name '^Lumitravex$' 2>/dev/null | head -1)
[ -n "$window" ] || fail "no main window"
inside=""
for _ in $(seq 50); do
  read -r x y w h <<<"$(xwininfo -id "$window" |
    awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /^ *Width/ {w=$NF} /^ *Height/ {h=$NF}
         END {print x, y, w, h}')"
  read -r left right top bottom <<<"$(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')"
  frame="$((x - ${left:-0})) $((y - ${top:-0})) $((w + ${left:-0} + ${right:-0})) $((h + ${top:-0} + ${bottom:-0}))"
  read -r fx fy fw fh <<<"$frame"
  if [ -n "${top:-}" ] && [ "$fx" -ge "$ax" ] && [ "$fy" -ge "$ay" ] &&
    [ $((fx + fw)) -le $((ax + aw)) ] && [ $((fy + fh)) -le $((ay + ah)) ]; then
    inside=yes
    break
  fi
  sleep 0.1
done
[ -n "$inside" ] || fail "the window's frame ($frame) leaves the work area ($ax $ay $aw $ah)"

# Both answers show whole, on screen and inside the window (not scrolled out of it).
for answer in Refuser Autoriser; do
  read -r bx by bw bh <<<"$(atspi receiver --within "$card" extents "$answer" "push button")"
  [ -n "${bh:-}" ] || fail "no place for $answer"
  [ "$bx" -ge "$x" ] && [ "$by" -ge "$y" ] && [ $((bx + bw)) -le $((x + w)) ] && [ $((by + bh)) -le $((y + h)) ] ||
    fail "$answer at $bx $by ${bw}x$bh is not inside the window at $x $y ${w}x$h"
done

app_quit receiver "$program"
echo "app_window_fits: ok (window $frame in a work area of ${aw}x$ah)"
