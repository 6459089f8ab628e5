#!/usr/bin/env bash
# Configures and builds into ./build (or the folder given as the first argument).
# MORAVELA_JOBS sets the number of parallel compilations (default: all cores); ccache is used
# when installed.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build "$dir" -j "${MORAVELA_JOBS:-$(nproc)}"
