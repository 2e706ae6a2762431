#!/usr/bin/env bash
# Pair latency: a host lumitravex-peer streams to a receiver lumitravex-peer drawing in a window on its own
# Xvfb, both on this machine, so the host's capture stamp (carried in every video frame) and the receiver's
# draw time read the same monotonic clock. For each size it prints p50/p99 of capture→drawn and of each
# stage, the delivered frame rate and the CPU of each process, then checks the targets.
#   bench/pair_latency.sh [--seconds S] [--warmup S] [--sizes "1280x720 1920x1080"] [--bin DIR] [--keep DIR]
#                         [--host session|controller|app] [--glass]
# --host session (default) streams the host's moving test pattern; controller runs the host controller
# capturing its virtual display on Xorg with the dummy driver (when the tool has it), with stripes moving
# across the host's screens; app runs two lumitravex programs instead of the tools (the receiver program
# full screen under openbox, the host program on Xorg with the dummy driver, paired beforehand through
# their folders), with the same stripes. Exit status 1 when a run failed or missed a target.
# --glass (with --host session) measures glass to glass instead of from the capture's stamp: the host session
# streams the main display of an Xvfb of its own (--source screen), where a painter changes a square's
# colour every 50-150 ms and stamps the moment the server has drawn it, and a watcher reads that square on
# the receiver's screen every 0.2 ms and stamps the moment its colour turns (bench/lib/glass.py). The wait
# before the capture, the capture itself and the drawing are all inside; capture→drawn is still printed
# for the same pictures, without the frame-rate target (the screen changes ten times a second).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)
seconds=30
warmup=3
sizes="1280x720 1920x1080"
bin="$source_dir/build/bin"
keep=""
host_mode=session
glass=0
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --bin) bin=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --host) host_mode=$2; shift 2 ;;
    --glass) glass=1; shift ;;
    --inside) break ;;
    -h | --help) echo "usage: pair_latency.sh [--seconds S] [--warmup S] [--sizes LIST] [--bin DIR] [--keep DIR] [--host session|controller|app] [--glass]"; exit 0 ;;
    *) echo "pair_latency: unknown option $1" >&2; echo "usage: pair_latency.sh [--seconds S] [--warmup S] [--sizes LIST] [--bin DIR] [--keep DIR] [--host session|controller|app] [--glass]" >&2; exit 2 ;;
  esac
done
if [ "$glass" = 1 ] && [ "$host_mode" != session ]; then
  echo "pair_latency: --glass goes with --host session" >&2
  exit 2
fi

# --- one size, inside the receiver's X server (and the host's, for the controller) -----------------------
if [ "${1:-}" = "--inside" ]; then
  size=$2 work=$3
  peer="$bin/lumitravex-peer"
  . "$here/lib/inside.bash"
  if [ "$host_mode" = app ]; then
    # The two programs, paired beforehand through their folders; the host program connects by itself and
    # streams its virtual display, sized for the receiver's screen.
    . "$source_dir/tests/e2e/lib/waits.bash"
    . "$source_dir/tests/e2e/lib/apps.bash"
    pids=()
    remember() { :; }
    trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done' EXIT
    export LUMITRAVEX_NO_MOVE_PROMPT=1 USBMUXD_SOCKET_ADDRESS="UNIX:$work/no-usbmuxd"
    receiver_env=$(app_side_env receiver)
    host_env=$(app_side_env host)
    app_window_manager "$DISPLAY" receiver
    app_window_manager "$PAIR_HOST_DISPLAY" host
    app_prepair "$receiver_env" "$host_env"
    echo '{"onboardingDone": true}' >"$work/receiver/config/Lumitravex/defaults.json"
    env $receiver_env "$bin/lumitravex" --frame-times "$work/times" >"$work/receiver.out" 2>"$work/receiver.err" &
    receiver=$!
    pids+=("$receiver")
    port=$(app_receiver_port "$work/receiver.err")
    [ -n "$port" ] || fail "the receiver program never listened"
    app_arm_host "$port"
    env $host_env DISPLAY="$PAIR_HOST_DISPLAY" "$bin/lumitravex" >"$work/host.out" 2>"$work/host.err" &
    host=$!
    pids+=("$host")
  else
  start_tool_receiver --frame-times "$work/times"
  if [ "$host_mode" = controller ]; then
    DISPLAY=$PAIR_HOST_DISPLAY "$peer" --role host --controller --source screen --connect "127.0.0.1:$port" \
      --dir "$work/host" >"$work/host.out" 2>"$work/host.err" &
  elif [ "$glass" = 1 ]; then
    DISPLAY=$PAIR_HOST_DISPLAY "$peer" --role host --session --source screen --connect "127.0.0.1:$port" \
      --dir "$work/host" >"$work/host.out" 2>"$work/host.err" &
  else
    env -u DISPLAY "$peer" --role host --session --connect "127.0.0.1:$port" --dir "$work/host" \
      >"$work/host.out" 2>"$work/host.err" &
  fi
  host=$!
  fi
  painter=""
  if [ "$host_mode" != session ]; then
    # The painter reads the root window's width once: started before the host's virtual display exists,
    # it would never paint the part that is streamed, and the host would send mostly idle frames.
    for _ in $(seq 600); do grep -q 'virtual display .* online' "$work/host.err" 2>/dev/null && break; sleep 0.1; done
    grep -q 'virtual display .* online' "$work/host.err" 2>/dev/null ||
      echo "$size: the host never said its virtual display is online; painting the screen as it is" >&2
    # The controller sends only what changes on its screens: stripes move across the whole root window,
    # the virtual display's part included, 60 times a second.
    DISPLAY=$PAIR_HOST_DISPLAY PAIR_LIB="$here/lib" python3 - <<'PY' 2>"$work/painter.err" &
import os, sys, time
sys.path.insert(0, os.environ["PAIR_LIB"])
from glass import xlib
x, d, root, w, h = xlib()
gc = x.XDefaultGC(d, 0)
print(f"painter: root window {w}x{h}", file=sys.stderr, flush=True)
step, period, frame, start = 16, 256, 0, time.monotonic()
while True:
    pos = (frame * step) % period
    for left in range(-period, w, period):
        x.XSetForeground(d, gc, 0xF0F0F0)
        x.XFillRectangle(d, root, gc, left + (pos - step) % period, 0, step, h)
        x.XSetForeground(d, gc, 0x3080D0)
        x.XFillRectangle(d, root, gc, left + pos, 0, step, h)
    x.XFlush(d)
    frame += 1
    time.sleep(max(0.0, start + frame / 60 - time.monotonic()))
PY
    painter=$!
  fi
  # Streaming: the tool says so; the program's first pictures are drawn.
  streaming() { grep -q '^phase streaming' "$work/receiver.out" 2>/dev/null || [ -s "$work/times" ]; }
  for _ in $(seq 600); do streaming && break; sleep 0.1; done
  streaming || { echo "no stream" >&2; kill "$host" "$receiver" $painter; exit 1; }
  if [ "$glass" = 1 ]; then
    DISPLAY=$PAIR_HOST_DISPLAY python3 "$here/lib/glass.py" paint "$work/paints" 2>"$work/painter.err" &
    painter=$!
    python3 "$here/lib/glass.py" watch "$work/watches" 2>"$work/watcher.err" &
    painter="$painter $!"
  fi
  sleep "$warmup"
  t0=$(now_ns) hc0=$(cpu_ticks "$host") rc0=$(cpu_ticks "$receiver")
  sleep "$seconds"
  t1=$(now_ns) hc1=$(cpu_ticks "$host") rc1=$(cpu_ticks "$receiver")
  [ -z "$painter" ] || kill $painter
  kill -INT "$host"
  wait "$host" 2>/dev/null
  kill -TERM "$receiver"
  wait "$receiver" 2>/dev/null
  echo "$t0 $t1 $((hc1 - hc0)) $((rc1 - rc0)) $(getconf CLK_TCK)" >"$work/window"
  exit 0
fi

# --- every size -------------------------------------------------------------------------------------------
[ -x "$bin/lumitravex-peer" ] || { echo "no $bin/lumitravex-peer: build it first" >&2; exit 2; }
root=${keep:-$(mktemp -d)}
mkdir -p "$root"
[ -n "$keep" ] || trap 'rm -rf "$root"' EXIT
echo "pair latency: ${seconds} s per size after ${warmup} s of warm-up, host=$host_mode, $(nproc) cores," \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
for size in $sizes; do
  work="$root/$size"
  mkdir -p "$work"
  inner=(bash "$0" --bin "$bin" --seconds "$seconds" --warmup "$warmup" --host "$host_mode")
  [ "$glass" = 0 ] || inner+=(--glass)
  inner+=(--inside "$size" "$work")
  if [ "$glass" = 1 ]; then
    # The host's screen is an Xvfb of the receiver's size, streamed as it is.
    "$source_dir/scripts/with-x" --size "$size" -- bash -c \
      'export PAIR_HOST_DISPLAY=$DISPLAY; exec "$0" --size "$1" -- "${@:2}"' \
      "$source_dir/scripts/with-x" "$size" "${inner[@]}" || { echo "$size: run failed" >&2; status=1; continue; }
  elif [ "$host_mode" != session ]; then
    "$source_dir/scripts/with-x" --xorg-dummy -- bash -c \
      'export PAIR_HOST_DISPLAY=$DISPLAY; exec "$0" --size "$1" -- "${@:2}"' \
      "$source_dir/scripts/with-x" "$size" "${inner[@]}" || { echo "$size: run failed" >&2; status=1; continue; }
  else
    "$source_dir/scripts/with-x" --size "$size" -- "${inner[@]}" || { echo "$size: run failed" >&2; status=1; continue; }
  fi
  python3 - "$size" "$work" "$glass" "$here/lib" <<'PY' || status=1
import sys, statistics, subprocess
size, work, glass, lib = sys.argv[1], sys.argv[2], sys.argv[3] == "1", sys.argv[4]
t0, t1, host_ticks, receiver_ticks, hz = (int(x) for x in open(f"{work}/window").read().split())
rows = []
for line in open(f"{work}/times"):
    f = dict(kv.split("=") for kv in line.split())
    f = {k: int(v) for k, v in f.items()}
    if t0 <= f["drawn"] <= t1:
        rows.append(f)
if len(rows) < 10:
    print(f"{size}: only {len(rows)} frames drawn"); sys.exit(1)
ms = lambda ns: ns / 1e6
stages = {
    "encode": [r["encodeUs"] / 1e3 for r in rows],                                 # capture stamp → encoded
    "send": [ms(r["received"] - r["capture"] - r["encodeUs"] * 1000) for r in rows],  # encoded → read by receiver
    "decode": [ms(r["decoded"] - r["received"]) for r in rows],                    # read → picture (queue included)
    "draw": [ms(r["drawn"] - r["decoded"]) for r in rows],                         # picture → presented
}
total = [ms(r["drawn"] - r["capture"]) for r in rows]
def pct(values, p):
    s = sorted(values); return s[min(len(s) - 1, int(round(p / 100 * (len(s) - 1))))]
span = (t1 - t0) / 1e9
fps = len(rows) / span
print(f"{size}: {len(rows)} frames drawn in {span:.1f} s = {fps:.1f} fps; "
      f"CPU host {100 * host_ticks / hz / span:.0f} %, receiver {100 * receiver_ticks / hz / span:.0f} % (of one core)")
print(f"  {'stage':<16}{'p50 ms':>8}{'p99 ms':>8}")
for name, values in stages.items():
    print(f"  {name:<16}{pct(values, 50):8.2f}{pct(values, 99):8.2f}")
p50, p99 = pct(total, 50), pct(total, 99)
print(f"  {'capture→drawn':<16}{p50:8.2f}{p99:8.2f}")
if glass:
    seen, missed, g50, g99 = subprocess.run(
        ["python3", f"{lib}/glass.py", "report", f"{work}/paints", f"{work}/watches", str(t0), str(t1)],
        capture_output=True, text=True, check=True).stdout.split()
    print(f"  {'glass→glass':<16}{float(g50):8.2f}{float(g99):8.2f}   ({seen} changes seen, {missed} missed)")
medians = sum(pct(v, 50) for v in stages.values())
checks = [(f"p50 {p50:.2f} ≤ 1.3 × sum of stage medians {medians:.2f}", p50 <= 1.3 * medians),
          (f"p99 {p99:.2f} ≤ 2 × p50", p99 <= 2 * p50)]
if size == "1920x1080" and not glass:
    checks.append((f"delivered {fps:.1f} fps ≥ 58", fps >= 58))
for text, ok in checks:
    print(f"  {'met ' if ok else 'MISSED'}  {text}")
sys.exit(0 if all(ok for _, ok in checks) else 1)
PY
done
[ "$status" = 0 ] || echo "pair latency: a run failed or missed a target (see above)" >&2
exit $status
