# Sourced by the *_ratios.sh scripts: runs one benchmark program of a build
# with the remaining arguments and leaves its JSON report in "$json".
#
#   source bench/bench_json.sh <program> [build-dir] [program arguments...]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
program="$1"
shift
build="${1:-build/release}"
shift || true
json="$(mktemp)"
trap 'rm -f "$json"' EXIT
"$build/bench/$program" --benchmark_format=json "$@" >"$json"
