# Two lumitravex programs side by side, each on its own X server with openbox, its own home and XDG
# folders and its own session bus carrying its own accessibility bus, read and driven through AT-SPI
# (lib/atspi.py). Source after common.bash, with a `remember PID` function that notes every process
# started, so the caller can check that nothing stays behind.
. "$(dirname "${BASH_SOURCE[0]}")/apps.bash"
[ -x /usr/bin/python3 ] && /usr/bin/python3 -c 'import pyatspi' 2>/dev/null ||
  fail "python3-pyatspi is needed (scripts/setup)"
[ -x /usr/libexec/at-spi-bus-launcher ] || fail "at-spi2-core is needed (scripts/setup)"
command -v openbox >/dev/null || fail "openbox is needed (scripts/setup)"
app="$bin/lumitravex"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
export QT_QPA_PLATFORM=xcb LUMITRAVEX_NO_MOVE_PROMPT=1 USBMUXD_SOCKET_ADDRESS="UNIX:$work/no-usbmuxd"
unset LUMITRAVEX_TEST_PATTERN AT_SPI_BUS_ADDRESS
declare -A side_display side_bus
# The desktop's opener, standing in for a file manager: it notes what it was given.
mkdir -p "$work/path"
cat >"$work/path/xdg-open" <<SH
#!/bin/sh
printf '%s\n' "\$@" >>"$work/opened"
SH
chmod +x "$work/path/xdg-open"
export PATH="$work/path:$PATH"

# A session bus that starts nothing by itself: no keyring or portal of the machine's comes up on demand.
cat >"$work/session-bus.conf" <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$work</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
XML

# side_up SIDE DISPLAY: the side's folders, window manager, session bus (which also stands for its system
# bus, with the inhibitor stand-ins of lib/inhibitors.py on it) and accessibility bus.
side_up() {
  local side=$1 display=$2 out
  side_display[$side]=$display
  mkdir -p "$work/$side/config/Lumitravex" "$work/$side/data/Lumitravex" "$work/$side/cache" \
    "$work/$side/runtime" "$work/$side/Desktop" "$work/$side/tmp"
  chmod 700 "$work/$side/runtime"
  app_window_manager "$display" "$side"
  out="$work/$side-bus.addr"
  dbus-daemon --config-file="$work/session-bus.conf" --fork --nopidfile --print-address=1 --print-pid=1 \
    >"$out" 2>"$work/$side-bus.log" || fail "no session bus for the $side"
  side_bus[$side]=$(sed -n 1p "$out")
  pids+=("$(sed -n 2p "$out")")
  remember "$(sed -n 2p "$out")"
  # The launcher also notes the accessibility bus on the side's X root window, where Qt looks first.
  side_vars "$side"
  env "${side_env[@]}" /usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/$side-atspi.log" 2>&1 &
  pids+=("$!")
  remember "$!"
  for _ in $(seq 100); do
    DISPLAY=$display xprop -root AT_SPI_BUS 2>/dev/null | grep -q unix: && break
    sleep 0.1
  done
  /usr/bin/python3 "$here/lib/inhibitors.py" "${side_bus[$side]}" "$work/$side-inhibitors" \
    >"$work/$side-inhibitors.log" 2>&1 &
  pids+=("$!")
  remember "$!"
  for _ in $(seq 100); do [ -s "$work/$side-inhibitors" ] && break; sleep 0.1; done
  [ -s "$work/$side-inhibitors" ] || fail "the $side's inhibitor stand-ins did not start"
  side_files "$side" >"$work/$side-files-before"
}

# side_files SIDE: the files and folders under the side's home (its temporary and runtime folders are
# there too), but for those the program keeps on purpose: its configuration and data folders, its cache
# and the Desktop, where reports are written when asked for.
side_files() {
  (cd "$work/$1" && find . -mindepth 1 \( -path ./config/Lumitravex -o -path ./data/Lumitravex \
    -o -path ./cache -o -path ./Desktop \) -prune -o -print | sort)
}

# side_inhibitors SIDE: how many inhibitors (screen saver and system sleep) the side's programs hold now.
side_inhibitors() {
  sed -n '1s/^held \([0-9]*\) .*/\1/p' "$work/$1-inhibitors"
}

# side_left_nothing SIDE: fails when the side's program, now ended, left an inhibitor taken or a file
# outside its own folders (a temporary file, a socket or a lock file in the runtime folder).
side_left_nothing() {
  local side=$1 made
  for _ in $(seq 30); do [ "$(side_inhibitors "$side")" = 0 ] && break; sleep 0.1; done
  [ "$(side_inhibitors "$side")" = 0 ] ||
    fail "the $side program left inhibitors taken: $(cat "$work/$side-inhibitors")"
  made=$(side_files "$side" | comm -13 "$work/$side-files-before" -)
  [ -z "$made" ] || fail "the $side program left files behind: $(echo $made)"
}

# side_vars SIDE: the side's environment, as assignments in the array side_env.
side_vars() {
  local side=$1
  side_env=(XDG_CONFIG_HOME="$work/$side/config" XDG_DATA_HOME="$work/$side/data" XDG_CACHE_HOME="$work/$side/cache"
    XDG_RUNTIME_DIR="$work/$side/runtime" HOME="$work/$side" DISPLAY="${side_display[$side]}" TMPDIR="$work/$side/tmp"
    DBUS_SESSION_BUS_ADDRESS="${side_bus[$side]:-unix:path=$work/no-bus}"
    DBUS_SYSTEM_BUS_ADDRESS="${side_bus[$side]:-unix:path=$work/no-bus}")
}
# on_side SIDE COMMAND...: runs the command in the side's environment (in the foreground: a process
# started in the background must be started with env itself, so that $! is its own pid).
on_side() {
  local side=$1
  shift
  side_vars "$side"
  env "${side_env[@]}" "$@"
}

# atspi SIDE COMMAND ARGS...: lib/atspi.py against the side's program (its output on stdout, the tree
# on screen on stderr when it fails).
atspi() {
  local side=$1
  shift
  on_side "$side" /usr/bin/python3 "$here/lib/atspi.py" "$@" 2>>"$work/$side-atspi.err"
}

# app_start SIDE RUN [ARGS...]: starts the side's program with accessibility on; sets app_pid. Its log is
# $work/SIDE-RUN.err.
app_start() {
  local side=$1 run=$2
  shift 2
  side_vars "$side"
  env "${side_env[@]}" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$app" "$@" >"$work/$side-$run.out" 2>"$work/$side-$run.err" &
  app_pid=$!
  pids+=("$app_pid")
  remember "$app_pid"
  wait_for_text "$work/$side-$run.err" 30 "launch complete" || fail "the $side program ($run) did not start"
}

# receiver_port SIDE RUN: the port the side's program listens on (from its log), or a failure.
receiver_port() {
  port=$(app_receiver_port "$work/$1-$2.err")
  [ -n "$port" ] || fail "the $1 program never listened"
  echo "$port"
}

# app_quit SIDE PID: SIGTERM, then the program must end with status 0, leaving nothing behind.
app_quit() {
  kill -TERM "$2"
  wait_for_exit "$2" 20 || fail "the $1 program did not end on SIGTERM"
  [ "$status" -eq 0 ] || fail "the $1 program's exit status is $status"
  side_left_nothing "$1"
}
