#!/usr/bin/env bash
# Pairing and trust between two lumitravex-peer processes with their own --dir folders: the first
# connection pairs with the same code on both sides, the next one recognises both peers without a code,
# losing the receiver's trust file asks for the code again, refusals end the link; probe batches travel
# from the receiver to the host; every file in the folders is owner-only and no file but the key file
# holds the private key. Usage: trust_pairing.sh <build>/bin
set -uo pipefail
bin=${1:?usage: trust_pairing.sh <bin directory>}
. "$(dirname "$0")/lib/common.bash"
# No keyring here: the identity keys go to the key files, the same on every machine.
unset DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR

# connect NAME RECEIVER_DIR HOST_DIR [receiver flags...] -- [host flags...]
# Runs one receiver (one connection) and one host; their output is in NAME-r.* and NAME-h.*, their exit
# statuses in $receiver_status and $host_status.
connect() {
  local name=$1 rdir=$2 hdir=$3; shift 3
  local rflags=() hflags=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do rflags+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  hflags=("$@")
  "$peer" --role receiver --listen 0 --once --dir "$rdir" --name "Tablette de test" "${rflags[@]}" \
    >"$work/$name-r.out" 2>"$work/$name-r.err" &
  local rpid=$!
  pids+=("$rpid")
  local port
  port=$(listening_port "$work/$name-r.out" 10) || fail "$name: the receiver never listened"
  "$peer" --role host --connect "127.0.0.1:$port" --dir "$hdir" --name Bureau --bye "Au revoir" "${hflags[@]}" \
    >"$work/$name-h.out" 2>"$work/$name-h.err" &
  local hpid=$!
  pids+=("$hpid")
  wait_for_exit "$hpid" 30 || fail "$name: the host did not end"
  host_status=$status
  wait_for_exit "$rpid" 30 || fail "$name: the receiver did not end"
  receiver_status=$status
}
code_of() { sed -n 's/^authenticated .* code=\([0-9]*\) .*/\1/p' "$work/$1.out"; }
peer_of() { sed -n 's/^authenticated peer=\([^ ]*\) .*/\1/p' "$work/$1.out"; }
has() { grep -qxF -- "$2" "$work/$1.out"; }
lacks() { ! grep -q -- "$2" "$work/$1.out"; }

r="$work/receiver-dir"
h="$work/host-dir"

# --- first connection: the same code on both sides, accepted, both stored; probe batches arrive
connect first "$r" "$h" --pairing accept --probe -- --probe
[ "$host_status" -eq 0 ] && [ "$receiver_status" -eq 0 ] || fail "first: exit statuses $host_status/$receiver_status"
code=$(code_of first-h)
[[ "$code" =~ ^[0-9]{6}$ ]] && [ "$code" = "$(code_of first-r)" ] || fail "first: codes differ"
for side in first-h first-r; do
  has "$side" "pairing required code=$code" || fail "$side: no pairing code line"
  has "$side" "pairing result accepted=true" || fail "$side: not accepted"
  lacks "$side" "^trusted peer=" || fail "$side: trusted before pairing"
done
host_id=$(peer_of first-r)
receiver_id=$(peer_of first-h)
[ "$(grep -c '^probe ingested ' "$work/first-h.out")" -ge 2 ] || fail "first: fewer than two probe batches"
grep -q '^probe ingested events=[1-9][0-9]* ticks=[0-9]* src=Tablette de test$' "$work/first-h.out" ||
  fail "first: no batch with events from the receiver"
grep -q '^probe ingested events=[0-9]* ticks=[1-9][0-9]* src=Tablette de test$' "$work/first-h.out" ||
  fail "first: no batch with ticks from the receiver"
[ -f "$r/receiver-trusted.json" ] && [ -f "$h/host-trusted.json" ] || fail "first: trust files missing"

# --- second connection: both recognise each other, no code
connect second "$r" "$h" --pairing accept
[ "$host_status" -eq 0 ] && [ "$receiver_status" -eq 0 ] || fail "second: exit statuses $host_status/$receiver_status"
has second-h "trusted peer=$receiver_id" || fail "second: the host did not recognise the receiver"
has second-r "trusted peer=$host_id" || fail "second: the receiver did not recognise the host"
[ "$(peer_of second-h)" = "$receiver_id" ] && [ "$(peer_of second-r)" = "$host_id" ] || fail "second: identities changed"
for side in second-h second-r; do
  lacks "$side" "^pairing required" || fail "$side: a code was asked"
  has "$side" "pairing result accepted=true" || fail "$side: not accepted"
done

# --- the receiver loses its trust file: the code again, on both sides
rm "$r/receiver-trusted.json"
connect third "$r" "$h" --pairing accept
[ "$host_status" -eq 0 ] && [ "$receiver_status" -eq 0 ] || fail "third: exit statuses $host_status/$receiver_status"
code=$(code_of third-h)
[ "$code" = "$(code_of third-r)" ] || fail "third: codes differ"
has third-h "pairing required code=$code" || fail "third: the host shows no code"
has third-r "pairing required code=$code" || fail "third: the receiver asks no code"
lacks third-r "^trusted peer=" || fail "third: the receiver still trusted the host"

# --- a damaged trust file: kept aside, the code again, then a sound file
echo '[{"deviceID": "truncated' >"$r/receiver-trusted.json"
connect damaged "$r" "$h" --pairing accept
[ "$host_status" -eq 0 ] && [ "$receiver_status" -eq 0 ] || fail "damaged: exit statuses"
has damaged-r "pairing required code=$(code_of damaged-r)" || fail "damaged: no code asked"
[ -f "$r/receiver-trusted.json.unreadable" ] || fail "damaged: the damaged file was not kept"
grep -q 'trusted peers file .* is unreadable' "$work/damaged-r.err" || fail "damaged: no log line"
grep -qF "\"deviceID\":\"$host_id\"" "$r/receiver-trusted.json" || fail "damaged: the host was not stored again"

# --- refusals: an unknown host is refused with or without a code, and stored nowhere
connect refused "$r" "$work/other-host" --pairing refuse
[ "$host_status" -eq 1 ] || fail "refused: host exit status $host_status"
code=$(code_of refused-h)
has refused-h "pairing required code=$code" && has refused-r "pairing required code=$code" || fail "refused: codes"
has refused-h "pairing result accepted=false" && has refused-r "pairing result accepted=false" || fail "refused: result"
[ "$(tail -n 1 "$work/refused-h.out")" = "closed error=none" ] || fail "refused: the host's link did not end cleanly"
grep -qF "$(peer_of refused-r)" "$r/receiver-trusted.json" && fail "refused: the host was stored"

connect strangers "$r" "$work/stranger-host" --pairing trusted-only
[ "$host_status" -eq 1 ] || fail "trusted-only: host exit status $host_status"
lacks strangers-r "^pairing required" && lacks strangers-h "^pairing required" || fail "trusted-only: a code was shown"
has strangers-h "pairing result accepted=false" || fail "trusted-only: not refused"

connect known "$r" "$h" --pairing trusted-only
[ "$host_status" -eq 0 ] || fail "trusted-only, known host: exit status $host_status"
has known-r "trusted peer=$host_id" && has known-h "pairing result accepted=true" || fail "trusted-only: known host refused"

# --- owner-only files, and the private key only in its key file
for dir in "$r" "$h"; do
  bad=$(find "$dir" \( -type f ! -perm 600 \) -o \( -type d ! -perm 700 \) -o \( ! -type f ! -type d \))
  [ -z "$bad" ] || fail "not owner-only: $bad"
  key="$dir/keys/identity.key"
  [ "$(stat -c %s "$key")" -eq 32 ] || fail "$key is not a 32-byte key"
  b64=$(base64 -w0 "$key")
  hex=$(od -An -tx1 "$key" | tr -d ' \n')
  leaks=$(grep -rlF -e "$b64" -e "$hex" "$dir" --exclude-dir=keys)
  [ -z "$leaks" ] || fail "the private key is in $leaks"
  grep -q signingKey "$dir/identity.json" && fail "identity.json holds a signing key"
done

echo "trust_pairing: ok"
