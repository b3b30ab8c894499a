#!/usr/bin/env bash
# Keystroke to shown autocomplete panel in the real window on a 10,000-command history, against
# keystroke to echo in the same terminal (see frontend/e2e/prompt_popups.bench.ts).
#
#   bash bench/prompt_popups.sh [BUILD_DIR]   (PROMPT_POPUPS_RUNS tunes the number of keystrokes)
set -euo pipefail
build=${1:-build/release}
root=$(cd "$(dirname "$0")/.." && pwd)
script="$build/platform/window/testdata/e2e/e2e/prompt_popups.bench.js"
if [[ ! -f "$script" ]]; then
  echo "prompt_popups: skipped, $script is not built (cmake --build $build --target zelto_window_node_tests)" >&2
  exit 0
fi
if [[ ! -x "$build/zelto" ]]; then
  echo "prompt_popups: $build/zelto is not built (cmake --build $build --target zelto)" >&2
  exit 1
fi
if ! command -v node >/dev/null || [[ ! -x /usr/bin/chromium ]]; then
  echo "prompt_popups: skipped, node or /usr/bin/chromium is missing" >&2
  exit 0
fi
ZELTO_EXE=$(cd "$build" && pwd)/zelto NODE_PATH="$root/frontend/node_modules" node "$script"
