#!/usr/bin/env bash
# Runs a command and fails when the X server on $DISPLAY has other modes, monitors or lit outputs after it
# than before, or another screen size: a mode added for a virtual display and never destroyed, a monitor
# left defined, an output left on. (An output's connection state is left out: the dummy driver reports an
# output connected for good once it has shown a picture, and lists its monitor's usual modes under it.)
# Usage: modes_kept.sh COMMAND [ARGS...]; exits with the command's status, or 1 when something was left.
screens() {
  xrandr --verbose 2>&1 | awk '
    /^Screen / { print; next }
    /^[A-Za-z]/ { lit = ""; for (i = 2; i <= NF; i++) if ($i ~ /^[0-9]+x[0-9]+\+[0-9]+\+[0-9]+$/) lit = $i
                  print "output", $1, lit; next }
    /^  [^ ]/ && $2 ~ /^\(0x[0-9a-f]+\)$/ { print "mode", $1, $2 }' | sort -u
  xrandr --listmonitors 2>&1
}
before=$(screens)
"$@"
rc=$?
after=$(screens)
[ $rc -eq 0 ] || exit $rc
if [ "$before" != "$after" ]; then
  echo "FAIL: the X server on $DISPLAY is left changed (modes, monitors, outputs on or screen size):" >&2
  diff <(echo "$before") <(echo "$after") >&2
  exit 1
fi
exit 0
