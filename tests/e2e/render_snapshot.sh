#!/usr/bin/env bash
# The snapshot tool draws the last frame of a 1280x720 stream into 1920x1200 through the real decoder and
# renderer: the picture fills (0,60)-(1920,1140), black bars above and below, the quadrants' colours kept.
set -uo pipefail
bin=$1
source "$(dirname "$0")/lib/common.bash"
root="$(cd "$(dirname "$0")/../.." && pwd)"

# Four flat quadrants (RGB), encoded in BT.709 video range.
ffmpeg -loglevel error -f lavfi -i "color=c=0xC81E1E:s=640x360,format=rgb24" -f lavfi -i "color=c=0x1EC81E:s=640x360,format=rgb24" \
  -f lavfi -i "color=c=0x1E1EC8:s=640x360,format=rgb24" -f lavfi -i "color=c=0xDCDCDC:s=640x360,format=rgb24" \
  -filter_complex "[0][1]hstack[top];[2][3]hstack[bottom];[top][bottom]vstack,scale=out_color_matrix=bt709:out_range=tv,format=nv12" \
  -frames:v 5 -c:v libx264 -qp 4 -tune zerolatency -bf 0 -bsf:v h264_mp4toannexb -f h264 "$work/quadrants.h264" \
  || fail "ffmpeg could not make the stream"

"$root/scripts/with-x" -- "$bin/lumitravex-render-snapshot" --frames "$work/quadrants.h264" --size 1920x1200 \
  --out "$work/snapshot.png" >"$work/snapshot.out" 2>"$work/snapshot.err" || fail "the snapshot tool failed"
grep -q "picture=1920x1080+0+60" "$work/snapshot.out" || fail "unexpected picture rectangle"

# pixel X Y R G B: the colour at (X,Y) must be within 3 of (R,G,B) in every channel.
check() {
  local got
  got=$(convert "$work/snapshot.png" -format "%[fx:int(255*p{$1,$2}.r+0.5)] %[fx:int(255*p{$1,$2}.g+0.5)] %[fx:int(255*p{$1,$2}.b+0.5)]" info:) \
    || fail "cannot read the snapshot"
  read -r r g b <<<"$got"
  for pair in "$r:$3" "$g:$4" "$b:$5"; do
    local d=$(( ${pair%%:*} - ${pair##*:} ))
    [ ${d#-} -le 3 ] || fail "pixel ($1,$2) is ($r,$g,$b), expected ($3,$4,$5)"
  done
}
check 960 30 0 0 0
check 960 1170 0 0 0
check 480 330 200 30 30
check 1440 330 30 200 30
check 480 870 30 30 200
check 1440 870 220 220 220
echo "render snapshot: ok"
