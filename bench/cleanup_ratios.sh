#!/usr/bin/env bash
# Runs cleanup_bench once and prints the clean-up benchmarks as multiples of
# their yardsticks, from the same run: skew finding against Leptonica's
# pixFindSkew, rotation against memcpy/1200, the blank test against
# memcpy/300. Wall time decides; CPU is the whole process (both cores).
#
#   bench/cleanup_ratios.sh [build-dir] [cleanup_bench arguments...]
#   e.g. bench/cleanup_ratios.sh build/release --benchmark_repetitions=5
# With repetitions, the medians are used.
source "$(dirname "$0")/bench_json.sh" cleanup_bench "$@"

jq -r '
  def ms(t): t * ({"ns": 1e-6, "us": 1e-3, "ms": 1, "s": 1e3}[.time_unit]);
  def base: .run_name // .name | sub("/process_time"; "") | sub("/real_time$"; "");
  .benchmarks
  | (if any(.[]; .aggregate_name == "median")
     then map(select(.aggregate_name == "median")) else map(select(.run_type != "aggregate")) end)
  | map({key: base, value: {wall: ms(.real_time), cpu: ms(.cpu_time), err_5, err_10}}) | from_entries as $b
  | [["deskew_detect/300", "leptonica_findskew/300", 0.5],
     ["rotate_angle/1200", "memcpy/1200", 10],
     ["blank_detect/300", "memcpy/300", 2]] as $pairs
  | ["| benchmark | wall (ms) | CPU (ms) | yardstick | wall (ms) | ratio | target |", "|---|---:|---:|---|---:|---:|---|"]
    + ($pairs | map(
        . as [$name, $ref, $target]
        | ($b[$name].wall / $b[$ref].wall) as $x
        | "| \($name) | \($b[$name].wall * 100 | round / 100) | \($b[$name].cpu * 100 | round / 100) | \($ref) | "
          + "\($b[$ref].wall * 100 | round / 100) | \($x * 100 | round / 100) | ≤ \($target)× "
          + (if $x <= $target then "ok" else "OVER" end) + " |"))
    + ["", "worst skew error (degrees) within 5° / within 10°: ours \($b["deskew_detect/300"].err_5 * 1000 | round / 1000)"
           + " / \($b["deskew_detect/300"].err_10 * 1000 | round / 1000), Leptonica"
           + " \($b["leptonica_findskew/300"].err_5 * 1000 | round / 1000) / \($b["leptonica_findskew/300"].err_10 * 1000 | round / 1000)"]
  | .[]
' "$json"
