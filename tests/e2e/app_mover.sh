#!/usr/bin/env bash
# The move into Applications in a fake home: a copy of the mover driver unpacked in ~/Downloads is offered
# the move, accepts it, and ends; afterwards ~/Applications holds the program, the Downloads copy is still
# there (never trashed), the relaunched copy runs from the new path without asking again, and the login item
# and the menu entry start the new path. Usage: app_mover.sh <build>/bin
set -uo pipefail
bin=${1:?usage: app_mover.sh <bin directory>}
. "$(dirname "$0")/lib/common.bash"

fake="$work/home of 'me'"
export HOME="$fake" XDG_CONFIG_HOME="$fake/.config" XDG_DATA_HOME="$fake/.local/share" \
  XDG_CACHE_HOME="$fake/.cache" XDG_STATE_HOME="$fake/.local/state"
unset APPIMAGE APPDIR ARGV0 OWD LUMITRAVEX_NO_MOVE_PROMPT DBUS_SESSION_BUS_ADDRESS
mkdir -p "$fake/Downloads/Lumitravex" "$fake/Desktop"
cp "$bin/lumitravex-mover" "$fake/Downloads/Lumitravex/lumitravex"
: >"$fake/Downloads/Lumitravex/.lumitravex-bundle"
new="$fake/Applications/Lumitravex/lumitravex"

"$fake/Downloads/Lumitravex/lumitravex" --accept --login-item >"$work/mover.out" 2>"$work/mover.err"
status=$?
[ "$status" = 0 ] || fail "the first copy ended with status $status"
grep -qxF "location kind=downloads" "$work/mover.out" || fail "not classified as Downloads"
grep -qxF "ask message=Déplacer Lumitravex dans Applications ? box=1" "$work/mover.out" || fail "no offer"
grep -qxF "moved to=$fake/Applications/Lumitravex" "$work/mover.out" || fail "no move"

# The relaunched copy writes to the same output once the first one has gone.
wait_for_text "$work/mover.out" 20 "running exe=$new" || fail "the new copy did not start"
wait_for_text "$work/mover.out" 10 "done" || fail "the new copy did not finish its check"
[ "$(grep -c '^location kind=' "$work/mover.out")" = 2 ] || fail "expected two launch checks"
grep -qxF "location kind=userApplications" "$work/mover.out" || fail "the new copy is not in ~/Applications"
[ "$(grep -c '^ask ' "$work/mover.out")" = 1 ] || fail "the new copy asked again"

[ -x "$new" ] || fail "~/Applications holds no program"
cmp -s "$bin/lumitravex-mover" "$new" || fail "the copy differs from the original"
[ -x "$fake/Downloads/Lumitravex/lumitravex" ] || fail "the Downloads copy is gone"
[ ! -e "$fake/.local/share/Trash/files/Lumitravex" ] || fail "the Downloads copy went to the trash"
# Desktop entries quote the path: the single quotes of the fake home need no escape inside double quotes.
grep -qxF "Exec=\"$new\" --launched-at-login" "$fake/.config/autostart/lumitravex.desktop" ||
  fail "the login item does not start the new path: $(cat "$fake/.config/autostart/lumitravex.desktop")"
grep -qxF "Exec=\"$new\"" "$fake/.local/share/applications/lumitravex.desktop" ||
  fail "the menu entry does not start the new path"
ls -A "$fake/Applications" | grep -q '^\.' && fail "a temporary copy was left behind"
echo "ok"
