#!/usr/bin/env bash
# Runs a command with DISPLAY pointing at a private Xvfb screen. The server
# picks a free display number itself (-displayfd), so that runs started at
# the same moment never race for one. (Test programs that show windows
# start screens of their own as well; see tests/support/x_session.h.)
# XVFB_SCREEN sets the screen's size and depth (default 1400x900x24).
set -euo pipefail
number_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1400x900x24}" -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; rm -f "$number_file"' EXIT
# The number is written once the server accepts connections.
for _ in $(seq 1 600); do
  [ "$(wc -l <"$number_file")" -ge 1 ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
number=$(head -n 1 "$number_file")
: "${number:?Xvfb did not report its display number}"
export DISPLAY=":$number"
"$@"
