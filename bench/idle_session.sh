#!/usr/bin/env bash
# Idle cost: a host controller streams its still screen (an Xvfb of its own, nothing drawn, the pointer
# resting) to a receiver controller drawing in a window on another Xvfb, both on this machine, the way the
# application runs them (local cursor, pointer crossing and input as the settings give them). After the
# warm-up it measures the CPU time of each process over the window and prints it as % of one core, with
# the load average at the start of each run.
#   bench/idle_session.sh [--seconds S] [--warmup S] [--rounds N] [--keep DIR] [--perf] [--bin DIR]...
# --perf records call graphs of both processes during the window (host.perf, receiver.perf in each run's
# folder; use it with --keep); perf's own cost then adds to the figures.
# Several --bin directories (say a build of main and one of a branch) run in turn, round after round, so
# their figures come from the same stretch of machine load; each prints its median over the rounds.
# Exit status 1 when a run failed or the last --bin missed a target (host < 3 %, receiver < 2 %).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)
seconds=15
warmup=4
rounds=1
keep=""
perf=0
bins=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --bin) bins+=("$2"); shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --perf) perf=1; shift ;;
    --inside) break ;;
    -h | --help) echo "usage: idle_session.sh [--seconds S] [--warmup S] [--rounds N] [--keep DIR] [--perf] [--bin DIR]..."; exit 0 ;;
    *) echo "idle_session: unknown option $1" >&2; echo "usage: idle_session.sh [--seconds S] [--warmup S] [--rounds N] [--keep DIR] [--perf] [--bin DIR]..." >&2; exit 2 ;;
  esac
done
[ ${#bins[@]} -gt 0 ] || bins=("$source_dir/build/bin")

# --- one run, inside both X servers: the receiver's is DISPLAY, the host's IDLE_HOST_DISPLAY -------------
if [ "${1:-}" = "--inside" ]; then
  bin=$2 work=$3
  peer="$bin/lumitravex-peer"
  . "$here/lib/inside.bash"
  start_tool_receiver
  # The pointer rests in the middle of the host's screen, away from every edge.
  DISPLAY=$IDLE_HOST_DISPLAY xdotool mousemove 960 540
  DISPLAY=$IDLE_HOST_DISPLAY "$peer" --role host --controller --source screen --connect "127.0.0.1:$port" \
    --dir "$work/host" >"$work/host.out" 2>"$work/host.err" &
  host=$!
  for _ in $(seq 300); do grep -q '^phase streaming' "$work/receiver.out" && break; sleep 0.1; done
  grep -q '^phase streaming' "$work/receiver.out" || { echo "no stream" >&2; kill "$host" "$receiver"; exit 1; }
  sleep "$warmup"
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  t0=$(now_ns) hc0=$(cpu_ticks "$host") rc0=$(cpu_ticks "$receiver")
  recorders=()
  if [ "$IDLE_PERF" = 1 ]; then
    perf record -q --call-graph dwarf,16384 -F 999 -p "$host" -o "$work/host.perf" -- sleep "$seconds" 2>/dev/null &
    recorders+=($!)
    perf record -q --call-graph dwarf,16384 -F 999 -p "$receiver" -o "$work/receiver.perf" -- sleep "$seconds" 2>/dev/null &
    recorders+=($!)
  fi
  sleep "$seconds"
  t1=$(now_ns) hc1=$(cpu_ticks "$host") rc1=$(cpu_ticks "$receiver")
  for recorder in "${recorders[@]}"; do wait "$recorder" 2>/dev/null; done
  kill -INT "$host"
  wait "$host" 2>/dev/null
  kill -TERM "$receiver"
  wait "$receiver" 2>/dev/null
  echo "$t0 $t1 $((hc1 - hc0)) $((rc1 - rc0)) $(getconf CLK_TCK) $load" >"$work/window"
  exit 0
fi

# --- every round, every build ----------------------------------------------------------------------------
for bin in "${bins[@]}"; do
  [ -x "$bin/lumitravex-peer" ] || { echo "no $bin/lumitravex-peer: build it first" >&2; exit 2; }
done
root=${keep:-$(mktemp -d)}
mkdir -p "$root"
[ -n "$keep" ] || trap 'rm -rf "$root"' EXIT
echo "idle session: ${seconds} s per run after ${warmup} s of warm-up, ${rounds} round(s), $(nproc) cores," \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
status=0
for round in $(seq "$rounds"); do
  for i in "${!bins[@]}"; do
    work="$root/$round-$i"
    mkdir -p "$work"
    inner=(env IDLE_PERF=$perf bash "$0" --seconds "$seconds" --warmup "$warmup" --inside "${bins[$i]}" "$work")
    "$source_dir/scripts/with-x" --size 1920x1080 -- bash -c \
      'export IDLE_HOST_DISPLAY=$DISPLAY; exec "$0" --size 1920x1080 -- "${@:1}"' \
      "$source_dir/scripts/with-x" "${inner[@]}" || { echo "${bins[$i]}: run failed" >&2; status=1; continue; }
    read -r t0 t1 hticks rticks hz l1 l5 l15 <"$work/window"
    span=$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.3f", (b - a) / 1e9}')
    host_pct=$(awk -v t="$hticks" -v hz="$hz" -v s="$span" 'BEGIN{printf "%.2f", 100 * t / hz / s}')
    receiver_pct=$(awk -v t="$rticks" -v hz="$hz" -v s="$span" 'BEGIN{printf "%.2f", 100 * t / hz / s}')
    echo "$host_pct $receiver_pct" >>"$root/figures-$i"
    echo "round $round ${bins[$i]}: host ${host_pct} %, receiver ${receiver_pct} % of one core" \
      "over ${span} s (load average $l1 $l5 $l15)"
  done
done
last=$((${#bins[@]} - 1))
for i in "${!bins[@]}"; do
  [ -s "$root/figures-$i" ] || continue
  read -r host_med receiver_med < <(python3 - "$root/figures-$i" <<'PY'
import sys, statistics
rows = [tuple(float(x) for x in line.split()) for line in open(sys.argv[1]) if line.strip()]
print(f"{statistics.median(r[0] for r in rows):.2f} {statistics.median(r[1] for r in rows):.2f}")
PY
)
  echo "median ${bins[$i]}: host ${host_med} %, receiver ${receiver_med} % of one core"
  if [ "$i" = "$last" ]; then
    awk -v h="$host_med" 'BEGIN{exit !(h < 3)}' && echo "  met     host ${host_med} % < 3 %" ||
      { echo "  MISSED  host ${host_med} % < 3 %"; status=1; }
    awk -v r="$receiver_med" 'BEGIN{exit !(r < 2)}' && echo "  met     receiver ${receiver_med} % < 2 %" ||
      { echo "  MISSED  receiver ${receiver_med} % < 2 %"; status=1; }
  fi
done
exit $status
