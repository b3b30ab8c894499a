#!/usr/bin/env bash
# The whole output pipeline against its peers: a shell's large output delivered through this host
# to a client that acknowledges promptly, against reading a bare pseudo terminal, tmux with an
# attached client and dtach with an attached client; and keystroke echo latency against the same.
#
#   bash bench/pipeline.sh [BUILD_DIR]    (PIPELINE_MB, PIPELINE_RUNS and PIPELINE_SAMPLES tune it)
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

peers=(pty host)
for tool in tmux dtach; do
  if command -v "$tool" >/dev/null; then peers+=("$tool"); else echo "pipeline: no $tool, skipped" >&2; fi
done

# Runs go round the peers in turn, so a change of the machine's load falls on all of them alike.
declare -A rate p50 p99
for ((i = 0; i < runs; i++)); do
  for peer in "${peers[@]}"; do
    line=$(ZELTO_LOG_LEVEL=warn "$client" throughput "$peer" --megabytes "$mb")
    r=$(awk '{ printf "%.1f", $3 / $4 / 1e6 }' <<<"$line")
    best=${rate[$peer]:-}
    if [[ -z "$best" ]] || awk -v a="$r" -v b="$best" 'BEGIN { exit !(a > b) }'; then
      rate[$peer]=$r
    fi
  done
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
