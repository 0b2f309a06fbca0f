#!/usr/bin/env bash
# Sets everything up, then builds twice (optimised, and with AddressSanitizer
# + UndefinedBehaviorSanitizer) and runs the whole suite on both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_init_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
for kind in release asan; do
  echo "=== $kind build ==="
  bash scripts/build.sh "$kind"
  echo "=== $kind tests ==="
  if ! bash scripts/with-xvfb.sh ctest --test-dir "build/$kind" --output-on-failure -j 2 --timeout 600; then
    status=1
  fi
done
exit $status
