# Network namespaces for the peer-to-peer tests; sourced by the tests in this folder.
#
#   topo_nat [fully-random]   hosts A and B behind a NAT namespace each, a router between the NATs,
#                             and the relay on the router's third link:
#
#     A 192.0.2.2 ── 192.0.2.1 NAT-A 203.0.113.2 ── 203.0.113.1 ┐
#                                                                  router 203.0.113.9 ── 203.0.113.10 relay
#     B 198.51.100.2 ── 198.51.100.1 NAT-B 203.0.113.6 ── 203.0.113.5 ┘
#
#                             The NATs masquerade (with `fully-random` when asked).
#   topo_lan                  hosts A 192.0.2.2 and B 192.0.2.3 on one bridge, no relay.
#
#   in_ns NAME CMD...         runs CMD in the namespace NAME (A, B, NATA, NATB, ROUTER, RELAY, LAN).
#   start_in NAME OUT CMD...  the same in the background, output to OUT with each line stamped with
#                             the time it came (seconds); the pid is in $STARTED. Its input is
#                             $START_INPUT (a fifo, say) when set.
#   wait_line FILE SECONDS RE waits for a line of a started process matching RE; prints its stamp.
#
# Only TEST-NET addresses are used. Every namespace is named after this shell's pid, and every
# interface is made inside its namespaces, so nothing touches the machine's own network. The
# namespaces and the processes started here are removed on every exit (topo_cleanup runs from an
# EXIT trap). A test that cannot make namespaces (no root, no nft) exits 77: skipped.

TOPO_PREFIX="zt$$"
TOPO_NAMESPACES=()
TOPO_PIDS=()

topo_need_root() {
  if [[ $(id -u) != 0 ]]; then
    echo "skipped: network namespaces need root"
    exit 77
  fi
  for tool in ip nft; do
    if ! command -v "$tool" >/dev/null && [[ ! -x /usr/sbin/$tool ]]; then
      echo "skipped: $tool is not installed"
      exit 77
    fi
  done
  export PATH="$PATH:/usr/sbin:/sbin"
}

topo_cleanup() {
  local pid ns
  for pid in "${TOPO_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${TOPO_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  for ns in "${TOPO_NAMESPACES[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  TOPO_PIDS=()
  TOPO_NAMESPACES=()
}
trap topo_cleanup EXIT
# A test stopped by a signal cleans up too.
trap "exit 143" TERM INT HUP

ns_name() { echo "$TOPO_PREFIX-$1"; }

# What this machine cannot provide (no veth, no nftables in the kernel) skips the test.
topo_skip() {
  echo "skipped: $*"
  exit 77
}

topo_add() {
  local ns
  ns=$(ns_name "$1")
  ip netns add "$ns" || topo_skip "no network namespace could be made"
  TOPO_NAMESPACES+=("$ns")
  ip -n "$ns" link set lo up
}

in_ns() {
  local ns
  ns=$(ns_name "$1")
  shift
  ip netns exec "$ns" "$@"
}

start_in() {
  local name=$1 out=$2
  shift 2
  : >"$out"  # emptied now, so that no one reads an earlier run's lines while it starts
  ip netns exec "$(ns_name "$name")" "$@" <"${START_INPUT:-/dev/null}" > >(topo_stamp >"$out") 2>&1 &
  STARTED=$!
  TOPO_PIDS+=("$STARTED")
}

# A veth pair from namespace $1 (interface $2, address $3) to namespace $4 (interface $5, address $6).
topo_link() {
  ip link add name "$2" netns "$(ns_name "$1")" type veth peer name "$5" netns "$(ns_name "$4")" ||
    topo_skip "no veth pair could be made"
  ip -n "$(ns_name "$1")" addr add "$3" dev "$2"
  ip -n "$(ns_name "$4")" addr add "$6" dev "$5"
  ip -n "$(ns_name "$1")" link set "$2" up
  ip -n "$(ns_name "$4")" link set "$5" up
}

topo_nat() {
  local random=${1:-}
  local n
  for n in A B NATA NATB ROUTER RELAY; do topo_add "$n"; done
  topo_link A eth0 192.0.2.2/24 NATA in 192.0.2.1/24
  topo_link B eth0 198.51.100.2/24 NATB in 198.51.100.1/24
  topo_link NATA out 203.0.113.2/30 ROUTER toa 203.0.113.1/30
  topo_link NATB out 203.0.113.6/30 ROUTER tob 203.0.113.5/30
  topo_link RELAY eth0 203.0.113.10/30 ROUTER torelay 203.0.113.9/30
  in_ns A ip route add default via 192.0.2.1
  in_ns B ip route add default via 198.51.100.1
  in_ns NATA ip route add default via 203.0.113.1
  in_ns NATB ip route add default via 203.0.113.5
  in_ns RELAY ip route add default via 203.0.113.9
  for n in NATA NATB ROUTER; do in_ns "$n" sysctl -qw net.ipv4.ip_forward=1; done
  for n in NATA NATB; do
    in_ns "$n" nft -f - <<NFT || topo_skip "nftables cannot masquerade here"
table ip nat {
  chain post {
    type nat hook postrouting priority srcnat;
    oifname "out" masquerade $random
  }
}
NFT
  done
  in_ns ROUTER nft -f - <<'NFT'
table ip filter {
  chain forward {
    type filter hook forward priority filter;
  }
}
NFT
}

# Drops, in the router, everything between the two NATs' outside addresses.
topo_cut_direct() {
  in_ns ROUTER nft add rule ip filter forward ip saddr 203.0.113.2 ip daddr 203.0.113.6 drop
  in_ns ROUTER nft add rule ip filter forward ip saddr 203.0.113.6 ip daddr 203.0.113.2 drop
}

topo_lan() {
  topo_add LAN
  topo_add A
  topo_add B
  in_ns LAN ip link add br0 type bridge mcast_snooping 0 || topo_skip "no bridge could be made"
  in_ns LAN ip link set br0 up
  topo_link A eth0 192.0.2.2/24 LAN pa 0.0.0.0/32
  topo_link B eth0 192.0.2.3/24 LAN pb 0.0.0.0/32
  in_ns LAN ip addr flush dev pa
  in_ns LAN ip addr flush dev pb
  in_ns LAN ip link set pa master br0
  in_ns LAN ip link set pb master br0
}

topo_stamp() {
  local line
  while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done
}

# The stamp of the first line in $1 matching $2 (a regular expression on the line's text).
line_time() {
  awk -v p="$2" '{ t = $1; sub(/^[^ ]+ /, ""); if ($0 ~ p) { print t; exit } }' "$1" 2>/dev/null
}

# The number of lines in $1 matching $2.
line_count() {
  awk -v p="$2" '{ sub(/^[^ ]+ /, ""); if ($0 ~ p) n++ } END { print n + 0 }' "$1" 2>/dev/null
}

# Waits up to $2 seconds for a line matching $3 in $1 (at least $4 of them, 1 by default); prints
# the stamp of the last one counted. Fails, showing the file, when it did not come.
wait_line() {
  local file=$1 limit=$2 pattern=$3 want=${4:-1}
  local deadline
  deadline=$(($(date +%s%N) + limit * 1000000000))
  while [[ $(line_count "$file" "$pattern") -lt $want ]]; do
    if (($(date +%s%N) > deadline)); then
      echo "no line matching '$pattern' in $file within $limit s:" >&2
      sed 's/^/  | /' "$file" >&2
      return 1
    fi
    sleep 0.05
  done
  awk -v p="$pattern" -v w="$want" '{ t = $1; sub(/^[^ ]+ /, ""); if ($0 ~ p && ++n == w) { print t; exit } }' "$file"
}

# $2 - $1 in seconds, two decimals.
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
