#!/usr/bin/env bash
# Every program (lumitravex and the tools) and every script, asked for --help: the usage on standard
# output, nothing on standard error, status 0, at once, without a display, and nothing made (no file in
# the folder it runs from). Given an unknown option: nothing on standard output, the usage on standard
# error, status 2. Usage: help_everywhere.sh <build>/bin
set -uo pipefail
bin=$(cd "${1:?usage: help_everywhere.sh <bin directory>}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$(dirname "$0")/lib/common.bash"

commands=("$bin/lumitravex")
for tool in "$bin"/lumitravex-*; do commands+=("$tool"); done
for script in "$root"/scripts/* "$root"/bench/*.sh "$root"/.ci/run "$root"/.ci/check-edges; do
  [ -f "$script" ] && commands+=("$script")
done
[ ${#commands[@]} -ge 15 ] || fail "only ${#commands[@]} programs and scripts found"

mkdir -p "$work/cwd"
# run COMMAND OPTION: runs it from an empty folder without a display; its outputs are $work/out and
# $work/err, its status $status.
run() {
  (cd "$work/cwd" && timeout 20 env -u DISPLAY -u WAYLAND_DISPLAY "$1" "$2" >"$work/out" 2>"$work/err" </dev/null)
  status=$?
  [ -z "$(ls -A "$work/cwd")" ] || fail "$1 $2 made $(ls -A "$work/cwd")"
  [ ! -e "$root/$2" ] || fail "$1 $2 made $root/$2"
}
for command in "${commands[@]}"; do
  name=${command#"$root"/}
  run "$command" --help
  [ "$status" -eq 0 ] || fail "$name --help: status $status ($(head -c 300 "$work/err"))"
  grep -qi '^usage: ' "$work/out" || fail "$name --help: no usage on standard output"
  [ ! -s "$work/err" ] || fail "$name --help wrote on standard error: $(head -c 300 "$work/err")"
  run "$command" --no-such-option
  [ "$status" -eq 2 ] || fail "$name --no-such-option: status $status"
  [ ! -s "$work/out" ] || fail "$name --no-such-option wrote on standard output: $(head -c 300 "$work/out")"
  grep -qi 'usage: ' "$work/err" || fail "$name --no-such-option: no usage on standard error"
done
echo "help_everywhere: ok (${#commands[@]} programs and scripts)"
