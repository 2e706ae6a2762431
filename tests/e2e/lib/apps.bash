# Two lumitravex programs on one machine: each side with its own folders and window manager, and the two
# paired beforehand through their folders. Needs waits.bash, `work`, `peer` (the diagnostic tool), the
# `pids` array and a `remember PID` function (the caller's ledger of what it started).

# The environment of one side's own home, configuration, data and runtime folders, under $work/<side>.
app_side_env() {
  local side=$1
  mkdir -p "$work/$side/config/Lumitravex" "$work/$side/data/Lumitravex" "$work/$side/cache" "$work/$side/runtime"
  chmod 700 "$work/$side/runtime"
  echo "XDG_CONFIG_HOME=$work/$side/config XDG_DATA_HOME=$work/$side/data XDG_CACHE_HOME=$work/$side/cache \
XDG_RUNTIME_DIR=$work/$side/runtime HOME=$work/$side"
}

# Starts openbox on display $1 (logging to $work/$2-wm.err) and waits until it manages the screen.
app_window_manager() {
  DISPLAY=$1 openbox --sm-disable >"$work/$2-wm.err" 2>&1 &
  pids+=("$!")
  remember "$!"
  for _ in $(seq 100); do DISPLAY=$1 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window && break; sleep 0.1; done
}

# Pairs the receiver side's folders (environment $1) with the host side's ($2) through one run of the
# tool on each: the tool's receiver keeps the trusted hosts where the receiver program does, the tool's
# host its identity and trusted receivers where the host program does.
app_prepair() {
  local receiver_env=$1 host_env=$2 port pairing_receiver pairing_host
  env $receiver_env "$peer" --role receiver --controller --listen 0 --pairing accept --name Récepteur \
    --dir "$work/receiver/data/Lumitravex" >"$work/pairing-receiver.out" 2>"$work/pairing-receiver.err" &
  pairing_receiver=$!
  pids+=("$pairing_receiver")
  remember "$pairing_receiver"
  port=$(listening_port "$work/pairing-receiver.out" 15) || fail "the pairing receiver never listened"
  env $host_env LUMITRAVEX_TEST_PATTERN=1 "$peer" --role host --controller --connect "127.0.0.1:$port" --name Bureau \
    --dir "$work/host/data/Lumitravex" >"$work/pairing-host.out" 2>"$work/pairing-host.err" &
  pairing_host=$!
  pids+=("$pairing_host")
  remember "$pairing_host"
  wait_for_text "$work/pairing-receiver.out" 30 "phase streaming" || fail "the first pairing did not stream"
  kill -TERM "$pairing_host" "$pairing_receiver" 2>/dev/null
  wait_for_exit "$pairing_host" 15 || fail "the pairing host did not end"
  wait_for_exit "$pairing_receiver" 15 || fail "the pairing receiver did not end"
  # The host trusts the receiver it paired with by its identity, which the program keeps as "identity"
  # (the tool as "receiver-identity"), its key in the folder's key files (no keyring here).
  local d="$work/receiver/data/Lumitravex"
  cp "$d/receiver-identity.json" "$d/identity.json" && cp -p "$d/keys/receiver-identity.key" "$d/keys/identity.key" ||
    fail "the pairing receiver kept no identity"
}

# The port the receiver program listens on, from its log $1 (waits up to 30 s); empty when it never did.
app_receiver_port() {
  for _ in $(seq 300); do grep -q "advertising .* on port " "$1" && break; sleep 0.1; done
  sed -n 's/.*advertising .* on port \([0-9]*\).*/\1/p' "$1" | tail -1
}

# Arms the host program (its configuration under $work/host) to connect by itself to the receiver at
# 127.0.0.1:$1, with its own receiver role off and no first-launch guide.
app_arm_host() {
  cat >"$work/host/config/Lumitravex/defaults.json" <<JSON
{"manualAddresses": ["127.0.0.1:$1"], "autoConnectArmed": true, "receiverEnabled": false,
 "autoConnectReceivers": ["manual:127.0.0.1:$1"], "onboardingDone": true}
JSON
}
