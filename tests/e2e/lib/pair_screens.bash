# What the two screens of a host and a receiver show, read from their X servers: set receiver_display and
# host_display (the host's server is Xorg with the dummy driver, its own output DUMMY0), then source.

# The visible top-level windows of the receiver titled Lumitravex, as "x y w h" lines.
receiver_windows() {
  local id
  for id in $(DISPLAY=$receiver_display xdotool search --onlyvisible --name '^Lumitravex$' 2>/dev/null); do
    DISPLAY=$receiver_display xwininfo -id "$id" 2>/dev/null |
      awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {print x, y, w, h}'
  done
}
# Waits up to $1 seconds until the receiver's screen ($2, "w h") is covered by one window.
wait_covered() {
  local i
  for ((i = 0; i < $1 * 10; i++)); do
    [ "$(receiver_windows)" = "0 0 ${2% *} ${2#* }" ] && return 0
    sleep 0.1
  done
  return 1
}
# The receiver's screen at (x, y) as "r g b".
receiver_pixel() {
  DISPLAY=$receiver_display import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
    sed -n 's/.*(\([0-9.]*\),\([0-9.]*\),\([0-9.]*\).*/\1 \2 \3/p' | head -1 | awk '{printf "%d %d %d", $1, $2, $3}'
}
near() {  # near "r g b" "r g b" tolerance
  local a b i d
  read -r -a a <<<"$1"
  read -r -a b <<<"$2"
  [ ${#a[@]} -eq 3 ] || return 1
  for i in 0 1 2; do
    d=$((a[i] - b[i]))
    [ ${d#-} -le "$3" ] || return 1
  done
}
# Waits up to $1 seconds until the receiver's pixel ($2, "x y") is near the colour $3; the last colour
# read is in $seen.
wait_pixel() {
  local i
  for ((i = 0; i < $1 * 10; i++)); do
    seen=$(receiver_pixel $2)
    near "$seen" "$3" 16 && return 0
    sleep 0.1
  done
  return 1
}
# The host's monitors besides its own output, as "w h x y" lines.
virtual_displays() {
  DISPLAY=$host_display xrandr --listmonitors | sed 1d | grep -v 'DUMMY0$' |
    sed -E 's|.* ([0-9]+)/[0-9]+x([0-9]+)/[0-9]+\+([0-9]+)\+([0-9]+).*|\1 \2 \3 \4|'
}
# Waits up to $1 seconds until the host's pointer is within 4 pixels of ($2, $3); it is then in px, py.
wait_pointer() {
  local i dx dy
  for ((i = 0; i < $1 * 10; i++)); do
    read -r px py <<<"$(DISPLAY=$host_display xdotool getmouselocation | sed -E 's/x:([0-9]+) y:([0-9]+).*/\1 \2/')"
    dx=$((px - $2)) dy=$((py - $3))
    [ ${dx#-} -le 4 ] && [ ${dy#-} -le 4 ] && return 0
    sleep 0.1
  done
  return 1
}
# The pointer of the receiver's or the host's server ($1: receiver or host) as "x y".
pointer_of() {
  local display=$receiver_display
  [ "$1" = host ] && display=$host_display
  DISPLAY=$display xdotool getmouselocation | sed -E 's/^x:([0-9]+) y:([0-9]+).*/\1 \2/'
}
# Whether the pointer of $1 (receiver or host) now satisfies the awk condition $2 on x and y.
pointer_where() {
  pointer_of "$1" | awk "{ x = \$1; y = \$2; exit !($2) }"
}
# Waits up to $2 seconds until the pointer of $1 (receiver or host) satisfies the awk condition $3.
wait_pointer_where() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    pointer_where "$1" "$3" && return 0
    sleep 0.1
  done
  return 1
}
