#!/usr/bin/env bash
# A listening receiver against hostile clients: a deep-bracket body then a normal message, connect-and-close
# churn while a real host pairs, 32 MiB bodies announced before authentication, a flood of silent
# connections while a real host pairs.
# Memory is read from /proc. Usage: hostile_peer.sh <build>/bin
set -uo pipefail
bin=${1:?usage: hostile_peer.sh <bin directory>}
. "$(dirname "$0")/lib/common.bash"
hostile="$bin/lumitravex-hostile"
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
fds() { ls "/proc/$1/fd" | wc -l; }

ulimit -n "$(ulimit -Hn)" 2>/dev/null
# A handshake timeout far beyond the test: every connection the receiver ends was refused, none timed out.
"$peer" --role receiver --listen 0 --timeout 600 --pairing accept >"$work/receiver.out" 2>"$work/receiver.err" &
receiver=$!
pids+=("$receiver")
port=$(listening_port "$work/receiver.out" 10) || fail "no listener"

# AddressSanitizer keeps freed memory in quarantine, so resident size says nothing in that build; its
# checks also make every handshake several times slower.
sanitized=no
sanitized_build && sanitized=yes
auth_limit=1
[ $sanitized = no ] || auth_limit=3

# A legitimate host that must authenticate within a second (three in the sanitizer build).
legitimate() {
  local name=$1
  timeout 10 "$peer" --role host --connect "127.0.0.1:$port" --timeout "$auth_limit" --bye fin >"$work/$name.out" 2>"$work/$name.err"
  grep -q '^authenticated ' "$work/$name.out" || fail "$name: the host did not authenticate within $auth_limit s"
}

# --- 70,000 nested brackets, then a normal message: printed, and the receiver lives on
"$hostile" deep "$port" 70000 >"$work/deep.out" 2>"$work/deep.err" || fail "deep client"
wait_for_text "$work/receiver.out" 10 'message ping {"t":42}' || fail "the message after the deep one was not printed"
kill -0 "$receiver" || fail "the receiver died"
grep -q '^message cursor bytes=140000$' "$work/receiver.out" || fail "the deep body was not printed by size"

# --- connect-and-close churn while a real host pairs; then descriptors and memory come back
legitimate warmup
sleep 0.5
rss0=$(rss_kib "$receiver")
fds0=$(fds "$receiver")
"$hostile" churn "$port" "${CHURN:-3000}" >"$work/churn.out" &
churn=$!
sleep 0.1
legitimate during-churn
wait "$churn" || fail "churn"
for ((i = 0; i < 100; i++)); do
  [ "$(fds "$receiver")" -le $((fds0 + 2)) ] && break
  sleep 0.1
done
legitimate after-churn
sleep 0.5
rss1=$(rss_kib "$receiver")
fds1=$(fds "$receiver")
echo "churn ${CHURN:-3000}: rss ${rss0} -> ${rss1} KiB, descriptors ${fds0} -> ${fds1}"
[ "$fds1" -le $((fds0 + 2)) ] || fail "descriptors grew from $fds0 to $fds1"
[ $sanitized = yes ] || [ $((rss1 - rss0)) -lt 20480 ] || fail "memory grew by $((rss1 - rss0)) KiB after churn"

# --- 32 MiB bodies announced before authentication: each ended as soon as its length arrives, nothing
# held afterwards. The receiver never times a handshake out during the test, so a connection it ends was
# refused for its header; the client waits while they keep ending (10 s with none ended means the rest
# wait for their bodies), however slow the machine.
announced=${ANNOUNCE:-2000}
"$hostile" announce "$port" "$announced" 33554432 10 >"$work/announce.out" || fail "announce"
grep -qx "announce $announced closed=$announced" "$work/announce.out" ||
  fail "pre-authentication bodies were not refused at once: $(cat "$work/announce.out")"
sleep 0.5
rss2=$(rss_kib "$receiver")
echo "announce $announced x 32 MiB: rss ${rss1} -> ${rss2} KiB"
[ $sanitized = yes ] || [ $((rss2 - rss1)) -lt 20480 ] || fail "memory grew by $((rss2 - rss1)) KiB after the announced bodies"

# --- a flood of silent connections while a real host pairs
"$hostile" silent "$port" "${SILENT:-300}" 3 >"$work/silent.out" &
flood=$!
sleep 1
legitimate during-flood
wait "$flood"
echo "silent flood: $(cat "$work/silent.out")"
kill -0 "$receiver" || fail "the receiver died"
echo "hostile_peer: ok"
