#!/usr/bin/env bash
# The whole native output path beside the host-only one: a shell's large output through this
# machine's host, the application's host client and the window bridge to a WebSocket page that
# acknowledges (pipeline-native), against this host to a loopback client that acknowledges and a
# bare pseudo terminal (pipeline-client); and the same output from a shell on a paired second
# instance (paired: its host, the peer-to-peer stream on loopback, this instance's host client, the
# bridge and the page), in a network namespace of its own, beside the local whole path (native).
#
#   bash bench/pipeline_native.sh [BUILD_DIR]    (PIPELINE_MB and PIPELINE_RUNS tune it;
#                                                 PIPELINE_ROWS picks rows, e.g. "native paired")
set -euo pipefail
build=${1:-build/release}
for tool in pipeline-native pipeline-client zelto zelto-relay; do
  if [[ ! -x "$build/$tool" ]]; then
    echo "pipeline_native: $build/$tool is not built (cmake --build $build --target zelto tool_pipeline_native tool_pipeline_client tool_zelto_relay)" >&2
    exit 1
  fi
done
mb=${PIPELINE_MB:-150}
runs=${PIPELINE_RUNS:-3}

isolated_net="$(cd "$(dirname "$0")/.." && pwd)/tests/isolated_net"
read -r -a rows <<<"${PIPELINE_ROWS:-pty host native paired}"
run_row() {
  case "$1" in
    native) ZELTO_LOG_LEVEL=warn "$build/pipeline-native" throughput --megabytes "$mb" ;;
    # Exits 77 where no network namespace can be made: the row is left out.
    paired) ZELTO_LOG_LEVEL=warn bash "$isolated_net" "$build/pipeline-native" throughput --paired --megabytes "$mb" ;;
    *) ZELTO_LOG_LEVEL=warn "$build/pipeline-client" throughput "$1" --megabytes "$mb" ;;
  esac
}

# Runs go round the rows in turn, so a change of the machine's load falls on all of them alike.
declare -A rate way
for ((i = 0; i < runs; i++)); do
  for row in "${rows[@]}"; do
    [[ $row == paired && ${way[paired]:-} == skipped ]] && continue
    rc=0
    line=$(run_row "$row") || rc=$?
    if [[ $row == paired && $rc == 77 ]]; then
      way[paired]=skipped
      continue
    fi
    [[ $rc == 0 ]] || exit "$rc"
    [[ $row == paired ]] && way[paired]=$(awk '{ print $5 }' <<<"$line")
    r=$(awk '{ printf "%.1f", $3 / $4 / 1e6 }' <<<"$line")
    best=${rate[$row]:-}
    if [[ -z "$best" ]] || awk -v a="$r" -v b="$best" 'BEGIN { exit !(a > b) }'; then
      rate[$row]=$r
    fi
  done
done

ratio() {
  if [[ -z "$1" || -z "$2" ]]; then echo "-"; else awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; fi
}

bytes=$(awk -v m="$mb" 'BEGIN { c = int((m * 1e6 + 2) / 3) * 4; printf "%.0f", c + int((c + 75) / 76) }')
echo "output of 'head -c ${mb}MB /dev/urandom | base64': $((bytes / 1000000)) MB, best of $runs runs"
printf '%-8s %10s %10s %10s\n' path "MB/s" "/bare pty" "/native"
for row in "${rows[@]}"; do
  if [[ $row == paired && ${way[paired]:-} == skipped ]]; then
    printf '%-8s %10s\n' "$row" "skipped (no network namespace)"
    continue
  fi
  printf '%-8s %10s %10s %10s\n' "$row" "${rate[$row]}" "$(ratio "${rate[$row]}" "${rate[pty]:-}")" \
    "$(ratio "${rate[$row]}" "${rate[native]:-}")"
done
if [[ -n "${rate[native]:-}" && -n "${rate[pty]:-}" ]]; then
  echo "whole native path (shell, host, bridge, acknowledging page) / bare pty: $(ratio "${rate[native]}" "${rate[pty]}"); host only / bare pty: $(ratio "${rate[host]:-}" "${rate[pty]}")"
fi
if [[ -n "${rate[paired]:-}" && -n "${rate[native]:-}" ]]; then
  echo "paired machine's terminal (way ${way[paired]}) / this machine's whole native path: $(ratio "${rate[paired]}" "${rate[native]}") (target 0.9)"
fi
