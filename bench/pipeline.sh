#!/usr/bin/env bash
# The whole output pipeline against its peers: a shell's large output delivered through this host
# to a client that acknowledges promptly, against reading a bare pseudo terminal, tmux with an
# attached client and dtach with an attached client; and keystroke echo latency against the same.
# Two producers: base64 of /dev/urandom (a build's pace, slower than the pty) and a file held in the
# page cache written in 64 KiB blocks, which outruns the pty so that the row measures the path.
# Then ten sessions flooding at once: aggregate MB/s and the server's CPU seconds per 100 MB; the
# replay of a full 1 MiB of kept output to a second window; and what an idle session costs in memory.
#
#   bash bench/pipeline.sh [BUILD_DIR]    (PIPELINE_MB, PIPELINE_RUNS, PIPELINE_SAMPLES,
#                                          PIPELINE_FLOOD_SESSIONS and PIPELINE_FLOOD_MB tune it)
set -euo pipefail
build=${1:-build/release}
client="$build/pipeline-client"
if [[ ! -x "$client" ]]; then
  echo "pipeline: $client is not built (cmake --build $build --target tool_pipeline_client)" >&2
  exit 1
fi
mb=${PIPELINE_MB:-150}
runs=${PIPELINE_RUNS:-3}
samples=${PIPELINE_SAMPLES:-1000}
flood_sessions=${PIPELINE_FLOOD_SESSIONS:-10}
flood_mb=${PIPELINE_FLOOD_MB:-30}

peers=(pty host)
for tool in tmux dtach; do
  if command -v "$tool" >/dev/null; then peers+=("$tool"); else echo "pipeline: no $tool, skipped" >&2; fi
done

# Runs go round the peers in turn, so a change of the machine's load falls on all of them alike.
declare -A rate fast p50 p99
best_of() {  # best_of ARRAY PEER PRODUCER
  local -n into=$1
  local line r best
  line=$(ZELTO_LOG_LEVEL=warn "$client" throughput "$2" --megabytes "$mb" --producer "$3")
  r=$(awk '{ printf "%.1f", $3 / $4 / 1e6 }' <<<"$line")
  best=${into[$2]:-}
  if [[ -z "$best" ]] || awk -v a="$r" -v b="$best" 'BEGIN { exit !(a > b) }'; then
    into[$2]=$r
  fi
}
for ((i = 0; i < runs; i++)); do
  for peer in "${peers[@]}"; do
    best_of rate "$peer" base64
    best_of fast "$peer" fast
  done
done
flood_peers=(pty host)
command -v tmux >/dev/null && flood_peers+=(tmux)
declare -A flood_rate flood_cpu
for peer in "${flood_peers[@]}"; do
  line=$(ZELTO_LOG_LEVEL=warn "$client" flood "$peer" --sessions "$flood_sessions" --megabytes "$flood_mb" --producer fast)
  flood_rate[$peer]=$(awk '{ printf "%.1f", $4 / $5 / 1e6 }' <<<"$line")
  flood_cpu[$peer]=$(awk '{ if ($6 < 0) print "-"; else printf "%.2f", $6 / ($4 / 1e8) }' <<<"$line")
done
for peer in "${peers[@]}"; do
  line=$(ZELTO_LOG_LEVEL=warn "$client" latency "$peer" --samples "$samples")
  p50[$peer]=$(awk '{ print $3 }' <<<"$line")
  p99[$peer]=$(awk '{ print $4 }' <<<"$line")
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

bytes=$(awk -v m="$mb" 'BEGIN { c = int((m * 1e6 + 2) / 3) * 4; printf "%.0f", c + int((c + 75) / 76) }')
echo "output of 'head -c ${mb}MB /dev/urandom | base64': $((bytes / 1000000)) MB, best of $runs runs"
printf '%-6s %10s %14s %12s %12s %14s\n' peer "MB/s" "host/peer" "echo p50 us" "echo p99 us" "p50 peer/host"
for peer in "${peers[@]}"; do
  printf '%-6s %10s %14s %12s %12s %14s\n' "$peer" "${rate[$peer]}" \
    "$(ratio "${rate[host]}" "${rate[$peer]}")" "${p50[$peer]}" "${p99[$peer]}" \
    "$(ratio "${p50[$peer]}" "${p50[host]}")"
done
echo "host throughput / bare pty: $(ratio "${rate[host]}" "${rate[pty]}") (target at least 0.90)"

echo
echo "output of a cached file written in 64 KiB blocks (outruns the pty): $((bytes / 1000000)) MB, best of $runs runs"
printf '%-6s %10s %14s %14s\n' peer "MB/s" "/bare pty" "host/peer"
for peer in "${peers[@]}"; do
  printf '%-6s %10s %14s %14s\n' "$peer" "${fast[$peer]}" "$(ratio "${fast[$peer]}" "${fast[pty]}")" \
    "$(ratio "${fast[host]}" "${fast[$peer]}")"
done
echo "host throughput / bare pty with the fast producer: $(ratio "${fast[host]}" "${fast[pty]}") (target at least 0.90)"

echo
echo "$flood_sessions sessions at once, each printing the fast producer's $flood_mb MB"
printf '%-6s %12s %16s\n' peer "total MB/s" "CPU s / 100 MB"
for peer in "${flood_peers[@]}"; do
  printf '%-6s %12s %16s\n' "$peer" "${flood_rate[$peer]}" "${flood_cpu[$peer]}"
done
if [[ -n "${flood_rate[tmux]:-}" ]]; then
  echo "host / tmux with $flood_sessions sessions: throughput $(ratio "${flood_rate[host]}" "${flood_rate[tmux]}") (target at least 1), CPU $(ratio "${flood_cpu[host]}" "${flood_cpu[tmux]}") (target at most 1)"
fi

echo
replays=()
for ((i = 0; i < runs; i++)); do
  replays+=("$(ZELTO_LOG_LEVEL=warn "$client" replay host | awk '{ print $4 }')")
done
best_replay=$(printf '%s\n' "${replays[@]}" | sort -g | head -n 1)
echo "replay of the full kept output (1 MiB) to a second window, to its last byte: ${best_replay} ms, best of $runs (target under 20)"
idle_host=$(ZELTO_LOG_LEVEL=warn "$client" idle host | awk '{ print $4 }')
if command -v tmux >/dev/null; then
  idle_tmux=$("$client" idle tmux | awk '{ print $4 }')
  echo "memory of an idle session: host ${idle_host} KiB, tmux pane ${idle_tmux} KiB (the shells' own not counted)"
else
  echo "memory of an idle session: host ${idle_host} KiB (the shells' own not counted)"
fi
