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
. "$(dirname "${BASH_SOURCE[0]}")/waits.bash"
