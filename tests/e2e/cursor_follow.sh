#!/usr/bin/env bash
# A host with --cursor follows the pointer of an X server of the test's own and sends it to a receiver:
# the receiver's cursor lines follow xdotool's moves, and the first carries the cursor's image at twice its
# size. Usage: cursor_follow.sh <build>/bin
set -uo pipefail
bin=${1:?usage: cursor_follow.sh <bin directory>}
source_dir=${LUMI_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
if [ -z "${LUMI_CURSOR_INNER:-}" ]; then
  LUMI_CURSOR_INNER=1 exec "$source_dir/scripts/with-x" --size 1920x1080 -- bash "$0" "$bin"
fi
. "$(dirname "$0")/lib/common.bash"

xdotool mousemove 100 100 || fail "xdotool cannot move the pointer"
"$peer" --role receiver --listen 0 --once --save-cursor "$work/cursor.png" \
  >"$work/receiver.out" 2>"$work/receiver.err" &
receiver_pid=$!
pids+=("$receiver_pid")
port=$(listening_port "$work/receiver.out" 10) || fail "the receiver never listened"

"$peer" --role host --connect "127.0.0.1:$port" --cursor >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
pids+=("$host_pid")

wait_for_text "$work/receiver.out" 10 "cursor x=0.0521 y=0.0926 visible=1" || fail "no first cursor line"
first=$(grep -m1 '^cursor ' "$work/receiver.out")
[[ "$first" =~ image=([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" -gt 0 ] || fail "the first cursor line has no image: $first"

# Normalised positions within 0.01 of the pointer's.
for target in "480 810 0.25 0.75" "1500 300 0.78 0.28"; do
  read -r px py nx ny <<<"$target"
  xdotool mousemove "$px" "$py"
  found=""
  for _ in $(seq 50); do
    found=$(awk -v nx="$nx" -v ny="$ny" '
      /^cursor / { split($2, a, "="); split($3, b, "=");
                   if ((a[2] - nx)^2 < 0.0001 && (b[2] - ny)^2 < 0.0001) { print; exit } }' "$work/receiver.out")
    [ -n "$found" ] && break
    sleep 0.1
  done
  [ -n "$found" ] || fail "no cursor line near $nx,$ny"
done

[ -s "$work/cursor.png" ] || fail "no cursor image saved"
size=$(python3 -c '
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n"
w, h = struct.unpack(">II", data[16:24])
print(f"{w}x{h}")' "$work/cursor.png") || fail "the cursor image is not a PNG"
expected=$(python3 -c '
import ctypes, ctypes.util, sys
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
f = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xfixes"))
class Img(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort), ("height", ctypes.c_ushort)]
x.XOpenDisplay.restype = ctypes.c_void_p
f.XFixesGetCursorImage.restype = ctypes.POINTER(Img)
d = x.XOpenDisplay(None)
img = f.XFixesGetCursorImage(ctypes.c_void_p(d)).contents
print(f"{img.width * 2}x{img.height * 2}")')
[ "$size" = "$expected" ] || fail "the cursor image is $size, expected $expected"
if command -v identify >/dev/null; then
  [ "$(identify -format '%wx%h' "$work/cursor.png")" = "$expected" ] || fail "ImageMagick reads another size"
fi

kill "$host_pid"
wait_for_exit "$host_pid" 10 || fail "the host did not stop"
echo "ok: $first; image $size"
