#!/usr/bin/env bash
# Fails when a process listed in the file $1 (pids, space or line separated) is still alive. Killed
# processes may take a moment to go; a zombie waiting for init counts as gone.
left=""
for _ in $(seq 50); do
  left=""
  for pid in $(cat "$1" 2>/dev/null); do
    [ -e /proc/"$pid" ] && ! grep -q '^[0-9]* ([^)]*) Z' /proc/"$pid"/stat 2>/dev/null &&
      left+=" $pid($(tr '\0' ' ' </proc/"$pid"/cmdline 2>/dev/null | cut -c1-60))"
  done
  [ -z "$left" ] && exit 0
  sleep 0.1
done
echo "FAIL: left behind:$left" >&2
exit 1
