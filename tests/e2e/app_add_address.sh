#!/usr/bin/env bash
# A receiver added by its typed address, driven only through the two programs' windows over AT-SPI: the
# host lumitravex opens "Adresse IP…", types the receiver program's address in the field and presses
# "Ajouter"; the receiver's card appears; "Utiliser comme écran" asks to pair; the host's card and the
# receiver's pairing card show the same code. The receiver refuses ("Refuser"): the host's card offers
# "Utiliser comme écran" again, the receiver's card is gone, and the host trusts nobody. Both programs,
# each on its own Xvfb with openbox, its own folders and its own session and accessibility buses, end
# with status 0. Usage: app_add_address.sh <build>/bin
set -uo pipefail
bin=${1:?usage: app_add_address.sh <bin directory>}
here=$(cd "$(dirname "$0")" && pwd)

# --- outer part: two X servers of our own ---------------------------------------------------------------
if [ "${2:-}" != "--inside" ]; then
  . "$here/lib/two_servers.bash"
  two_servers app_add_address "$0" "$bin" --size 1280x800
fi

# --- inside part: DISPLAY is the receiver's Xvfb, TWO_HOST_DISPLAY the host's -----------------------------
ledger=${3:?}
. "$here/lib/common.bash"
echo "$LUMI_X_PID $TWO_HOST_X_PID" >"$ledger/pids"
remember() { echo "$1" >>"$ledger/pids"; }
. "$here/lib/app_sides.bash"
side_up receiver "$DISPLAY"
side_up host "${TWO_HOST_DISPLAY:?}"

# The receiver program with its switch on (the default); the port it listens on comes from its log.
echo '{"onboardingDone": true}' >"$work/receiver/config/Lumitravex/defaults.json"
app_start receiver 1
receiver=$app_pid
port=$(receiver_port receiver 1) || exit 1
atspi receiver checked "Utiliser cet ordinateur comme écran" | grep -qx on || fail "the receiver's switch is off"

# The host program, its own receiver role off, knowing no address yet.
echo '{"onboardingDone": true, "receiverEnabled": false}' >"$work/host/config/Lumitravex/defaults.json"
app_start host 1
host=$app_pid
address="127.0.0.1:$port"
atspi host wait "Écrans à proximité" label >/dev/null || fail "the host's window shows no nearby screens"
atspi host add-address "Adresse IP…" "Adresse IP" "Ajouter" "$address" >/dev/null ||
  fail "could not type the address in the host's window"
atspi host --within "$address" wait "Utiliser comme écran" "push button" >/dev/null ||
  fail "no card for $address on the host"
grep -q "$address" "$work/host/config/Lumitravex/defaults.json" || fail "the typed address was not kept"

# "Utiliser comme écran": both windows show the same code until the receiver answers.
atspi host --within "$address" press "Utiliser comme écran" >/dev/null || fail "could not press Utiliser comme écran"
host_code=$(atspi host --within "$address" --timeout 30 code) || fail "no code on the host's card"
receiver_code=$(atspi receiver --within "Demande d’association" --timeout 30 code) ||
  fail "no code on the receiver's pairing card"
[ "$host_code" = "$receiver_code" ] || fail "the host shows $host_code, the receiver $receiver_code"
[[ $host_code =~ ^[0-9]{6}$ ]] || fail "the code '$host_code' is not six digits"
# Every control on both screens has a name a screen reader can speak.
for side in host receiver; do
  unnamed=$(atspi $side unnamed) || fail "the $side's window has controls without a name: $unnamed"
done

# The receiver refuses: its card goes, and the host's card offers the connection again.
atspi receiver press "Refuser" >/dev/null || fail "could not press Refuser"
atspi receiver gone "Demande d’association" >/dev/null || fail "the receiver's pairing card stayed"
atspi host --within "$address" --timeout 30 wait "Utiliser comme écran" "push button" >/dev/null ||
  fail "the host's card did not come back to Utiliser comme écran after the refusal"
atspi host --within "$address" gone "À autoriser" >/dev/null || fail "the host's card still waits for approval"

# Nobody was trusted on either side (the trust files are JSON arrays).
for file in host/data/Lumitravex/host-trusted.json receiver/data/Lumitravex/receiver-trusted.json; do
  [ ! -s "$work/$file" ] || [ "$(tr -d ' \n' <"$work/$file")" = "[]" ] || fail "$file trusts: $(cat "$work/$file")"
done
app_quit host "$host"
app_quit receiver "$receiver"
echo "code $host_code read on both windows"
