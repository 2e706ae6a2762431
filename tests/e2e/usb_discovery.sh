#!/usr/bin/env bash
# A receiver reached over USB: a fake usbmuxd announces one device whose tunnel leads to a listening
# lumitravex-peer receiver; `lumitravex-peer --browse`, pointed at the fake through
# USBMUXD_SOCKET_ADDRESS, opens the tunnel, reads the receiver's hello and prints its via=usb line.
# No Avahi here: the browser is pointed at a system bus that does not exist, so it only waits.
# Usage: usb_discovery.sh <build>/bin
set -uo pipefail
bin=${1:?usage: usb_discovery.sh <bin directory>}
. "$(dirname "$0")/lib/common.bash"
fake="$bin/lumi_fake_usbmuxd"
[ -x "$fake" ] || fail "no $fake"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-system-bus"

"$peer" --role receiver --listen 0 --name "Tablette USB" >"$work/receiver.out" 2>"$work/receiver.err" &
pids+=($!)
port=$(listening_port "$work/receiver.out" 10) || fail "the receiver never listened"
receiver_id=$(sed -n 's/.*this peer is \([0-9A-F-]*\) .*/\1/p' "$work/receiver.err" | head -n 1)
[ -n "$receiver_id" ] || fail "no receiver id in its log"

"$fake" --socket "$work/usbmuxd.sock" --tunnel-port "$port" --device-id 7 --serial USB0007 \
  >"$work/usbmuxd.out" 2>"$work/usbmuxd.err" &
fake_pid=$!
pids+=("$fake_pid")
wait_for_text "$work/usbmuxd.out" 10 "ready path=" || fail "the fake usbmuxd never got ready"

USBMUXD_SOCKET_ADDRESS="UNIX:$work/usbmuxd.sock" "$peer" --browse --seconds 3 \
  >"$work/browse.out" 2>"$work/browse.err" || fail "--browse failed"

# The tablet's line, once: id, name and model come from the hello read through the tunnel.
usb_lines=$(grep -c ' via=usb ' "$work/browse.out")
[ "$usb_lines" -eq 1 ] || fail "expected one via=usb line, got $usb_lines"
grep -qE "^receiver id=$receiver_id name=Tablette USB model=[^ ]+ px=- via=usb wired=no\$" "$work/browse.out" ||
  fail "the via=usb line does not name the receiver"
grep -q ' via=bonjour ' "$work/browse.out" && fail "a Bonjour receiver appeared without a daemon"
[ "$(tail -n 1 "$work/browse.out")" = "browse done" ] || fail "no final line"

# The daemon saw the listener, then one tunnel to the receiver port on device 7; the receiver saw the
# probe connection come and go.
kill -TERM "$fake_pid"
wait_for_exit "$fake_pid" 10 || fail "the fake usbmuxd did not stop"
grep -q '^request Listen ' "$work/usbmuxd.out" || fail "no Listen request"
grep -qE '^request Connect tag=[0-9]+ device=7 port=52801$' "$work/usbmuxd.out" || fail "no Connect to 52801"
[ "$(grep -c '^request Connect ' "$work/usbmuxd.out")" -eq 1 ] || fail "the probe was repeated"
wait_for_text "$work/receiver.out" 10 "closed " || fail "the hello probe never reached the receiver"
echo "PASS"
