#!/usr/bin/env bash
# Two hosts behind masquerading NATs meet at a relay and move to a direct path; cutting the direct
# path sends them back to the relay, and a minute later they find it again; with fully random port
# mappings they stay on the relay. An echo stream runs through every move.
# Needs root; exits 77 (skipped) without it. Usage: nat_test.sh PROBE RELAY
set -euo pipefail
probe=$1
relay=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/topology.sh"
topo_need_root

work=$(mktemp -d /tmp/zelto-netns.XXXXXX)
cleanup_all() {
  topo_cleanup
  rm -rf "$work"
}
trap cleanup_all EXIT

"$probe" id "$work/a.key" >"$work/a.id"
"$probe" id "$work/b.key" >/dev/null
id_a=$(cat "$work/a.id")

# One scenario: the topology, the relay, A listening with echo, B dialing A by id alone through the
# relay with an echo stream of $2 seconds.
setup() {
  topo_nat "$1"
  start_in RELAY "$work/relay.out" "$relay" --listen 203.0.113.10:7842
  wait_line "$work/relay.out" 10 '^listening ' >/dev/null
  start_in A "$work/a.out" "$probe" listen --key "$work/a.key" --alpn zelto/test/1 --relay 203.0.113.10 --echo
  wait_line "$work/a.out" 10 '^listening ' >/dev/null
  sleep 0.5  # A's registration at the relay
  start_in B "$work/b.out" "$probe" dial --key "$work/b.key" --peer "$id_a" --alpn zelto/test/1 \
    --relay 203.0.113.10 --stream "$2"
  dialer=$STARTED
  wait_line "$work/b.out" 15 '^connected to ' >/dev/null
  wait_line "$work/b.out" 5 '^path relay 203\.0\.113\.10:7842 selected' >/dev/null
}

# Waits for the dialer to end and checks its echo stream.
finish() {
  local rc=0
  wait "$dialer" || rc=$?
  if [[ $rc != 0 ]] || [[ $(line_count "$work/b.out" '^stream: .* bytes came back in order') != 1 ]]; then
    echo "FAIL: the echo stream broke (exit $rc):"
    sed 's/^/  | /' "$work/b.out"
    exit 1
  fi
  grep -o 'stream:.*' "$work/b.out"
}

echo "== masquerade: relay, then direct, back to the relay, and direct again a minute on"
setup "" 75
connected=$(line_time "$work/b.out" '^connected to ')
moved=$(wait_line "$work/b.out" 5 '^path direct 203\.0\.113\.2:[0-9]+ selected') ||
  { echo "FAIL: the dialer did not move to the direct path within 5 s"; exit 1; }
echo "moved to the direct path $(elapsed "$connected" "$moved") s after the connection was made"
wait_line "$work/a.out" 5 '^path direct 203\.0\.113\.6:[0-9]+ selected' >/dev/null ||
  { echo "FAIL: the listener did not see the move"; exit 1; }
sleep 2
cut=$(date +%s.%N)
topo_cut_direct
# The first relay line is the start; the move back is the second.
back=$(wait_line "$work/b.out" 10 '^path relay 203\.0\.113\.10:7842 selected' 2) ||
  { echo "FAIL: the dialer did not go back to the relay within 10 s of the cut"; exit 1; }
echo "back on the relay $(elapsed "$cut" "$back") s after the cut"
# The way is open again: the dialer's next round (once a minute while on the relay) finds it, in the
# middle of the running echo stream.
in_ns ROUTER nft flush chain ip filter forward
again=$(wait_line "$work/b.out" 65 '^path direct 203\.0\.113\.2:[0-9]+ selected' 2) ||
  { echo "FAIL: the dialer did not try the direct path again within a minute"; exit 1; }
echo "direct again $(elapsed "$connected" "$again") s after the connection was made"
finish
topo_cleanup

echo "== masquerade fully-random: the connection stays on the relay"
setup fully-random 8
finish
if [[ $(line_count "$work/b.out" '^path direct') != 0 ]]; then
  echo "FAIL: a fully random NAT let the punch through:"
  sed 's/^/  | /' "$work/b.out"
  exit 1
fi
echo "PASS"
