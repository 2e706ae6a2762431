#!/usr/bin/env bash
# The receiver controller of lumitravex-peer with --window on an Xorg-dummy server of its own, whose
# 1600x1200 panel the user runs at 1920x1080: the screen is in 1600x1200 while a host streams, and back in
# 1920x1080 after the host's bye, and after SIGTERM or SIGINT ends the receiver in the middle of a stream.
# Usage: local_display.sh <build>/bin
set -uo pipefail
bin=${1:?usage: local_display.sh <bin directory>}
src=${LUMI_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
if [ -z "${LUMI_LOCAL_DISPLAY_INNER:-}" ]; then
  # Without root there is no Xorg-dummy server, and nothing to check.
  [ "$(id -u)" -eq 0 ] || { echo "local_display: skipped (Xorg with the dummy driver needs root)"; exit 0; }
  LUMI_LOCAL_DISPLAY_INNER=1 exec "$src/scripts/with-x" --xorg-dummy --preferred 1600x1200 --size 1920x1080 \
    -- bash "$0" "$bin"
fi
. "$(dirname "$0")/lib/common.bash"
# Never the machine's buses; the display is the test's own.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
export LIBGL_ALWAYS_SOFTWARE=1

mode() { xrandr | sed -n 's/^DUMMY0 connected primary \([0-9]*x[0-9]*\)+.*/\1/p'; }
wait_for_mode() {
  local i
  for ((i = 0; i < 50; i++)); do
    [ "$(mode)" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
[ "$(mode)" = 1920x1080 ] || fail "the server does not start in 1920x1080 (it is in $(mode))"

mkdir -p "$work/receiver" "$work/host"
start_receiver() {
  rm -f "$work/receiver.out"  # so the wait below never reads the previous receiver's port
  "$peer" --role receiver --controller --window --listen 0 --name "Récepteur" --dir "$work/receiver" \
    >"$work/receiver.out" 2>"$work/receiver.err" &
  receiver=$!
  pids+=("$receiver")
  port=$(listening_port "$work/receiver.out" 20 last) || fail "the receiver never listened"
}
host() {
  "$peer" --role host --connect "127.0.0.1:$port" --name "Hôte" --dir "$work/host" "$@" >"$work/host.out" \
    2>"$work/host.err" &
  pids+=("$!")
  last=$!
}

start_receiver
# The host pairs first (the receiver accepts), then streams as a trusted host.
host --bye "Appairé"
wait_for_exit "$last" 30 || fail "pairing: the host did not end"
host --frames 150 --codec h264 --size 320x240 --fps 30 --bye "Fin du flux"
wait_for_text "$work/receiver.out" 20 "presentation on" || fail "bye: the stream was never shown"
wait_for_mode 1600x1200 || fail "bye: the screen is in $(mode) while the stream is shown"
wait_for_exit "$last" 60 || fail "bye: the host did not end"
wait_for_text "$work/receiver.out" 10 "presentation off" || fail "bye: the presentation never ended"
wait_for_mode 1920x1080 || fail "bye: the screen stays in $(mode) after the stream"

for signal in TERM INT; do
  host --frames 900 --codec h264 --size 320x240 --fps 30
  wait_for_text "$work/receiver.out" 20 "presentation on" || fail "$signal: the stream was never shown"
  wait_for_mode 1600x1200 || fail "$signal: the screen is in $(mode) while the stream is shown"
  kill "-$signal" "$receiver"
  wait_for_exit "$receiver" 15 || fail "$signal: the receiver did not end"
  # The exit status is not this test's: the window's teardown can still fail after the display is back.
  [ "$status" -eq 0 ] || echo "local_display: note: $signal: receiver exit status $status" >&2
  [ "$(mode)" = 1920x1080 ] || fail "$signal: the screen stays in $(mode) after the receiver ended"
  wait_for_exit "$last" 15 || fail "$signal: the host did not end with the receiver"
  [ "$signal" = INT ] || start_receiver
done
echo "local_display: ok"
