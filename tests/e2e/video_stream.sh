#!/usr/bin/env bash
# A host lumitravex-peer streams 120 frames encoded live to a receiver over loopback, in H.264 and in HEVC at
# 1280x720: every frame arrives and decodes, and the receiver's Annex B dump plays in FFmpeg with the same
# frame count. Usage: video_stream.sh <build>/bin
set -uo pipefail
bin=${1:?usage: video_stream.sh <bin directory>}
. "$(dirname "$0")/lib/common.bash"
frames=120
command -v ffprobe >/dev/null || fail "ffprobe is missing (Debian package ffmpeg)"

stream() {
  local codec=$1 size=$2
  local dump="$work/$codec.$codec"
  "$peer" --role receiver --listen 0 --once --pairing accept --dump "$dump" >"$work/receiver-$codec.out" 2>"$work/receiver-$codec.err" &
  local receiver=$!
  pids+=("$receiver")
  local port
  port=$(listening_port "$work/receiver-$codec.out" 10) || fail "$codec: the receiver never listened"
  "$peer" --role host --connect "127.0.0.1:$port" --frames "$frames" --codec "$codec" --size "$size" --fps 60 \
    --bye "Fin du flux" >"$work/host-$codec.out" 2>"$work/host-$codec.err" &
  local host=$!
  pids+=("$host")
  wait_for_exit "$host" 240 || fail "$codec: the host did not end"
  [ "$status" -eq 0 ] || fail "$codec: host exit status $status"
  wait_for_exit "$receiver" 30 || fail "$codec: the receiver did not end"
  [ "$status" -eq 0 ] || fail "$codec: receiver exit status $status"

  local line
  line=$(grep '^video ' "$work/receiver-$codec.out") || fail "$codec: no video line"
  [[ "$line" =~ ^video\ frames=$frames\ decoded=$frames\ keyframes=[1-9][0-9]*\ codec=$codec\ size=$size$ ]] ||
    fail "$codec: $line"
  grep -q '^message requestKeyframe' "$work/host-$codec.out" && fail "$codec: the receiver had to ask for a keyframe"

  local probe
  probe=$(ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=codec_name,width,height,nb_read_frames -of csv=p=0 "$dump") || fail "$codec: ffprobe failed"
  [ "$probe" = "$codec,${size%x*},${size#*x},$frames" ] || fail "$codec: ffprobe says '$probe'"
  echo "$codec: $line; ffprobe $probe"
}

stream h264 1280x720
stream hevc 1280x720
echo "video_stream: ok"
