#!/usr/bin/env bash
# A 64 MiB `cat` in a terminal with the shell integration and every output feature against one
# without the integration, in the same window (see frontend/e2e/output_features.bench.ts); prints the ratio.
#
#   bash bench/output_features.sh [BUILD_DIR]   (OUTPUT_FEATURES_MB and OUTPUT_FEATURES_RUNS tune it)
set -euo pipefail
build=${1:-build/release}
root=$(cd "$(dirname "$0")/.." && pwd)
script="$build/platform/window/testdata/e2e/e2e/output_features.bench.js"
if [[ ! -f "$script" ]]; then
  echo "output_features: skipped, $script is not built (cmake --build $build --target zelto_window_node_tests)" >&2
  exit 0
fi
if [[ ! -x "$build/zelto" ]]; then
  echo "output_features: $build/zelto is not built (cmake --build $build --target zelto)" >&2
  exit 1
fi
if ! command -v node >/dev/null || [[ ! -x /usr/bin/chromium ]]; then
  echo "output_features: skipped, node or /usr/bin/chromium is missing" >&2
  exit 0
fi
ZELTO_EXE=$(cd "$build" && pwd)/zelto NODE_PATH="$root/frontend/node_modules" node "$script"
