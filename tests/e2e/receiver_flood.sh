#!/usr/bin/env bash
# The application's receiver (--role receiver --controller) under the usual soft limit of 1,024 descriptors,
# against connection floods: idle sockets held open, connections that send a hello and close at once,
# connections that stop inside their hello or trickle it a byte a second, and a paired host that sends pings
# and never reads their answers. During and after each flood a real, trusted host must pair (and, behind the
# slow hellos, a host pairing for the first time too); afterwards the receiver's descriptors and threads
# come back near where they were, and the ping flood ends its link with a bounded growth of memory. The
# slow hellos must all be ended by the receiver (each has a few seconds for its whole hello). The figures
# are printed.
# Bounds follow what is measured here, not the machine's speed: a pairing may take at most 2 s or five times
# the time an idle receiver took, whichever is larger. Counts can be lowered through the environment.
# Usage: receiver_flood.sh <build>/bin
set -uo pipefail
bin=${1:?usage: receiver_flood.sh <bin directory>}
. "$(dirname "$0")/lib/common.bash"
hostile="$bin/lumitravex-hostile"
# Never the machine's buses or display.
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/no-bus" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
unset DISPLAY
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
threads() { awk '/^Threads:/ {print $2}' "/proc/$1/status"; }
fds() { ls "/proc/$1/fd" | wc -l; }
now() { date +%s%N; }

mkdir -p "$work/receiver" "$work/host"
(ulimit -Sn 1024 && exec "$peer" --role receiver --controller --listen 0 --pairing accept --name "Récepteur" \
  --dir "$work/receiver") >"$work/receiver.out" 2>"$work/receiver.err" &
receiver=$!
pids+=("$receiver")
wait_for_text "$work/receiver.out" 10 "listening port=" || fail "the receiver never listened"
port=$(sed -n 's/^listening port=//p' "$work/receiver.out" | head -1)
alive() { kill -0 "$receiver" 2>/dev/null || fail "the receiver died ($1)"; }

# A real host that the receiver trusts after the first run; prints how long it took to pair (ms), the
# start of the host's process included. With a second argument, the host's folder: a new one is a host
# pairing for the first time (the receiver accepts). How long its handshake took, from the host's log line
# before it connects to its "authenticated" line, goes to $work/<name>.auth (ms, "-" when unknown).
pair_ms() {
  local name=$1 dir=${2:-$work/host} start t0 t1
  start=$(now)
  timeout 20 "$peer" --role host --connect "127.0.0.1:$port" --dir "$dir" --name "Hôte réel" --timeout 10 \
    --bye fin 2>"$work/$name.err" | tee "$work/$name.out" |
    while IFS= read -r line; do echo "$(date +%s%3N) $line"; done >"$work/$name.stamped"
  grep -q '^pairing result accepted=true' "$work/$name.out" || fail "$name: the host did not pair"
  t0=$(sed -n 's/^\(.*\) \[app.lumitravex\/net\] info: this peer is .*/\1/p' "$work/$name.err" | head -1)
  t1=$(awk '$2 == "authenticated" {print $1; exit}' "$work/$name.stamped")
  if [ -n "$t0" ] && [ -n "$t1" ] && t0=$(date -d "$t0" +%s%3N 2>/dev/null); then
    echo $((t1 - t0)) >"$work/$name.auth"
  else
    echo - >"$work/$name.auth"
  fi
  echo $((($(now) - start) / 1000000))
}
auth_ms() { cat "$work/$1.auth" 2>/dev/null || echo -; }
pair_ms first >/dev/null
baseline=$(pair_ms baseline)
limit=$((baseline * 5 > 2000 ? baseline * 5 : 2000))
sleep 2
fds0=$(fds "$receiver")
threads0=$(threads "$receiver")
rss0=$(rss_kib "$receiver")
load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "baseline: pairing ${baseline} ms (authenticated in $(auth_ms baseline) ms; bound ${limit} ms), ${fds0} descriptors, ${threads0} threads, rss ${rss0} KiB;" \
  "load $(load)"

# Waits up to 10 s for descriptors and threads to come back near the baseline; sets settled_fds,
# settled_threads and settled_after (tenths of a second).
settle() {
  local i
  for ((i = 0; i < 100; i++)); do
    settled_fds=$(fds "$receiver")
    settled_threads=$(threads "$receiver")
    [ "$settled_fds" -le $((fds0 + 3)) ] && [ "$settled_threads" -le $((threads0 + 1)) ] && break
    sleep 0.1
  done
  settled_after=$i
}

# One flood in the background, a real host pairing while it runs (it comes $2 seconds after the flood
# began) and once it is over. With --new-host before the name, the host pairs for the first time each time
# (a folder of its own, so an identity of its own); otherwise it is the trusted one.
flood() {
  local who=trusted
  [ "$1" = --new-host ] && who=new && shift
  local name=$1 lead=$2 during after peak_fds peak_threads
  shift 2
  host_dir() { [ $who = trusted ] && echo "$work/host" || echo "$work/$1"; }
  "$hostile" "$@" >"$work/$name.flood" 2>&1 &
  local flooder=$!
  sleep "$lead"
  peak_fds=$(fds "$receiver")
  peak_threads=$(threads "$receiver")
  local still=no
  kill -0 "$flooder" 2>/dev/null && still=yes
  during=$(pair_ms "$name-during" "$(host_dir "$name-during")")
  wait "$flooder" || fail "$name: the flooding client failed: $(cat "$work/$name.flood")"
  alive "$name"
  settle
  after=$(pair_ms "$name-after" "$(host_dir "$name-after")")
  echo "$name: $(cat "$work/$name.flood"); under the flood ${peak_fds} descriptors, ${peak_threads} threads;" \
    "$who host: pairing ${during} ms during (flood still running when the host came: ${still}), ${after} ms" \
    "after (authenticated in $(auth_ms "$name-during") and $(auth_ms "$name-after") ms);" \
    "${settled_fds} descriptors, ${settled_threads} threads after $((settled_after / 10)).$((settled_after % 10)) s; load $(load)"
  [ "$during" -le "$limit" ] ||
    fail "$name: pairing took ${during} ms during the flood (bound ${limit})"
  [ "$after" -le "$limit" ] || fail "$name: pairing took ${after} ms after the flood (bound ${limit})"
  [ "$settled_fds" -le $((fds0 + 3)) ] || fail "$name: descriptors stayed at $settled_fds"
  [ "$settled_threads" -le $((threads0 + 1)) ] || fail "$name: threads stayed at $settled_threads"
  # The host of the pairing after the flood lingers a moment on its own queue.
  sleep 2
}

flood idle300 0.5 silent "$port" "${IDLE_SMALL:-300}" 3
flood idle1000 0.5 silent "$port" "${IDLE_LARGE:-1000}" 3
# The receiver ends hello-and-close connections at accept, so these floods are short: the host comes at once.
flood hello2000 0.05 hello "$port" "${HELLO_SMALL:-2000}"
flood hello10000 0.05 hello "$port" "${HELLO_LARGE:-10000}"
# Hellos that stop after their first bytes, or come a byte a second: each ends its turn as soon as the
# receiver has read what it sent, so they never hold back the accepting of others, and the receiver ends
# every one within a few seconds (all of them must be ended: closed=N).
slow() {
  local name=$1 mode=$2 count=$3 tag
  flood "$name" 0.5 "$mode" "$port" "$count" 15
  flood --new-host "$name-new" 0.5 "$mode" "$port" "$count" 15
  for tag in "$name" "$name-new"; do
    grep -q "closed=$count " "$work/$tag.flood" ||
      fail "$tag: the receiver left slow hellos open: $(cat "$work/$tag.flood")"
  done
}
slow partial300 partial "${PARTIAL_SMALL:-300}"
slow partial1000 partial "${PARTIAL_LARGE:-1000}"
slow trickle300 trickle "${TRICKLE:-300}"

# A paired host that never reads its pongs: the receiver ends that link, and its memory stays bounded.
"$hostile" pings "$port" "${PING_SECONDS:-10}" >"$work/pings.out" 2>&1 || fail "pings: $(cat "$work/pings.out")"
alive pings
sleep 2
rss1=$(rss_kib "$receiver")
echo "pings: $(cat "$work/pings.out"); rss ${rss0} -> ${rss1} KiB"
grep -q 'ended=yes' "$work/pings.out" || fail "the receiver kept a host that never reads its pongs"
sanitized=no
sanitized_build && sanitized=yes
[ $sanitized = yes ] || [ $((rss1 - rss0)) -lt 40960 ] || fail "memory grew by $((rss1 - rss0)) KiB"
pair_ms after-pings >/dev/null
alive end
echo "receiver_flood: ok"
