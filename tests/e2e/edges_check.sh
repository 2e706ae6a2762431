#!/usr/bin/env bash
# .ci/check-edges against a small tree of its own: a room with no line in its edges file fails the check,
# which names the room and prints the line to add; with that line the tree passes; a line that leaves out
# the room it includes fails on the include. Usage: edges_check.sh [<build>/bin] (the tools are not used).
set -uo pipefail
check="$(cd "$(dirname "$0")/../.." && pwd)/.ci/check-edges"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  cat "$work/out" >&2 2>/dev/null
  exit 1
}

mkdir -p "$work/.ci" "$work/src/platform" "$work/src/core/wire" "$work/src/core/link" "$work/src/core/newroom"
echo 'int bytes();' >"$work/src/platform/bytes.h"
printf '#include "platform/bytes.h"\n' >"$work/src/core/wire/reader.h"
printf '#include "core/wire/reader.h"\n' >"$work/src/core/link/peer_link.h"
printf '#include "core/link/peer_link.h"\n#include "core/newroom/x.h"\n' >"$work/src/core/newroom/x.cpp"
echo 'int x();' >"$work/src/core/newroom/x.h"
rules='src/platform      may  nothing
src/core          may  src/platform
src/core/wire     may  src/platform
src/core/link     may  src/core/wire src/platform'

# edges LINE...: the fixture's rules, with the lines given added; the check's output is in $work/out.
edges() {
  printf '%s\n' "$rules" "$@" >"$work/.ci/edges"
  "$check" --root "$work" >"$work/out" 2>&1
}

edges
[ $? -eq 1 ] || fail "a room with no line passed"
grep -qx 'src/core/newroom: no line in .ci/edges.*' "$work/out" || fail "the room with no line is not named"
grep -qE '^  src/core/newroom +may  src/core/link$' "$work/out" || fail "the line to add is not given"

edges "src/core/newroom  may  src/core/link"
[ $? -eq 0 ] || fail "the tree with the line it was given still fails"

edges "src/core/newroom  may  src/core/wire src/platform"
[ $? -eq 1 ] || fail "an include of a room the line leaves out passed"
grep -qF 'src/core/newroom/x.cpp:1: src/core/newroom may not include core/link/peer_link.h' "$work/out" ||
  fail "the include that breaks the line is not named"

"$check" --help >"$work/out" 2>&1 && grep -q '^usage: check-edges' "$work/out" || fail "--help"
"$check" --bogus >"$work/out" 2>"$work/err"
[ $? -eq 2 ] && [ ! -s "$work/out" ] && grep -q '^usage: ' "$work/err" || fail "an unknown option is not refused with status 2"

echo "edges_check: ok"
