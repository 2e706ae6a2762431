# Shared by the end-to-end scripts: a private work folder, background processes stopped by pid on exit,
# and waits that always time out (waits.bash). Source it after setting `bin`.
peer="$bin/lumitravex-peer"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  # LUMI_KEEP_WORK=DIR keeps a copy of the work folder there, to look at after a failure.
  [ -n "${LUMI_KEEP_WORK:-}" ] && cp -r "$work" "$LUMI_KEEP_WORK" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# Ctrl-C or a TERM ends the script through its cleanup, even while a command that handles the signal
# itself (or runs in a process group of its own) keeps the shell waiting: the work folder never stays.
trap 'exit 130' INT
trap 'exit 143' TERM
. "$(dirname "${BASH_SOURCE[0]}")/waits.bash"

# Succeeds when the tools were built with AddressSanitizer: g++ links its runtime as libasan, clang links it
# into the program. Not `ldd | grep -q`: grep leaving early makes ldd die of SIGPIPE, and pipefail then says no.
sanitized_build() {
  case "$(ldd "$peer" 2>/dev/null)" in *libasan*) return 0 ;; esac
  grep -q -a __asan_init "$peer"
}
