#!/usr/bin/env bash
# The "spec-command" answer to "git checkout " and to "aws ec2 describe-" (a linked specification),
# cold and warm, through the real window, against fetching a 1 KiB asset over the same route (see
# frontend/e2e/command_specs.bench.ts).
#
#   bash bench/command_specs.sh [BUILD_DIR]   (COMMAND_SPECS_RUNS tunes the runs per query)
set -euo pipefail
build=${1:-build/release}
root=$(cd "$(dirname "$0")/.." && pwd)
script="$build/platform/window/testdata/e2e/e2e/command_specs.bench.js"
if [[ ! -f "$script" ]]; then
  echo "command_specs: skipped, $script is not built (cmake --build $build --target zelto_window_node_tests)" >&2
  exit 0
fi
if [[ ! -x "$build/zelto" ]]; then
  echo "command_specs: $build/zelto is not built (cmake --build $build --target zelto)" >&2
  exit 1
fi
if ! command -v node >/dev/null || [[ ! -x /usr/bin/chromium ]]; then
  echo "command_specs: skipped, node or /usr/bin/chromium is missing" >&2
  exit 0
fi
ZELTO_EXE=$(cd "$build" && pwd)/zelto NODE_PATH="$root/frontend/node_modules" node "$script"
