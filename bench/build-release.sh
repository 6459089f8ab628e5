#!/usr/bin/env bash
# Builds the benchmarks as users get the application: a Release build (-O3) in ./build-release
# (or the folder given), apart from the RelWithDebInfo build the tests use. The baseline
# scripts take this folder by default.
set -euo pipefail
cd "$(dirname "$0")/.."
benches=()
for source in bench/*_bench.cpp; do benches+=("$(basename "$source" .cpp)"); done
MORAVELA_BUILD_TYPE=Release exec ./scripts/build.sh "${1:-build-release}" "${benches[@]}"
