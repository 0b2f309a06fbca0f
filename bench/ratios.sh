#!/usr/bin/env bash
# Runs core_bench and prints each benchmark's real time as a multiple of
# memcpy/1200 (copying a 1200 dpi RGB page between touched buffers), with
# the target multiple where one is set for the 1200 dpi colour page.
#
#   bench/ratios.sh [build-dir] [core_bench arguments...]
#   e.g. bench/ratios.sh build/release --benchmark_repetitions=3
# With repetitions, the medians are used.
source "$(dirname "$0")/bench_json.sh" core_bench "$@"

jq -r '
  def ms: .real_time * ({"ns": 1e-6, "us": 1e-3, "ms": 1, "s": 1e3}[.time_unit]);
  def base: .run_name // .name | sub("/real_time$"; "");
  def targets: {"to_gray/1200": 3, "crop/1200": 3, "image_to_pixbuf/1200": 3,
                "display_image/1200": 5, "rotate_cw/1200": 5,
                "autocrop/1200": 6, "autocrop_bed/1200": 6, "thumbnail/1200": 12,
                "preview_downscale/1200": 15, "png_write/1200": 60};
  .benchmarks
  | (if any(.[]; .aggregate_name == "median")
     then map(select(.aggregate_name == "median")) else map(select(.run_type != "aggregate")) end)
  | map({name: base, ms: ms}) as $rows
  | ($rows | map(select(.name == "memcpy/1200")) | first | .ms) as $ref
  | if $ref == null then error("memcpy/1200 missing: run without a filter that drops it") else . end
  | ["| benchmark | time (ms) | × memcpy/1200 | target |", "|---|---:|---:|---|"]
    + ($rows | map(
        (targets[.name]) as $t
        | (.ms / $ref) as $x
        | "| \(.name) | \(.ms * 100 | round / 100) | \($x * 10 | round / 10) | "
          + (if $t == null then "" elif $x <= $t then "≤ \($t)× ok" else "≤ \($t)× OVER" end) + " |"))
  | .[]
' "$json"
