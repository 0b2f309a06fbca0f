#!/usr/bin/env bash
# Sets everything up and starts Paperloom with the mock scanner. Without a
# display it runs on a virtual screen and writes a screenshot instead.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release
bin=build/release/src/scanner
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$bin" --mock "$@"
fi
shot="${SCREENSHOT:-$PWD/build/paperloom-screenshot.png}"
echo "No display found: starting Paperloom with the mock scanner on a virtual screen (Xvfb)."
GSK_RENDERER=cairo bash scripts/with-xvfb.sh bash -c '
  "$1" --mock & app=$!
  # Wait for the window itself, then give it a moment to lay out and paint.
  win=$(timeout 60 xdotool search --sync --onlyvisible --name "^Paperloom$" | head -n 1 || true)
  if [ -z "$win" ]; then
    echo "The window did not appear." >&2
    kill $app 2>/dev/null || true
    exit 1
  fi
  sleep 1
  import -window "$win" "$2"
  kill $app 2>/dev/null || true
  wait $app 2>/dev/null || true' _ "$bin" "$shot"
echo "Screenshot of the window written to $shot"
