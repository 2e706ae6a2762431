#!/usr/bin/env bash
# The host controller benchmark, twice: over plain loopback, then behind a shaped link (each receiver
# behind a relay of 5 Mbit/s with 20 ms one-way delay, so about 40 ms of round trip: the kernel's netem is
# not everywhere) in a network namespace of its own, where the receivers listen on a veth interface's
# address and report Wi-Fi, so that the streams are planned as Wi-Fi and share the Wi-Fi budget. Without
# root (no namespace) the shaped half runs over loopback.
#
# Usage: bench/controller_bench.sh [--receivers 1,2,4] [--settle S] [--seconds S] [--noise SHARE]
#        (defaults: 1,2,4 receivers, 10 s to settle, then 5 s measured, a quarter of the picture noisy)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMI_BUILD:-$root/build}
receivers=1,2,4 settle=10 seconds=5 noise=0.25
usage="usage: bench/controller_bench.sh [--receivers 1,2,4] [--settle S] [--seconds S] [--noise SHARE]"
while [ $# -gt 0 ]; do
  case "$1" in
    --receivers) receivers=$2; shift 2 ;;
    --settle) settle=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --noise) noise=$2; shift 2 ;;
    -h | --help) echo "$usage"; exit 0 ;;
    *) echo "controller_bench: unknown option $1" >&2; echo "$usage" >&2; exit 2 ;;
  esac
done
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Never end without a word: a failed step says which, with the end of what it printed.
trap 'echo "controller_bench: stopped: \"$BASH_COMMAND\" failed (line $LINENO); its last lines:" >&2; tail -n 20 "$log" >&2' ERR
cmake -S "$root" -B "$build" -G Ninja >"$log" 2>&1
echo "building controller_bench in $build"
cmake --build "$build" --target controller_bench >"$log" 2>&1
bench=$build/bin/controller_bench
common=(--receivers "$receivers" --settle "$settle" --seconds "$seconds" --noise "$noise")

echo "== loopback"
"$bench" "${common[@]}" 2>"$log" | grep '^receivers='

echo "== shaped: 5 Mbit/s, 20 ms one way (a relay per receiver), receivers reporting Wi-Fi"
shaped=(--shape 5,20 --link wifi)
ns=lumi-bench-$$
if ip netns add "$ns" 2>/dev/null; then
  # A namespace of its own with a (veth) interface: the host's path is not loopback, so with the
  # receivers' Wi-Fi report the streams are planned as Wi-Fi and share the Wi-Fi budget.
  trap 'ip netns del "$ns" 2>/dev/null || true; rm -f "$log"' EXIT
  ip -n "$ns" link set lo up
  ip -n "$ns" link add bench0 type veth peer name bench1
  ip -n "$ns" addr add 10.77.0.1/24 dev bench0
  ip -n "$ns" link set bench1 up
  ip -n "$ns" link set bench0 up
  ip netns exec "$ns" "$bench" "${common[@]}" "${shaped[@]}" --address 10.77.0.1 2>"$log" | grep '^receivers='
else
  echo "(no network namespace without root: over loopback, so planned as a local link and outside the budget)"
  "$bench" "${common[@]}" "${shaped[@]}" 2>"$log" | grep '^receivers='
fi
