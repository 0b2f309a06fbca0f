#!/usr/bin/env bash
# Runs workflow_bench once and prints importing, TIFF writing and barcode
# finding as multiples of their yardsticks from the same run (wall time).
#
#   bench/workflow_ratios.sh [build-dir] [workflow_bench arguments...]
#   e.g. bench/workflow_ratios.sh build/release --benchmark_repetitions=3
# With repetitions, the medians are used; pairs left out by a
# --benchmark_filter are not printed.
source "$(dirname "$0")/bench_json.sh" workflow_bench "$@"

jq -r '
  def ms(t): t * ({"ns": 1e-6, "us": 1e-3, "ms": 1, "s": 1e3}[.time_unit]);
  def base: .run_name // .name | sub("/real_time$"; "");
  .benchmarks
  | (if any(.[]; .aggregate_name == "median")
     then map(select(.aggregate_name == "median")) else map(select(.run_type != "aggregate")) end)
  | map({key: base, value: ms(.real_time)}) | from_entries as $b
  | [["import_pdf/10x300", "pdf_write/10x300", 1.5],
     ["tiff_write/10x300", "png_write_pages/10x300", 1],
     ["tiff_g4/10x300", "png_write_pages/10x300", 0.2],
     ["barcode_detect/300", "memcpy/300", 5],
     ["barcode_absent/300", "memcpy/300", 5]] as $pairs
  | ["| benchmark | wall (ms) | yardstick | wall (ms) | ratio | target |", "|---|---:|---|---:|---:|---|"]
    + ($pairs | map(select($b[.[0]] != null and $b[.[1]] != null)) | map(
        . as [$name, $ref, $target]
        | ($b[$name] / $b[$ref]) as $x
        | "| \($name) | \($b[$name] * 10 | round / 10) | \($ref) | \($b[$ref] * 10 | round / 10) | "
          + "\($x * 100 | round / 100) | ≤ \($target)× " + (if $x <= $target then "ok" else "OVER" end) + " |"))
  | .[]
' "$json"
