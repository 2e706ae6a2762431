#!/usr/bin/env bash
# lumitravex-peer used as a new user would: absurd or unusable values are refused before anything starts,
# a peer name with a newline stays on one event line. Usage: tool_mistakes.sh <build>/bin
set -uo pipefail
bin=${1:?usage: tool_mistakes.sh <bin directory>}
. "$(dirname "$0")/lib/common.bash"

# Refused at start, exit 1, with the reason on standard error.
refused() {
  local text=$1; shift
  "$peer" "$@" >"$work/refused.out" 2>"$work/refused.err"
  local status=$?
  [ "$status" -eq 1 ] || fail "$*: exit status $status"
  grep -qF -- "$text" "$work/refused.err" || fail "$*: no '$text'"
  [ ! -s "$work/refused.out" ] || fail "$*: printed events"
  grep -q "created identity" "$work/refused.err" && fail "$*: an identity was made"
  return 0
}
refused "--timeout is at most" --role host --connect 127.0.0.1:9 --timeout 1e10
refused "--timeout needs a positive number" --role host --connect 127.0.0.1:9 --timeout nan
refused "--controller goes with" --role host --controller --listen 0
refused "--controller goes with" --role receiver --controller --connect 127.0.0.1:9
touch "$work/plain-file"
refused "--dir: " --role host --connect 127.0.0.1:9 --dir "$work/plain-file/sub"
refused "--dump: cannot write" --role receiver --listen 0 --dump "$work/plain-file/x.h264"
"$peer" --help >"$work/help.out" || fail "--help"
grep -q -- '--frames N ' "$work/help.out" && grep -q -- '--dump FILE ' "$work/help.out" &&
  grep -q -- '--size WxH ' "$work/help.out" || fail "--help names the values"

# A name with a newline: one authenticated line on the other side, the newline escaped.
"$peer" --role receiver --listen 0 --once --send-all >"$work/receiver.out" 2>"$work/receiver.err" &
receiver=$!
pids+=("$receiver")
port=$(listening_port "$work/receiver.out" 10) || fail "no listener"
"$peer" --role host --connect "127.0.0.1:$port" --bye fin --name $'Bureau\nclosed error=none' \
  >"$work/host.out" 2>"$work/host.err" || fail "host exit status"
wait_for_exit "$receiver" 20 || fail "receiver did not end"
grep -qF 'name=Bureau\nclosed error=none role=host' "$work/receiver.out" || fail "name not escaped"
[ "$(grep -c '^closed' "$work/receiver.out")" -eq 1 ] || fail "the name split a line"

# The simplest manual session: a receiver without --pairing says it gives no answer, and the host gives
# up after its timeout and ends, so the receiver (--once) ends too.
"$peer" --role receiver --listen 0 --once >"$work/plain-receiver.out" 2>"$work/plain-receiver.err" &
receiver=$!
pids+=("$receiver")
port=$(listening_port "$work/plain-receiver.out" 10) || fail "no listener"
timeout 30 "$peer" --role host --connect "127.0.0.1:$port" --timeout 2 >"$work/plain-host.out" 2>"$work/plain-host.err"
status=$?
[ "$status" -eq 1 ] || fail "host facing a receiver without --pairing: exit status $status"
grep -q "no pairing answer within 2 s" "$work/plain-host.err" || fail "the host did not say why it ended"
wait_for_exit "$receiver" 20 || fail "the receiver without --pairing did not end"
grep -q "no --pairing" "$work/plain-receiver.err" || fail "the receiver did not say it gives no answer"

# A receiver asked for a port that is taken: after its retries it listens on another and says why, on the
# line before the usual one.
"$peer" --role receiver --listen 0 >"$work/holder.out" 2>"$work/holder.err" &
holder=$!
pids+=("$holder")
taken=$(listening_port "$work/holder.out" 10) || fail "no listener to hold a port"
"$peer" --role receiver --session --listen "$taken" --pairing accept >"$work/moved.out" 2>"$work/moved.err" &
pids+=("$!")
moved_port=$(listening_port "$work/moved.out" 30) || fail "the receiver on a taken port never listened"
grep -qx "fallback port=[0-9]* reason=port $taken in use" "$work/moved.out" ||
  fail "no fallback line: $(head -3 "$work/moved.out")"
[ "$(sed -n 's/^fallback port=\([0-9]*\) .*/\1/p' "$work/moved.out")" = "$moved_port" ] ||
  fail "the fallback and listening ports differ"

echo "tool_mistakes: ok"
