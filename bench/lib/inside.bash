# Shared by the pair benchmarks' runs inside their X servers: never the machine's buses, the clock and CPU
# readings, and a receiver lumitravex-peer drawing in a window. Needs `work` and `peer`.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
export QT_QPA_PLATFORM=xcb
mkdir -p "$work/receiver" "$work/host"
now_ns() { python3 -c 'import time; print(time.monotonic_ns())'; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
# Starts the receiver tool (its options after the usual ones); sets receiver, and port from its output.
start_tool_receiver() {
  "$peer" --role receiver --controller --window --listen 0 --dir "$work/receiver" "$@" \
    >"$work/receiver.out" 2>"$work/receiver.err" &
  receiver=$!
  for _ in $(seq 150); do grep -qs '^listening port=' "$work/receiver.out" && break; sleep 0.1; done
  port=$(sed -n 's/^listening port=//p' "$work/receiver.out" | head -1)
  [ -n "$port" ] || { echo "the receiver never listened" >&2; kill "$receiver"; exit 1; }
}
