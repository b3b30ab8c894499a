#!/usr/bin/env bash
# zelto beside the terminals a user would pick instead: xterm, kitty and alacritty from Debian,
# installed here when missing (the benchmark's own set-up; the tests never need them). See
# bench/terminals.py for what is measured and the variables that tune it.
#
#   bash bench/terminals.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build/release}
for tool in Xvfb dbus-daemon python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "terminals: skipped, $tool is not installed (tools/bootstrap)" >&2
    exit 0
  fi
done
missing=()
for t in xterm kitty alacritty; do
  command -v "$t" >/dev/null || missing+=("$t")
done
if ((${#missing[@]})); then
  echo "terminals: installing ${missing[*]} to compare with"
  sudo=""
  [[ $(id -u) == 0 ]] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  if ! $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null 2>&1; then
    # A machine whose package lists are old or absent.
    $sudo apt-get update -q >/dev/null 2>&1 || true
    $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null 2>&1 ||
      echo "terminals: could not install ${missing[*]}; their columns are left out" >&2
  fi
fi
exec python3 "$(dirname "$0")/terminals.py" "$build"
