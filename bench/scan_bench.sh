#!/usr/bin/env bash
# Library search against find(1), and the analysis of 1,000 libraries, on a generated tree of
# 200,000 folders and 2,000,000 files below /tmp (or the folder given), deleted afterwards.
#   bench/scan_bench.sh [build folder] [tree folder] [more scan_bench options]
set -euo pipefail
build="${1:-build}"
root="${2:-/tmp/moravela-scan-bench-$$}"
shift $(( $# > 2 ? 2 : $# ))
cmake --build "$build" --target scan_bench -j"$(nproc)" >/dev/null
trap 'rm -rf "$root"' EXIT
"$build/bench/scan_bench" --root="$root" "$@"
