#!/usr/bin/env bash
# Start-up time of Paperloom with the mock scanner: from the start of the
# process to the first painted frame of the window, as the median of several
# runs. The program reports the frame's wall-clock time and quits when
# PAPERLOOM_BENCH_FIRST_FRAME is set (a hook it honours only then).
#
#   scripts/startup-bench.sh [runs] [path/to/scanner]
#
# Without a display it runs on a virtual screen (scripts/with-xvfb.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-11}"
bin="${2:-build/release/src/scanner}"
[ -x "$bin" ] || { echo "no program at $bin (build it first)" >&2; exit 1; }

if [ -z "${DISPLAY:-}" ]; then
  exec bash scripts/with-xvfb.sh "$0" "$runs" "$bin"
fi

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
times=()
# One untimed run warms the page cache, like every start after the first.
HOME="$home" XDG_CONFIG_HOME="$home/.config" PAPERLOOM_BENCH_FIRST_FRAME=1 \
  "$bin" --mock >/dev/null 2>&1 || true
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  line=$(HOME="$home" XDG_CONFIG_HOME="$home/.config" PAPERLOOM_BENCH_FIRST_FRAME=1 \
         "$bin" --mock 2>/dev/null | grep '^first-frame ' || true)
  [ -n "$line" ] || { echo "the program printed no first-frame time" >&2; exit 1; }
  frame=${line#first-frame }
  times+=($(( (frame - start) / 1000000 )))
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
median=$(echo "$sorted" | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2)}')
echo "runs:   ${times[*]} ms"
echo "median: ${median} ms (process start to first frame, --mock, ${GSK_RENDERER:-default} renderer)"
