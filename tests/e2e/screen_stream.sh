#!/usr/bin/env bash
# The host lumitravex-peer streams its X screen: under an X server of the script's own whose root is filled
# red, `--source screen --frames 60` reaches a receiver that dumps the stream, and the dump decodes in FFmpeg
# to frames whose mean colour is red within ±6 per channel. `--source pattern` streams the test pattern
# source the same way. Usage: screen_stream.sh <build>/bin
set -uo pipefail
bin=${1:?usage: screen_stream.sh <bin directory>}
if [ -z "${LUMI_SCREEN_STREAM_IN_X:-}" ]; then
  src=${LUMI_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
  LUMI_SCREEN_STREAM_IN_X=1 exec "$src/scripts/with-x" --size 1280x720 -- bash "$0" "$bin"
fi
. "$(dirname "$0")/lib/common.bash"
frames=60
command -v ffmpeg >/dev/null || fail "ffmpeg is missing (Debian package ffmpeg)"
command -v python3 >/dev/null || fail "python3 is missing"
xsetroot -solid '#ff0000' || fail "xsetroot failed"

stream() {
  local name=$1
  shift
  local dump="$work/$name.h264"
  "$peer" --role receiver --listen 0 --once --pairing accept --dump "$dump" >"$work/receiver-$name.out" 2>"$work/receiver-$name.err" &
  local receiver=$!
  pids+=("$receiver")
  local port
  port=$(listening_port "$work/receiver-$name.out" 10) || fail "$name: the receiver never listened"
  "$peer" --role host --connect "127.0.0.1:$port" --frames "$frames" --size 1280x720 --fps 60 --bye "Fin du flux" "$@" \
    >"$work/host-$name.out" 2>"$work/host-$name.err" &
  local host=$!
  pids+=("$host")
  wait_for_exit "$host" 120 || fail "$name: the host did not end"
  [ "$status" -eq 0 ] || fail "$name: host exit status $status"
  wait_for_exit "$receiver" 30 || fail "$name: the receiver did not end"
  [ "$status" -eq 0 ] || fail "$name: receiver exit status $status"
  local line
  line=$(grep '^video ' "$work/receiver-$name.out") || fail "$name: no video line"
  [[ "$line" =~ ^video\ frames=$frames\ decoded=$frames\ keyframes=[1-9][0-9]*\ codec=h264\ size=1280x720$ ]] ||
    fail "$name: $line"
  echo "$name: $line"
}

# Mean R, G, B over every decoded frame, converted with the stream's own BT.709 video-range matrix.
mean_rgb() {
  ffmpeg -v error -i "$1" -vf "scale=in_color_matrix=bt709:in_range=tv:out_range=pc,format=rgb24" \
    -f rawvideo - | python3 -c '
import sys
data = sys.stdin.buffer.read()
n = len(data) // 3
if n == 0:
    sys.exit("no pixels decoded")
sums = [sum(data[c::3]) for c in range(3)]
print(" ".join(str(round(s / n)) for s in sums), n // (1280 * 720))
'
}

stream screen --source screen
read -r r g b count <<<"$(mean_rgb "$work/screen.h264")" || fail "screen: ffmpeg could not decode the dump"
echo "screen: mean colour $r $g $b over $count frames"
[ "$count" -eq "$frames" ] || fail "screen: $count frames decoded, $frames expected"
(( r >= 249 && g <= 6 && b <= 6 )) || fail "screen: mean colour $r $g $b is not red"

stream pattern --source pattern
echo "screen_stream: ok"
