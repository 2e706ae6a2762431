# The outer part of a test of two programs: runs the calling script again, with "--inside" and a ledger
# folder, inside two X servers of its own started and stopped by pid through scripts/with-x: the host's
# (with the with-x options given) outside, the receiver's 1280x720 Xvfb inside. Then checks that nothing
# the script listed in the ledger's "pids" file stays behind and that neither server's modes, outputs or
# monitors changed (lib/modes_kept.sh), prints "<name>: ok" and exits.
# Inside: DISPLAY is the receiver's server, TWO_HOST_DISPLAY the host's, TWO_HOST_X_PID its process.
# Usage: two_servers NAME SCRIPT BIN WITH_X_OPTION...
two_servers() {
  local name=$1 script=$2 bin=$3 lib rc
  shift 3
  lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  two_servers_ledger=$(mktemp -d)
  trap 'rm -rf "$two_servers_ledger"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  "$lib/../../../scripts/with-x" "$@" -- "$lib/modes_kept.sh" \
    bash -c 'export TWO_HOST_DISPLAY=$DISPLAY TWO_HOST_X_PID=$LUMI_X_PID
             exec "$0" --size 1280x720 -- "$1" bash "$2" "$3" --inside "$4"' \
    "$lib/../../../scripts/with-x" "$lib/modes_kept.sh" "$script" "$bin" "$two_servers_ledger"
  rc=$?
  [ $rc -eq 0 ] || exit $rc
  "$lib/left_behind.sh" "$two_servers_ledger/pids" || exit 1
  echo "$name: ok"
  exit 0
}
