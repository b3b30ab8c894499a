#!/usr/bin/env bash
# The commit graph's lane layout against a sha-to-row pass, and scrolling the real table with
# the graph column shown and hidden, on a generated log of 10,000 commits (frontend/e2e/git_graph.bench.ts).
#
#   bash bench/git_graph.sh [BUILD_DIR]   (GIT_GRAPH_RUNS tunes the layout runs)
set -euo pipefail
build=${1:-build/release}
root=$(cd "$(dirname "$0")/.." && pwd)
script="$build/platform/window/testdata/e2e/e2e/git_graph.bench.js"
if [[ ! -f "$script" ]]; then
  echo "git_graph: skipped, $script is not built (cmake --build $build --target zelto_window_node_tests)" >&2
  exit 0
fi
if [[ ! -x "$build/zelto" ]]; then
  echo "git_graph: $build/zelto is not built (cmake --build $build --target zelto)" >&2
  exit 1
fi
if ! command -v node >/dev/null || [[ ! -x /usr/bin/chromium ]]; then
  echo "git_graph: skipped, node or /usr/bin/chromium is missing" >&2
  exit 0
fi
ZELTO_EXE=$(cd "$build" && pwd)/zelto NODE_PATH="$root/frontend/node_modules" node "$script"
