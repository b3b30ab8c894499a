#!/usr/bin/env bash
# The cost of bash's integration on a busy command line: a 200,000-iteration loop typed into an
# interactive bash under a real pty, with the integration's DEBUG trap and prompt hooks against a
# plain interactive bash, printed as a ratio.
#
#   bash bench/shell_integration.sh [BUILD_DIR]   (the build folder is not needed)
#   (SHELL_INTEGRATION_RUNS, default 5, tunes it; the best run of each counts)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scripts="$root/frontend/src/app/shell-integration/scripts"
runs=${SHELL_INTEGRATION_RUNS:-5}
for tool in bash script awk; do
  if ! command -v "$tool" >/dev/null; then
    echo "shell_integration: skipped, $tool is not installed" >&2
    exit 0
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/zelto-shell-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/bash" "$work/home"
cp "$scripts/bash/bootstrap.bash" "$scripts/bash/integration.bash" "$work/root/bash/"

# The loop measures itself with bash's clock and prints the seconds it took.
loop='s=$EPOCHREALTIME; for ((i = 0; i < 200000; i++)); do :; done; e=$EPOCHREALTIME; echo "LOOP $s $e"'

# One run: the seconds of the loop in the given bash command line.
run_once() {
  printf '%s\nexit\n' "$loop" |
    env -i HOME="$work/home" PATH=/usr/bin:/bin TERM=xterm-256color USER=bench "$@" \
      script -qfec "$SHELL_LINE" /dev/null |
    tr -d '\r' |
    awk 'match($0, /LOOP [0-9]+\.[0-9]+ [0-9]+\.[0-9]+/) { split(substr($0, RSTART, RLENGTH), f, " "); printf "%.6f\n", f[3] - f[2] }'
}

best() {
  local min= t
  for ((n = 0; n < runs; n++)); do
    t=$(run_once "$@")
    [[ -n $t ]] || { echo "shell_integration: the loop printed no time" >&2; exit 1; }
    if [[ -z $min ]] || awk -v a="$t" -v b="$min" 'BEGIN { exit !(a < b) }'; then min=$t; fi
  done
  echo "$min"
}

SHELL_LINE="bash --norc -i"
plain=$(best)
SHELL_LINE="bash --rcfile $work/root/bash/bootstrap.bash -i"
integrated=$(best ZELTO_SESSION_ID=11111111-2222-3333-4444-555555555555 \
  ZELTO_SESSION_TOKEN=0123456789abcdef0123456789abcdef ZELTO_INTEGRATION_ROOT="$work/root" ZELTO_ALLOW_USER_RC=0)
awk -v p="$plain" -v i="$integrated" 'BEGIN {
  printf "bash loop of 200000: plain %.3f s, with integration %.3f s, ratio %.2f\n", p, i, i / p }'
