#!/usr/bin/env bash
# Memory over reconnections with the receiver's window: reconnect_bench on an X server of its own (Xvfb),
# the receiver showing its full-screen video view, the host streaming the test pattern; the link between
# them is reset 20 times. Prints the resident sizes after each session and the growth from the first
# reconnection to the last, for the host and for the receiver.
# Usage: bench/reconnect_bench.sh [--reconnections N] [--stream S]   (defaults: 20, 3 s)
set -euo pipefail
usage="usage: bench/reconnect_bench.sh [--reconnections N] [--stream S]"
# Checked here, before the build; the values are the benchmark's to check.
for ((i = 1; i <= $#; i += 2)); do
  case "${!i}" in
    -h | --help) echo "$usage"; exit 0 ;;
    --reconnections | --stream) ;;
    *) echo "reconnect_bench: unknown option ${!i}" >&2; echo "$usage" >&2; exit 2 ;;
  esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
build=${LUMI_BUILD:-$root/build}
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target reconnect_bench lumitravex-peer >/dev/null
runtime=$(mktemp -d /tmp/lumi-bench-runtime.XXXXXX)
trap 'rm -rf "$runtime"' EXIT
# Never the machine's buses.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$runtime/no-bus" DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/no-bus"
export XDG_RUNTIME_DIR=$runtime
"$root/scripts/with-x" --size 1920x1080 -- "$build/bin/reconnect_bench" --window "$@"
