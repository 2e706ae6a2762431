# Shared by the end-to-end scripts: a private work folder, background processes stopped by pid on exit,
# and waits that always time out (waits.bash). Source it after setting `bin`.
peer="$bin/lumitravex-peer"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
. "$(dirname "${BASH_SOURCE[0]}")/waits.bash"
