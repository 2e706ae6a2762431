#!/usr/bin/env bash
# The self-test and its report as a user runs them: the program's host role streams a virtual display of
# its own Xorg-dummy server to a receiver (the tool, drawing it full screen on an Xvfb of its own); the menu
# line "Sonde : lancer l’auto-test (15 s)" is chosen through AT-SPI; about 15 s later the report is on the
# Desktop beside its raw data. Checked: the Auto-test section with the "mire" and "repos" phases and a
# verdict; the raw file read back by the report tool, given the report's title, context lines and
# duration, gives the same Markdown byte for byte; the folder was handed to the desktop's opener as an
# argument. Usage: selftest_report.sh <build>/bin
set -uo pipefail
bin=${1:?usage: selftest_report.sh <bin directory>}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

# --- outer part: the host's Xorg-dummy, then the receiver's Xvfb, both stopped by pid by scripts/with-x ---
if [ "${2:-}" != "--inside" ]; then
  exec "$source_dir/scripts/with-x" --xorg-dummy --size 1920x1080 -- \
    bash -c 'export SELFTEST_HOST_DISPLAY=$DISPLAY; exec "$0" --size 1280x720 -- bash "$1" "$2" --inside' \
    "$source_dir/scripts/with-x" "$0" "$bin"
fi

# --- inside part: DISPLAY is the receiver's Xvfb, SELFTEST_HOST_DISPLAY the program's Xorg --------------
. "$here/lib/common.bash"
app="$bin/lumitravex"
report="$bin/lumitravex-report"
receiver_display=$DISPLAY
host_display=${SELFTEST_HOST_DISPLAY:?}
[ -x /usr/bin/python3 ] && /usr/bin/python3 -c 'import pyatspi' 2>/dev/null ||
  fail "python3-pyatspi is needed (scripts/setup)"
[ -x /usr/libexec/at-spi-bus-launcher ] || fail "at-spi2-core is needed (scripts/setup)"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" QT_QPA_PLATFORM=xcb
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_RUNTIME_DIR="$work/run" LUMITRAVEX_NO_MOVE_PROMPT=1 USBMUXD_SOCKET_ADDRESS="UNIX:$work/no-usbmuxd"
mkdir -p "$HOME/Desktop" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/Lumitravex" "$work/receiver" "$work/path"
chmod 700 "$XDG_RUNTIME_DIR"
# The desktop's opener, standing in for a file manager: it notes what it was given.
cat >"$work/path/xdg-open" <<SH
#!/bin/sh
printf '%s\n' "\$@" >>"$work/opened"
SH
chmod +x "$work/path/xdg-open"
export PATH="$work/path:$PATH"

# The receiver, drawing the stream full screen on its own server, accepting the pairing by itself.
DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" DISPLAY="$receiver_display" \
  "$peer" --role receiver --controller --window --listen 0 --name "Récepteur" --dir "$work/receiver" \
  >"$work/receiver.out" 2>"$work/receiver.err" &
pids+=("$!")
port=$(listening_port "$work/receiver.out" 15) || fail "the receiver never listened"
# Paired beforehand through the program's own files; it then reconnects this trusted address by itself.
DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" "$peer" --role host --controller --connect "127.0.0.1:$port" \
  --name Bureau --dir "$XDG_DATA_HOME/Lumitravex" >"$work/pairing.out" 2>"$work/pairing.err" &
pairing=$!
pids+=("$pairing")
wait_for_text "$work/pairing.out" 30 "state=streaming" || fail "the pairing did not stream"
kill -TERM "$pairing"
wait_for_exit "$pairing" 15 || fail "the pairing host did not end"
wait_for_text "$work/receiver.out" 10 "ended reason=" || fail "the pairing session did not end"
cat >"$XDG_CONFIG_HOME/Lumitravex/defaults.json" <<JSON
{"manualAddresses": ["127.0.0.1:$port"], "autoConnectArmed": true,
 "autoConnectReceivers": ["manual:127.0.0.1:$port"], "onboardingDone": true}
JSON

# A session bus of the test's own with the accessibility bus, so the menu can be read and chosen.
dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 >"$work/bus" 2>"$work/bus.err" ||
  fail "no session bus"
export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$work/bus")
pids+=("$(sed -n 2p "$work/bus")")
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/atspi.out" 2>"$work/atspi.err" &
pids+=("$!")

DISPLAY="$host_display" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$app" >"$work/app.out" 2>"$work/app.err" &
app_pid=$!
pids+=("$app_pid")
wait_for_text "$work/app.err" 30 "launch complete" || fail "the program did not start"
wait_for_text "$work/receiver.out" 60 "phase streaming" || fail "the program's host never streamed"
wait_for_text "$work/receiver.out" 30 "presentation on" || fail "the receiver never drew the stream"

DISPLAY="$host_display" /usr/bin/python3 "$here/lib/atspi.py" --timeout 30 \
  menu "Sonde : lancer l’auto-test (15 s)" >"$work/press.out" 2>"$work/press.err" ||
  fail "could not choose the self-test in the menu"
wait_for_text "$work/app.err" 5 "self-test: started on display" || fail "the self-test did not start"

md=""
for _ in $(seq 400); do
  md=$(ls "$HOME/Desktop"/Lumitravex-rapport-*.md 2>/dev/null | head -1)
  [ -n "$md" ] && [ -f "${md%.md}-brut.jsonl" ] && break
  sleep 0.1
done
[ -n "$md" ] || fail "no report on the Desktop 40 s after the self-test began"
raw="${md%.md}-brut.jsonl"
cp "$md" "$work/report.out"

grep -qx '## Auto-test' "$md" || fail "no Auto-test section"
grep -q '^| mire | ' "$md" || fail "no 'mire' phase"
grep -q '^| repos | ' "$md" || fail "no 'repos' phase"
verdict=$(sed -n '/^## Diagnostic automatique$/,/^## /p' "$md" | grep -c '^- ')
[ "$verdict" -ge 1 ] || fail "no verdict"

# One engine, two callers: the tool reads the raw file back into the same report.
title=$(sed -n '1s/^# //p' "$md")
context=()
while IFS= read -r line; do context+=(--context "$line"); done < <(sed -n '3,/^- Durée enregistrée/p' "$md" |
  grep -v '^- Durée enregistrée' | sed 's/^- //')
duration=$(sed -n 's/^- Durée enregistrée : \(.*\) · sources.*/\1/p' "$md")
seconds=$(echo "$duration" | awk '{ if ($2 == "min") print $1 * 60 + $3; else print $1 }')
name=$(sed -n 's/^- Durée enregistrée : .* · sources : \(.*\) (cet ordinateur).*/\1/p' "$md")
"$report" --in "$raw" --title "$title" --name "$name" --duration "$seconds" "${context[@]}" \
  >"$work/again.md" 2>"$work/again.err" || fail "the report tool failed on the raw file"
cmp -s <(cat "$md"; echo) "$work/again.md" || { diff "$md" "$work/again.md" | head -20 >&2; fail "the tool's report differs"; }

wait_for_text "$work/opened" 10 "$HOME/Desktop" || fail "the Desktop was not handed to the opener"
kill -TERM "$app_pid"
wait_for_exit "$app_pid" 20 || fail "the program did not end"
echo "selftest_report: ok ($(basename "$md"), $seconds s recorded)"
