#!/usr/bin/env bash
# Peak resident memory (VmHWM) of the real program over a long batch, driven
# by keys and clicks on its own X screen: N mock pages scanned at DPI, each
# rotated E times. Every step waits until the program is idle again (no CPU
# time spent for half a second), so the writer thread has caught up too.
#
#   bench/memory.sh [scanner binary] [pages] [dpi] [edits per page] [address-space cap in MB]
#   bench/memory.sh build/release/src/scanner 100 300 3
#   bench/memory.sh build/release/src/scanner 30 1200 1
# Prints "pages=… dpi=… edits=… done=… vmhwm_mb=…" (done: pages reached
# before the end or a crash). A cap (prlimit --as) keeps an old build that
# holds every image in memory from taking the whole machine.
set -uo pipefail
cd "$(dirname "$0")/.."
bin="$(realpath "${1:-build/release/src/scanner}")"
pages="${2:-100}"
dpi="${3:-300}"
edits="${4:-3}"
cap_mb="${5:-0}"

home="$(mktemp -d)"
display=""
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$home"
}
trap cleanup EXIT

for n in $(seq 420 480); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
    Xvfb ":$n" -screen 0 1400x900x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    if [ -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
  fi
done
[ -n "$display" ] || { echo "no X server" >&2; exit 1; }
export DISPLAY="$display"
metacity --sm-disable >/dev/null 2>&1 &
pids+=($!)

mkdir -p "$home/.config/scanner"
printf '{\n  "save_dir": "%s",\n  "resolution": %s,\n  "mode": "Color",\n  "autocrop_bed": false\n}\n' \
  "$home/Scans" "$dpi" >"$home/.config/scanner/config.json"

run=(env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_STATE_HOME="$home/.local/state" GSK_RENDERER=cairo
     GDK_BACKEND=x11 GTK_A11Y=none NO_AT_BRIDGE=1 "$bin" --mock)
if [ "$cap_mb" -gt 0 ]; then run=(prlimit --as=$((cap_mb * 1024 * 1024)) "${run[@]}"); fi
"${run[@]}" >/dev/null 2>&1 &
app=$!
pids+=($app)

alive() { kill -0 "$app" 2>/dev/null; }
cpu() { awk '{print $14 + $15}' "/proc/$app/stat" 2>/dev/null || echo gone; }
hwm() { awk '/VmHWM/ {print int($2 / 1024)}' "/proc/$app/status" 2>/dev/null || echo 0; }
peak=0
# Idle: no CPU time for half a second, twice in a row.
settle() {
  local last now still=0
  last="$(cpu)"
  while alive && [ "$still" -lt 2 ]; do
    sleep 0.5
    now="$(cpu)"
    if [ "$now" = "$last" ]; then still=$((still + 1)); else still=0; fi
    last="$now"
    local h; h="$(hwm)"; [ "$h" -gt "$peak" ] && peak="$h"
  done
}

win="$(timeout 60 xdotool search --sync --onlyvisible --pid "$app" --name '^Paperloom$' | head -n 1)"
xdotool windowactivate --sync "$win" windowfocus --sync "$win" 2>/dev/null || true
settle

# The rotate button of the action bar (see tests/e2e/batch_kill_test.cpp).
rotate() {
  eval "$(xdotool getwindowgeometry --shell "$win")"
  local left=$(( (WIDTH > 1100 ? WIDTH - 1100 : 0) / 2 )) below=$(( (HEIGHT > 720 ? HEIGHT - 720 : 0) * 67 / 122 ))
  xdotool mousemove --window "$win" $((left + 550 + 28 + 80)) $((HEIGHT - below - 23)) click 1
}

done_pages=0
for _ in $(seq "$pages"); do
  alive || break
  xdotool key --clearmodifiers ctrl+shift+s
  settle
  # Toasts cover the buttons for 2 s after each scan.
  sleep 2.2
  for _ in $(seq "$edits"); do
    alive || break
    rotate
    settle
  done
  alive && done_pages=$((done_pages + 1))
done
h="$(hwm)"; [ "$h" -gt "$peak" ] && peak="$h"
echo "pages=$pages dpi=$dpi edits=$edits done=$done_pages vmhwm_mb=$peak"
