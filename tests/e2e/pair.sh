#!/usr/bin/env bash
# The whole pair on one machine: a host on Xorg with the dummy driver (spare outputs for its virtual
# display) and a receiver on its own Xvfb, each a lumitravex-peer process with its own folders, over
# 127.0.0.1. Checked: the same pairing code on both sides; the stream drawn on the receiver's screen; the
# receiver killed and started again is served again without a new code; the host's quit ends the session
# with its farewell on the receiver; every process and X server gone afterwards, checked by pid.
# With a host controller in the tool (--role host --controller --source screen) it also checks that the
# virtual display is listed by the host's server, that a colour painted there reaches the receiver's
# screen, that a click on the receiver moves the host's pointer, and that the host reconnects by itself.
# Usage: pair.sh <build>/bin
#   LUMI_PAIR_HOST=controller|session|auto (default auto: controller when the tool offers it).
set -uo pipefail
bin=${1:?usage: pair.sh <bin directory>}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)

# --- outer part: two X servers of our own, started and stopped by pid through scripts/with-x -----------
if [ "${2:-}" != "--inside" ]; then
  ledger=$(mktemp -d)
  trap 'rm -rf "$ledger"' EXIT
  "$source_dir/scripts/with-x" --xorg-dummy --size 1920x1080 -- \
    bash -c \
    'export PAIR_HOST_DISPLAY=$DISPLAY PAIR_HOST_X_PID=$LUMI_X_PID
     exec "$0" --size 1280x720 -- bash "$1" "$2" --inside "$3"' \
    "$source_dir/scripts/with-x" "$0" "$bin" "$ledger"
  rc=$?
  [ $rc -eq 0 ] || exit $rc
  # Everything the inside part started, the two servers included, must be gone by now.
  left=""
  for pid in $(cat "$ledger/pids" 2>/dev/null); do
    kill -0 "$pid" 2>/dev/null && left+=" $pid($(tr '\0' ' ' </proc/"$pid"/cmdline 2>/dev/null | cut -c1-60))"
  done
  if [ -n "$left" ]; then
    echo "FAIL: left behind:$left" >&2
    exit 1
  fi
  echo "pair: ok"
  exit 0
fi

# --- inside part: DISPLAY is the receiver's Xvfb, PAIR_HOST_DISPLAY the host's Xorg ----------------------
ledger=${3:?}
. "$here/lib/common.bash"
receiver_display=$DISPLAY
host_display=${PAIR_HOST_DISPLAY:?}
echo "$LUMI_X_PID $PAIR_HOST_X_PID" >"$ledger/pids"
remember() { echo "$1" >>"$ledger/pids"; }
# Never the machine's buses: without a bus the receiver's sleep inhibitors fall back to the X server's.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
export QT_QPA_PLATFORM=xcb

mode=${LUMI_PAIR_HOST:-auto}
if [ "$mode" = auto ]; then
  case "$("$peer" --help 2>&1)" in *'--role host --controller'*) mode=controller ;; *) mode=session ;; esac
fi
echo "pair: host runs as $mode"
skipped=()
skip() {
  skipped+=("$1")
  echo "pair: skipped (needs the host controller): $1"
}

# Each side has its own configuration, data and runtime folders.
side_env() {
  local side=$1
  mkdir -p "$work/$side/config" "$work/$side/data" "$work/$side/cache" "$work/$side/runtime" "$work/$side/peer"
  chmod 700 "$work/$side/runtime"
  echo "XDG_CONFIG_HOME=$work/$side/config XDG_DATA_HOME=$work/$side/data XDG_CACHE_HOME=$work/$side/cache \
XDG_RUNTIME_DIR=$work/$side/runtime HOME=$work/$side"
}
receiver_env=$(side_env receiver)
host_env=$(side_env host)

runs=0
start_receiver() {
  local listen=$1
  runs=$((runs + 1))
  env $receiver_env DISPLAY="$receiver_display" "$peer" --role receiver --controller --window --listen "$listen" \
    --name "Récepteur" --dir "$work/receiver/peer" >"$work/receiver$runs.out" 2>"$work/receiver$runs.err" &
  receiver=$!
  pids+=("$receiver")
  remember "$receiver"
  port=$(listening_port "$work/receiver$runs.out" 15) || fail "receiver run $runs never listened"
}
hosts=0
start_host() {
  hosts=$((hosts + 1))
  local args=(--role host --connect "127.0.0.1:$port" --name Bureau --dir "$work/host/peer")
  if [ "$mode" = controller ]; then args+=(--controller --source screen); else args+=(--session); fi
  env $host_env DISPLAY="$host_display" "$peer" "${args[@]}" >"$work/host$hosts.out" 2>"$work/host$hosts.err" &
  host=$!
  pids+=("$host")
  remember "$host"
}
# The receiver's screen at (x, y) as "r g b".
receiver_pixel() {
  DISPLAY="$receiver_display" import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*(\([0-9.]*\),\([0-9.]*\),\([0-9.]*\).*/\1 \2 \3/p' | head -1 | awk '{printf "%d %d %d", $1, $2, $3}'
}
near() {  # near "r g b" "r g b" tolerance
  local a b
  read -r -a a <<<"$1"
  read -r -a b <<<"$2"
  [ ${#a[@]} -eq 3 ] || return 1
  for i in 0 1 2; do
    local d=$((a[i] - b[i]))
    [ ${d#-} -le "$3" ] || return 1
  done
}

# 1. Pairing: the receiver shows a code, the host shows the same one.
start_receiver 0
start_host
wait_for_text "$work/receiver1.out" 30 "phase pairing host=Bureau code=" || fail "the receiver never showed a code"
code=$(sed -n 's/^phase pairing host=Bureau code=//p' "$work/receiver1.out" | head -1)
wait_for_text "$work/host1.out" 10 "code=$code" || fail "the host never showed the code $code"
wait_for_text "$work/receiver1.out" 30 "phase streaming host=Bureau" || fail "the stream never started"
wait_for_text "$work/receiver1.out" 10 "presentation on" || fail "the presentation never began"
wait_for_text "$work/receiver1.out" 15 "frames=" || fail "no statistics"

# 2. The host's virtual display is a monitor of the host's server.
if [ "$mode" = controller ]; then
  monitors=""
  for _ in $(seq 50); do
    monitors=$(DISPLAY="$host_display" xrandr --listmonitors | sed 1d)
    [ "$(echo "$monitors" | grep -vc 'DUMMY0$')" -ge 1 ] && break
    sleep 0.2
  done
  virtual=$(echo "$monitors" | grep -v 'DUMMY0$' | head -1)
  [ -n "$virtual" ] || fail "no virtual display in xrandr --listmonitors: $monitors"
  # " 1: DUMMY1 1280/339x720/191+1920+0  DUMMY1" → width height x y
  read -r vw vh vx vy <<<"$(echo "$virtual" | sed -E 's|.* ([0-9]+)/[0-9]+x([0-9]+)/[0-9]+\+([0-9]+)\+([0-9]+).*|\1 \2 \3 \4|')"
  [ "$vx" -ge 1920 ] 2>/dev/null || fail "the virtual display is not beside the main one: $virtual"
else
  skip "the virtual display in xrandr --listmonitors on the host's server"
fi

# 3. A picture drawn on the host reaches the receiver's screen.
if [ "$mode" = controller ]; then
  DISPLAY="$host_display" xsetroot -solid '#3080d0'
  seen=""
  for _ in $(seq 100); do
    seen=$(receiver_pixel 640 360)
    near "$seen" "48 128 208" 16 && break
    sleep 0.1
  done
  near "$seen" "48 128 208" 16 || fail "the host's colour never reached the receiver (read $seen)"
else
  skip "a colour painted on the virtual display read back on the receiver"
  # The test pattern at least must be drawn: the receiver's screen is not uniformly black.
  mean=0
  for _ in $(seq 50); do
    mean=$(DISPLAY="$receiver_display" import -window root -depth 8 -format '%[fx:int(mean*1000)]' info:- 2>/dev/null)
    [ "${mean:-0}" -gt 50 ] && break
    sleep 0.2
  done
  [ "${mean:-0}" -gt 50 ] || fail "the receiver's screen stayed black (mean $mean/1000)"
fi

# 4. A click on the receiver lands on the host, at the same place of the virtual display (the receiver's
#    window covers its screen; both are 16:9, so the picture fills it).
if [ "$mode" = controller ]; then
  read -r rw rh <<<"$(DISPLAY="$receiver_display" xdotool getdisplaygeometry)"
  cx=$((rw / 2)) cy=$((rh / 2))
  want_x=$((vx + vw / 2)) want_y=$((vy + vh / 2))
  # The host's root window reports its button events, as a window under the pointer would.
  DISPLAY="$host_display" xev -root -event button >"$work/host-buttons.out" 2>&1 &
  xev=$!
  pids+=("$xev")
  remember "$xev"
  sleep 0.5
  DISPLAY="$receiver_display" xdotool mousemove "$cx" "$cy" click 1
  landed=no
  for _ in $(seq 50); do
    read -r px py <<<"$(DISPLAY="$host_display" xdotool getmouselocation | sed -E 's/x:([0-9]+) y:([0-9]+).*/\1 \2/')"
    dx=$((px - want_x)) dy=$((py - want_y))
    if [ ${dx#-} -le 4 ] && [ ${dy#-} -le 4 ]; then landed=yes; break; fi
    sleep 0.1
  done
  [ $landed = yes ] || fail "the click landed at $px $py, not near $want_x $want_y"
  # xev gives no sign of being ready: a click it missed is clicked again.
  for _ in 1 2 3; do
    wait_for_text "$work/host-buttons.out" 3 "ButtonRelease" && break
    DISPLAY="$receiver_display" xdotool click 1
  done
  grep -q "ButtonRelease" "$work/host-buttons.out" || fail "the click's button never reached the host"
  grep -q "ButtonPress" "$work/host-buttons.out" || fail "no button press on the host"
  kill "$xev"
  wait "$xev" 2>/dev/null
else
  skip "a click on the receiver landing on the host (xdotool getmouselocation)"
fi

# 5. The receiver killed and started again on its port is served again without a new code.
kill -KILL "$receiver"
wait "$receiver" 2>/dev/null
start_receiver "$port"
if [ "$mode" = controller ]; then
  wait_for_text "$work/receiver2.out" 60 "phase streaming host=Bureau" || fail "the host never came back by itself"
else
  skip "the host reconnecting by itself (the session host ends with its link; a new one is started)"
  wait_for_exit "$host" 30 || fail "the host session outlived its receiver"
  start_host
  wait_for_text "$work/receiver2.out" 30 "phase streaming host=Bureau" || fail "the trusted host was not served again"
fi
grep -q '^phase pairing' "$work/receiver2.out" && fail "the restarted receiver asked for a new code"
wait_for_text "$work/receiver2.out" 10 "presentation on" || fail "no presentation after the restart"

# 6. The host quits: the receiver ends the session with the host's farewell and is ready again.
kill -INT "$host"
wait_for_exit "$host" 30 || fail "the host did not end on SIGINT"
wait_for_text "$work/receiver2.out" 15 "ended reason=Session terminée" || fail "no end with the host's farewell"
wait_for_text "$work/receiver2.out" 5 "presentation off" || fail "the presentation did not end"
grep -qx "phase ready" "$work/receiver2.out" || fail "the receiver is not ready again"

# 7. The receiver stops cleanly; nothing of ours stays behind (checked again outside, servers included).
kill -TERM "$receiver"
wait_for_exit "$receiver" 15 || fail "the receiver did not end on SIGTERM"
[ "$status" -eq 0 ] || fail "receiver exit status $status"
for pid in "${pids[@]}"; do
  kill -0 "$pid" 2>/dev/null && fail "process $pid is still running"
done
[ ${#skipped[@]} -eq 0 ] || echo "pair: ${#skipped[@]} step(s) skipped until the host controller is in the tool"
exit 0
