#!/usr/bin/env bash
# The whole native output path beside the host-only one: a shell's large output through this
# machine's host, the application's host client and the window bridge to a WebSocket page that
# acknowledges (pipeline-native), against this host to a loopback client that acknowledges and a
# bare pseudo terminal (pipeline-client).
#
#   bash bench/pipeline_native.sh [BUILD_DIR]    (PIPELINE_MB and PIPELINE_RUNS tune it)
set -euo pipefail
build=${1:-build/release}
for tool in pipeline-native pipeline-client zelto; do
  if [[ ! -x "$build/$tool" ]]; then
    echo "pipeline_native: $build/$tool is not built (cmake --build $build --target zelto tool_pipeline_native tool_pipeline_client)" >&2
    exit 1
  fi
done
mb=${PIPELINE_MB:-150}
runs=${PIPELINE_RUNS:-3}

rows=(pty host native)
run_row() {
  case "$1" in
    native) ZELTO_LOG_LEVEL=warn "$build/pipeline-native" throughput --megabytes "$mb" ;;
    *) ZELTO_LOG_LEVEL=warn "$build/pipeline-client" throughput "$1" --megabytes "$mb" ;;
  esac
}

# Runs go round the rows in turn, so a change of the machine's load falls on all of them alike.
declare -A rate
for ((i = 0; i < runs; i++)); do
  for row in "${rows[@]}"; do
    line=$(run_row "$row")
    r=$(awk '{ printf "%.1f", $3 / $4 / 1e6 }' <<<"$line")
    best=${rate[$row]:-}
    if [[ -z "$best" ]] || awk -v a="$r" -v b="$best" 'BEGIN { exit !(a > b) }'; then
      rate[$row]=$r
    fi
  done
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

bytes=$(awk -v m="$mb" 'BEGIN { c = int((m * 1e6 + 2) / 3) * 4; printf "%.0f", c + int((c + 75) / 76) }')
echo "output of 'head -c ${mb}MB /dev/urandom | base64': $((bytes / 1000000)) MB, best of $runs runs"
printf '%-8s %10s %10s\n' path "MB/s" "/bare pty"
for row in "${rows[@]}"; do
  printf '%-8s %10s %10s\n' "$row" "${rate[$row]}" "$(ratio "${rate[$row]}" "${rate[pty]}")"
done
echo "whole native path (shell, host, bridge, acknowledging page) / bare pty: $(ratio "${rate[native]}" "${rate[pty]}"); host only / bare pty: $(ratio "${rate[host]}" "${rate[pty]}")"
