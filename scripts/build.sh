#!/usr/bin/env bash
# Configures and builds into ./build (or the folder given as the first argument); further
# arguments name the targets to build (default: all).
# MORAVELA_JOBS sets the number of parallel compilations (default: all cores);
# MORAVELA_BUILD_TYPE the CMake build type (default: RelWithDebInfo); MORAVELA_BENCH=OFF leaves
# the benchmarks out; ccache is used when installed.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
shift || true
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="${MORAVELA_BUILD_TYPE:-RelWithDebInfo}" \
  -DMORAVELA_BENCH="${MORAVELA_BENCH:-ON}" "${launcher[@]}" >/dev/null
cmake --build "$dir" -j "${MORAVELA_JOBS:-$(nproc)}" "${targets[@]}"
