#!/usr/bin/env bash
# Local discovery on one bridge without a relay: `p2p-probe browse` on B follows A's user data, its
# goodbye and, for a killed A, the lapse of its (shortened) TTL; a dial by id alone reaches A
# directly; python3-zeroconf sees A's instance, and our discovery sees one that zeroconf announces.
# Needs root; exits 77 (skipped) without it. Usage: lan_test.sh PROBE [RELAY, unused]
set -euo pipefail
probe=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/topology.sh"
topo_need_root
python=/usr/bin/python3  # Debian's own interpreter, where python3-zeroconf is installed
if ! "$python" -c 'import zeroconf' 2>/dev/null; then
  echo "skipped: python3-zeroconf is not installed"
  exit 77
fi

work=$(mktemp -d /tmp/zelto-netns.XXXXXX)
cleanup_all() {
  exec 7>&- 2>/dev/null || true
  topo_cleanup
  rm -rf "$work"
}
trap cleanup_all EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

ttl=4
"$probe" id "$work/a.key" >"$work/a.id"
"$probe" id "$work/b.key" >/dev/null
"$probe" id "$work/z.key" >"$work/z.id"
id_a=$(cat "$work/a.id")
id_z=$(cat "$work/z.id")
b32() { "$python" -c 'import base64, sys; print(base64.b32encode(bytes.fromhex(sys.argv[1])).decode().rstrip("=").lower())' "$1"; }

topo_lan
start_in B "$work/browse.out" "$probe" browse zelto

# A listens and announces itself; its stdin changes the user data.
start_a() {
  rm -f "$work/a.in"
  mkfifo "$work/a.in"
  START_INPUT="$work/a.in" start_in A "$work/a.out" "$probe" listen --key "$work/a.key" --alpn zelto/test/1 \
    --echo --mdns zelto --ttl "$ttl"
  a_pid=$STARTED
  exec 7>"$work/a.in"
  wait_line "$work/a.out" 10 '^listening ' >/dev/null
}
start_a
port_a=$(awk '{ sub(/^[^ ]+ /, "") } /^listening / { n = split($2, p, ":"); print p[n]; exit }' "$work/a.out")
about_a="\"id\":\"$id_a\""
wait_line "$work/browse.out" 10 "\"discovered\",$about_a,\"user_data\":null" >/dev/null ||
  fail "B did not discover A"

echo "== user data: set, then cleared"
set_at=$(date +%s.%N)
echo "user-data Ada laptop 1" >&7
seen=$(wait_line "$work/browse.out" 2 "\"discovered\",$about_a,\"user_data\":\"Ada laptop 1\"") ||
  fail "A's user data did not reach B within 2 s"
echo "user data seen $(elapsed "$set_at" "$seen") s after A set it"
set_at=$(date +%s.%N)
echo "user-data" >&7
seen=$(wait_line "$work/browse.out" 2 "\"discovered\",$about_a,\"user_data\":null" 2) ||
  fail "the cleared user data did not reach B within 2 s"
echo "cleared user data seen $(elapsed "$set_at" "$seen") s after A cleared it"

echo "== a dial by id alone reaches A directly"
in_ns B "$probe" dial --key "$work/b.key" --peer "$id_a" --alpn zelto/test/1 --mdns zelto --send hello \
  >"$work/dial.out" 2>&1 || { cat "$work/dial.out"; fail "the dial by id failed"; }
grep -q "^path direct 192\.0\.2\.2:$port_a selected" "$work/dial.out" || { cat "$work/dial.out"; fail "no direct path"; }
grep -q '^reply: hello' "$work/dial.out" || { cat "$work/dial.out"; fail "no echo"; }

echo "== python3-zeroconf sees A, and we see zeroconf's instance"
echo "user-data seen by zeroconf" >&7
in_ns B "$python" "$here/zeroconf_peer.py" browse zelto "$(b32 "$id_a")" 10 >"$work/zc.out" ||
  fail "zeroconf did not resolve A's instance"
cat "$work/zc.out"
"$python" - "$work/zc.out" "$port_a" "$(b32 "$id_a")" <<'PY' || fail "zeroconf saw another instance than A's"
import json, sys
got = json.load(open(sys.argv[1]))
assert got["port"] == int(sys.argv[2]), got
assert got["user_data"] == "seen by zeroconf", got
assert got["server"] == sys.argv[3] + ".local.", got
assert got["addresses"] == ["192.0.2.2"], got
PY
exec 8> >(in_ns A "$python" "$here/zeroconf_peer.py" register zelto "$(b32 "$id_z")" 7000 192.0.2.2 \
  "from zeroconf" >"$work/zreg.out" 2>&1)
zc_pid=$!
TOPO_PIDS+=("$zc_pid")
wait_line "$work/browse.out" 10 "\"discovered\",\"id\":\"$id_z\",\"user_data\":\"from zeroconf\",\"address\":\"192\\.0\\.2\\.2:7000\"" \
  >/dev/null || { cat "$work/zreg.out"; fail "our discovery did not report zeroconf's instance"; }
exec 8>&-  # zeroconf says goodbye
wait_line "$work/browse.out" 5 "\"expired\",\"id\":\"$id_z\"" >/dev/null || fail "zeroconf's goodbye was not reported"

echo "== a closed A is reported expired"
closed_at=$(date +%s.%N)
echo "close" >&7
gone=$(wait_line "$work/browse.out" 2 "\"expired\",$about_a") || fail "A's goodbye did not reach B within 2 s"
echo "expired $(elapsed "$closed_at" "$gone") s after A closed"
wait "$a_pid" || true
exec 7>&-

echo "== a killed A lapses with its TTL ($ttl s)"
seen_before=$(line_count "$work/browse.out" "\"discovered\",$about_a")
start_a
wait_line "$work/browse.out" 10 "\"discovered\",$about_a" $((seen_before + 1)) >/dev/null ||
  fail "B did not discover A again"
killed_at=$(date +%s.%N)
kill -KILL "$a_pid"
wait "$a_pid" 2>/dev/null || true
gone=$(wait_line "$work/browse.out" $((ttl + 3)) "\"expired\",$about_a" 2) ||
  fail "a killed A was not reported expired after its TTL"
after=$(elapsed "$killed_at" "$gone")
echo "expired $after s after A was killed"
awk -v a="$after" -v t="$ttl" 'BEGIN { exit !(a >= t - 1.5) }' ||
  fail "a killed A expired before its TTL could lapse (no goodbye was sent)"
echo "PASS"
