#!/usr/bin/env bash
# Keys from a receiver on Xorg with the dummy driver, whose keycodes are not the evdev ones (Left is 100
# there, 113 is Alt_R): every key of the table must be held down as the key symbol it means. And a host
# killed while a key is down leaves it down on the server (XTest presses outlive their client): the next
# host lets go of it. Keys are read from the XTest keyboard's state with xinput.
# Usage: host_keys.sh <build>/bin
set -uo pipefail
bin=${1:?usage: host_keys.sh <bin directory>}
source_dir=${LUMI_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
if [ -z "${LUMI_KEYS_INNER:-}" ]; then
  LUMI_KEYS_INNER=1 exec "$source_dir/scripts/with-x" --xorg-dummy --size 1280x800 -- bash "$0" "$bin"
fi
. "$(dirname "$0")/lib/common.bash"
command -v xinput >/dev/null || fail "xinput is missing (scripts/setup installs it)"

# X keycodes that synthetic input holds down, one a line.
xtest_down() {
  xinput query-state "Virtual core XTEST keyboard" | sed -n 's/^[[:space:]]*key\[\([0-9]*\)\]=down$/\1/p'
}
# The key symbols of keycode $1 in the server's keymap now.
symbols_of() {
  xmodmap -pke | sed -n "s/^keycode *$1 = //p"
}
# A receiver that sends $1 and keeps its link open until it is stopped; sets `port` and `receiver_pid`.
start_receiver() {
  "$peer" --role receiver --listen 0 --once --send-input "$1" >"$work/$2.out" 2>"$work/$2.err" &
  receiver_pid=$!
  pids+=("$receiver_pid")
  port=$(listening_port "$work/$2.out" 10) || fail "the receiver never listened"
}
start_host() {
  "$peer" --role host --connect "127.0.0.1:$port" --inject >"$work/$1.out" 2>"$work/$1.err" &
  host_pid=$!
  pids+=("$host_pid")
}

# 1. Every key of the table, modifiers last (a plain key with no modifier flags lets go of them), Caps
# Lock aside (it toggles, it is never held), the two JIS keys aside (no symbol on a US layout).
expected="0:a 1:s 2:d 3:f 4:h 5:g 6:z 7:x 8:c 9:v 10:less 11:b 12:q 13:w 14:e 15:r 16:y 17:t 18:1 19:2 20:3
21:4 22:6 23:5 24:equal 25:9 26:7 27:minus 28:8 29:0 30:bracketright 31:o 32:u 33:bracketleft 34:i 35:p
36:Return 37:l 38:j 39:apostrophe 40:k 41:semicolon 42:backslash 43:comma 44:slash 45:n 46:m 47:period
48:Tab 49:space 50:grave 51:BackSpace 53:Escape 64:F17 65:KP_Decimal 67:KP_Multiply 69:KP_Add 71:Num_Lock
72:XF86AudioRaiseVolume 73:XF86AudioLowerVolume 74:XF86AudioMute 75:KP_Divide 76:KP_Enter
78:KP_Subtract 79:F18 80:F19 81:KP_Equal 82:KP_0 83:KP_1 84:KP_2 85:KP_3 86:KP_4 87:KP_5 88:KP_6 89:KP_7
90:F20 91:KP_8 92:KP_9 95:KP_Separator 96:F5 97:F6 98:F7 99:F3 100:F8 101:F9 102:Eisu_toggle 103:F11
104:Hiragana_Katakana 105:F13 106:F16 107:F14 109:F10 110:Menu 111:F12 113:F15 114:Insert 115:Home
116:Prior 117:Delete 118:F4 119:End 120:F2 121:Next 122:F1 123:Left 124:Right 125:Down 126:Up
54:Super_R 55:Super_L 56:Shift_L 58:Alt_L 59:Control_L 60:Shift_R 61:Alt_R 62:Control_R"
script=""
count=0
for pair in $expected; do
  script+="keyDown,${pair%%:*};"
  count=$((count + 1))
done
start_receiver "$script" receiver1
start_host host1
# Up to 30 s: on a loaded machine the host's start and the spare keycodes' bindings take a while.
for _ in $(seq 300); do
  [ "$(grep -c '^injected key code=.* down=1$' "$work/host1.out")" -ge "$count" ] && break
  sleep 0.1
done
[ "$(grep -c '^injected key code=.* down=1$' "$work/host1.out")" -eq "$count" ] \
  || fail "the host posted $(grep -c '^injected key' "$work/host1.out") of $count keys"
down=$(xtest_down)
[ "$(echo "$down" | grep -c .)" -eq "$count" ] || fail "$(echo "$down" | grep -c .) keys down, $count sent"
held=" "
for kc in $down; do held+="$(symbols_of "$kc") "; done
for pair in $expected; do
  case "$held" in *" ${pair#*:} "*) ;; *) fail "key ${pair%%:*} is not held as ${pair#*:}" ;; esac
done
# The receiver leaves: everything is let go, and the spare keycodes given back.
kill "$receiver_pid"
wait_for_exit "$host_pid" 20 || fail "the host did not end after the receiver left"
[ -z "$(xtest_down)" ] || fail "keys still down after the session: $(xtest_down | tr '\n' ' ')"
xmodmap -pke | grep -qw F13 && fail "F13 is still bound after the host's end"
echo "ok: $count keys held as their symbols"

# 2. A host killed while it holds A: the key stays down until the next host starts.
start_receiver "keyDown,0" receiver2
start_host host2
wait_for_text "$work/host2.out" 20 "injected key code=0 down=1" || fail "the host never pressed A"
[ "$(xtest_down)" = 38 ] || fail "A is not the key down: '$(xtest_down)'"
kill -9 "$host_pid"
wait "$host_pid" 2>/dev/null
[ "$(xtest_down)" = 38 ] || fail "A was let go without the host: the check below would prove nothing"
kill "$receiver_pid" 2>/dev/null
wait "$receiver_pid" 2>/dev/null

start_receiver "keyUp,1" receiver3
start_host host3
wait_for_text "$work/host3.err" 20 "still held down at start" || fail "the new host released nothing at start"
grep -q "released X keys \[38\] and buttons \[\] still held down at start" "$work/host3.err" \
  || fail "the new host did not release A"
[ -z "$(xtest_down)" ] || fail "keys down after the new host started: $(xtest_down | tr '\n' ' ')"
kill "$receiver_pid"
wait_for_exit "$host_pid" 20 || fail "the new host did not end"
[ -z "$(xtest_down)" ] || fail "keys down after the new host ended: $(xtest_down | tr '\n' ' ')"
echo "ok: a killed host's key released by the next"
