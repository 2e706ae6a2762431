#!/usr/bin/env bash
# The relocatable folder as a user gets it: unpacked into a fake home's Downloads and started under an X
# server of its own, the program offers the move; accepted (Return on the default button), the folder is
# copied to ~/Applications (the Downloads copy stays), the program runs again from the new place without
# asking, and the login item (on before the move) starts the new path.
#   tests/package/move.sh <lumitravex-…-linux-x86_64.tar.gz>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" != "--inside" ]; then
  tgz=${1:?usage: move.sh <relocatable .tar.gz>}
  [ -f "$tgz" ] || { echo "move.sh: no $tgz" >&2; exit 1; }
  exec "$here/../../scripts/with-x" --size 1280x720 -- bash "$0" --inside "$(realpath "$tgz")"
fi
tgz=$2
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  sleep 0.5
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "move check: $*" >&2
  for f in "$work"/*.err; do [ -f "$f" ] && { echo "== $f" >&2; tail -n 30 "$f" >&2; }; done
  exit 1
}
# The process running the given executable (the relaunched copy is not our child).
running() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$1" ] && { echo "${p#/proc/}"; return 0; }
  done
  return 1
}

fake="$work/home"
export HOME="$fake" XDG_CONFIG_HOME="$fake/.config" XDG_DATA_HOME="$fake/.local/share" \
  XDG_CACHE_HOME="$fake/.cache" XDG_STATE_HOME="$fake/.local/state" XDG_RUNTIME_DIR="$work/runtime"
# The machine's buses stay out of it (no keyring, no Avahi daemon: the program carries on without them).
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus"
export QT_QPA_PLATFORM=xcb
unset LUMITRAVEX_NO_MOVE_PROMPT APPIMAGE APPDIR ARGV0 OWD
mkdir -p "$fake/Downloads" "$fake/Desktop" "$fake/.config/autostart"
mkdir -m 700 "$work/runtime"
tar -xzf "$tgz" -C "$fake/Downloads" || fail "cannot unpack $tgz"
old="$fake/Downloads/Lumitravex/bin/lumitravex"
new="$fake/Applications/Lumitravex/bin/lumitravex"
[ -x "$old" ] || fail "the folder holds no bin/lumitravex"
# The login item as "open at login" left it, pointing at the Downloads copy.
printf '[Desktop Entry]\nType=Application\nName=Lumitravex\nExec="%s" --launched-at-login\n' "$old" \
  >"$fake/.config/autostart/lumitravex.desktop"

"$old" >"$work/first.out" 2>"$work/first.err" &
first=$!
pids+=("$first")
# The offer comes before any window of the program: the first window titled "Lumitravex" is it.
box=""
for ((i = 0; i < 300; i++)); do
  box=$(xdotool search --onlyvisible --name '^Lumitravex$' 2>/dev/null | head -1)
  [ -n "$box" ] && break
  kill -0 "$first" 2>/dev/null || fail "the program ended without offering the move"
  sleep 0.1
done
[ -n "$box" ] || fail "no offer to move within 30 s"
grep -q "offering the move" "$work/first.err" || fail "the program did not say why it asks"
xdotool windowfocus --sync "$box" key Return || fail "cannot answer the offer"

for ((i = 0; i < 300; i++)); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
kill -0 "$first" 2>/dev/null && fail "the Downloads copy did not end after the move"
second=""
for ((i = 0; i < 300; i++)); do
  second=$(running "$new") && break
  sleep 0.1
done
[ -n "$second" ] || fail "the moved copy did not start"
pids+=("$second")
sleep 2
kill -0 "$second" 2>/dev/null || fail "the moved copy did not keep running"

# The user's own copy is left where it is: only a copy replaced in the applications folder would go.
[ -x "$old" ] || fail "the Downloads copy was taken away"
[ ! -e "$fake/.local/share/Trash/files/Lumitravex" ] || fail "the Downloads copy went to the trash"
[ -f "$fake/Applications/Lumitravex/.lumitravex-bundle" ] || fail "the moved folder lost its marker"
grep -qxF "Exec=\"$new\" --launched-at-login" "$fake/.config/autostart/lumitravex.desktop" ||
  fail "the login item does not start the new path: $(cat "$fake/.config/autostart/lumitravex.desktop")"
echo "move check: ok"
