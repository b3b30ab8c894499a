#!/usr/bin/env bash
# A large `cat` into the window's terminal through the whole application, against writing the same
# bytes straight into an xterm of the same page: the front end's limit. One row in headless Chromium
# with the browser window backend, one in the application's own webview (the GTK backend, WebKitGTK
# on an Xvfb display of its own), both against the release executable.
#
#   bash bench/frontend_throughput.sh [BUILD_DIR]
#   (FRONTEND_THROUGHPUT_MB, default 64, and FRONTEND_THROUGHPUT_RUNS, default 3, tune it;
#   FRONTEND_THROUGHPUT_WEBVIEWS, default "chromium webkitgtk", picks the rows; Chromium's rows come
#   with the renderers of FRONTEND_THROUGHPUT_RENDERERS, default "dom": its WebGL is a software
#   rasterizer here, a row of its own at about 2 MB/s, so "dom webgl" adds it on request)
set -euo pipefail
build=${1:-build/release}
root=$(cd "$(dirname "$0")/.." && pwd)
script="$build/platform/window/testdata/e2e/e2e/frontend_throughput.bench.js"
chromium=${ZELTO_CHROMIUM:-/usr/bin/chromium}
if [[ ! -f "$script" ]]; then
  echo "frontend_throughput: skipped, $script is not built (cmake --build $build --target zelto_window_node_tests)" >&2
  exit 0
fi
if [[ ! -x "$build/zelto" ]]; then
  echo "frontend_throughput: $build/zelto is not built (cmake --build $build --target zelto)" >&2
  exit 1
fi
if ! command -v node >/dev/null; then
  echo "frontend_throughput: skipped, node is not installed" >&2
  exit 0
fi
status=0
for webview in ${FRONTEND_THROUGHPUT_WEBVIEWS:-chromium webkitgtk}; do
  if [[ $webview == chromium && ! -x "$chromium" ]]; then
    echo "frontend_throughput: chromium skipped, no Chromium at $chromium (apt-get install chromium)" >&2
    continue
  fi
  if [[ $webview == webkitgtk ]] && ! command -v Xvfb >/dev/null; then
    echo "frontend_throughput: webkitgtk skipped, Xvfb is not installed" >&2
    continue
  fi
  renderers=dom
  [[ $webview == chromium ]] && renderers=${FRONTEND_THROUGHPUT_RENDERERS:-dom}
  for renderer in $renderers; do
    FRONTEND_THROUGHPUT_RUNS=${FRONTEND_THROUGHPUT_RUNS:-3} \
      ZELTO_EXE=$(cd "$build" && pwd)/zelto NODE_PATH="$root/frontend/node_modules" ZELTO_CHROMIUM="$chromium" \
      FRONTEND_THROUGHPUT_WEBVIEW=$webview FRONTEND_THROUGHPUT_RENDERER=$renderer node "$script" || status=1
  done
done
exit $status
