#!/usr/bin/env bash
# Library search against find(1), and the analysis of 1,000 libraries, on a generated tree of
# 200,000 folders and 2,000,000 files (on a scratch loop volume when run as root, else below
# /tmp), deleted afterwards.
#   bench/scan_bench.sh [build folder] [more scan_bench options, e.g. --root=DIR]
set -euo pipefail
build="${1:-build}"
shift $(( $# > 0 ? 1 : 0 ))
cmake --build "$build" --target scan_bench -j"$(nproc)" >/dev/null
exec "$build/bench/scan_bench" "$@"
