#!/usr/bin/env bash
# DNS-SD against a real avahi-daemon, in a network namespace of this test's own with a private system bus:
# nothing is announced on the machine's network or bus. One Avahi test at a time (the daemon writes a
# machine-wide pid file), so the whole run holds a lock.
set -u
bin=$1
source "$(dirname "$0")/lib/common.bash"

if [ "$(id -u)" != 0 ] || ! command -v avahi-daemon >/dev/null || ! command -v ip >/dev/null; then
  echo "SKIP: needs root, avahi-daemon and ip"
  exit 0
fi
exec 9>/tmp/lumitravex-avahi.lock
flock -w 120 9 || fail "another Avahi test holds the lock"

ns="lumi$$"
D="$work/stack"
mkdir -p "$D/dbus" "$D/avahi"
sed -e 's|<user>messagebus</user>||' -e "s|/run/dbus/pid|$D/dbus/pid|" \
    -e "s|unix:path=/run/dbus/system_bus_socket|unix:path=$D/dbus/system_bus_socket|" \
    -e 's|<includedir>system.d</includedir>|<includedir>/usr/share/dbus-1/system.d</includedir>|' \
    /usr/share/dbus-1/system.conf > "$D/dbus/system.conf"
printf '[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\nenable-dbus=yes\n[wide-area]\nenable-wide-area=no\n[publish]\npublish-hinfo=no\npublish-workstation=no\n' > "$D/avahi/avahi-daemon.conf"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$D/dbus/system_bus_socket"

stop_stack() {
  [ -n "${avahi_pid:-}" ] && kill "$avahi_pid" 2>/dev/null && wait "$avahi_pid" 2>/dev/null
  [ -n "${dbus_pid:-}" ] && kill "$dbus_pid" 2>/dev/null
  ip netns del "$ns" 2>/dev/null
  cleanup
}
trap stop_stack EXIT

ip netns add "$ns" || fail "cannot create network namespace"
ip -n "$ns" link set lo up
ip -n "$ns" link set lo multicast on
# A browser started before the bus and the daemon exist waits, then finds them by itself.
USBMUXD_SOCKET_ADDRESS="UNIX:$work/no-usbmuxd.sock" "$peer" --browse --seconds 120 >"$work/early.out" 2>"$work/early.err" &
early_pid=$!
pids+=("$early_pid")
wait_for_text "$work/early.err" 10 "waiting for the mDNS daemon" || fail "no waiting state without a daemon"
dbus_pid=$(dbus-daemon --config-file="$D/dbus/system.conf" --fork --print-pid) || fail "no private bus"
ip netns exec "$ns" avahi-daemon -f "$D/avahi/avahi-daemon.conf" --no-drop-root --no-chroot \
  >"$work/avahi.out" 2>"$work/avahi.err" &
avahi_pid=$!
for ((i = 0; i < 100; i++)); do
  dbus-send --system --print-reply --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetState 2>/dev/null |
    grep -q 'int32 2' && break
  sleep 0.1
done
((i < 100)) || fail "avahi-daemon never became ready"

# Our browser and advertiser against the daemon.
LUMI_AVAHI_STACK=1 "$bin/lumi_platform_tests" --gtest_filter='AvahiStackRunByE2eAvahiDiscovery.*' >"$work/gtest.out" 2>&1 ||
  fail "browser/advertiser tests failed"
grep -q "SKIPPED" "$work/gtest.out" && fail "the stack tests skipped"
grep -q '^\[  PASSED  \] 2 tests' "$work/gtest.out" || fail "the stack tests did not all run"

# The peer tool lists a published receiver, and in the same run a tablet behind a fake usbmuxd whose
# tunnel leads to a listening receiver.
avahi-publish -s "Salon" _lumitravex._tcp 52801 id=ABCD1234 model=iPad13,4 px=2732x2048 >"$work/publish.out" 2>&1 &
pids+=($!)
"$peer" --role receiver --listen 0 --name "Tablette USB" >"$work/receiver.out" 2>"$work/receiver.err" &
pids+=($!)
tunnel_port=$(listening_port "$work/receiver.out" 10) || fail "the receiver never listened"
"$bin/lumi_fake_usbmuxd" --socket "$work/usbmuxd.sock" \
  --tunnel-port "$tunnel_port" >"$work/usbmuxd.out" 2>"$work/usbmuxd.err" &
pids+=($!)
wait_for_text "$work/usbmuxd.out" 10 "ready path=" || fail "the fake usbmuxd never got ready"
USBMUXD_SOCKET_ADDRESS="UNIX:$work/usbmuxd.sock" "$peer" --browse --seconds 3 >"$work/browse.out" 2>"$work/browse.err" ||
  fail "--browse failed"
grep -qF "receiver id=ABCD1234 name=Salon model=iPad13,4 px=2732x2048 via=bonjour" "$work/browse.out" ||
  fail "Salon not listed"
grep -qE "^receiver id=[^ ]+ name=Tablette USB model=[^ ]+ px=- via=usb wired=no\$" "$work/browse.out" ||
  fail "the USB tablet not listed"
tail -n 1 "$work/browse.out" | grep -qx "browse done" || fail "no final line"
wait_for_text "$work/early.out" 30 "receiver id=ABCD1234 name=Salon " || fail "the early browser never found Salon"

# The host controller lists what it finds with --browse, and quits cleanly on SIGTERM.
USBMUXD_SOCKET_ADDRESS="UNIX:$work/usbmuxd.sock" "$peer" --role host --controller --browse \
  >"$work/controller.out" 2>"$work/controller.err" &
controller_pid=$!
pids+=("$controller_pid")
wait_for_text "$work/controller.out" 20 "listed id=ABCD1234 name=Salon" || fail "the controller never listed Salon"
wait_for_text "$work/controller.out" 20 "name=Tablette USB" || fail "the controller never listed the USB tablet"
kill -TERM "$controller_pid"
wait_for_exit "$controller_pid" 20 || fail "the controller did not quit"
[ "$status" -eq 0 ] || fail "controller exit status $status"
tail -n 1 "$work/controller.out" | grep -qx "controller ended" || fail "no final controller line"
echo "PASS"
