#!/usr/bin/env bash
# The "history-command" suggestions (query and scoring) through the real window, against the
# "searchCommands" query alone, on a seeded history (see frontend/e2e/history_suggest.bench.ts).
#
#   bash bench/history_suggest.sh [BUILD_DIR]   (HISTORY_SUGGEST_RUNS tunes the runs per query)
set -euo pipefail
build=${1:-build/release}
root=$(cd "$(dirname "$0")/.." && pwd)
script="$build/platform/window/testdata/e2e/e2e/history_suggest.bench.js"
if [[ ! -f "$script" ]]; then
  echo "history_suggest: skipped, $script is not built (cmake --build $build --target zelto_window_node_tests)" >&2
  exit 0
fi
if [[ ! -x "$build/zelto" ]]; then
  echo "history_suggest: $build/zelto is not built (cmake --build $build --target zelto)" >&2
  exit 1
fi
if ! command -v node >/dev/null || [[ ! -x /usr/bin/chromium ]]; then
  echo "history_suggest: skipped, node or /usr/bin/chromium is missing" >&2
  exit 0
fi
ZELTO_EXE=$(cd "$build" && pwd)/zelto NODE_PATH="$root/frontend/node_modules" node "$script"
