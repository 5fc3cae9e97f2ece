#!/usr/bin/env bash
# Builds the optimised program and opens its window.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display (neither DISPLAY nor WAYLAND_DISPLAY is set): running the window on a"
  echo "virtual X server (xvfb-run), where nobody sees it. Start it from a desktop session"
  echo "or over 'ssh -X' to use it."
  exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" ./build/release/ui/sortbench "$@"
fi
exec ./build/release/ui/sortbench "$@"
