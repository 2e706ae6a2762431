# Waits that always time out, and a failure that shows what the processes printed. Needs `work`, the
# folder where the processes' *.out and *.err files are.
# Prints the message and the last lines of every output file, then fails the script.
fail() {
  echo "FAIL: $*" >&2
  for f in "$work"/*.out "$work"/*.err; do
    [ -f "$f" ] || continue
    echo "== $f" >&2
    tail -n 40 "$f" >&2
  done
  exit 1
}

# Waits up to $2 seconds for the text $3 in file $1.
wait_for_text() {
  local file=$1 seconds=$2 text=$3 i
  for ((i = 0; i < seconds * 10; i++)); do
    grep -qF -- "$text" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# Waits up to $2 seconds for process $1 to end; its exit status comes back in $status.
wait_for_exit() {
  local pid=$1 seconds=$2 i
  for ((i = 0; i < seconds * 10; i++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      status=$?
      return 0
    fi
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  return 1
}
# Waits up to $2 seconds for a receiver's "listening port=" line in file $1 and prints its port (the first
# one; with $3 = last, the newest, for a receiver started again into the same file).
listening_port() {
  local file=$1 seconds=$2 which=${3:-first}
  wait_for_text "$file" "$seconds" "listening port=" || return 1
  if [ "$which" = last ]; then
    sed -n 's/^listening port=//p' "$file" | tail -1
  else
    sed -n 's/^listening port=//p' "$file" | head -1
  fi
}
