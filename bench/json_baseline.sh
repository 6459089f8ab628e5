#!/usr/bin/env bash
# Baseline for catalog_bench: python3's own JSON reading and writing the same catalog file
# (10,000 libraries, 100 of them with 2,000 media issues each).
#   bench/json_baseline.sh [build folder]
set -euo pipefail
build="${1:-build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$build/bench/catalog_bench" --write-catalog="$work/catalog.json"
echo "catalog file: $(stat -c %s "$work/catalog.json") bytes"

# The whole command, interpreter start included: read, then write pretty with sorted keys.
TIMEFORMAT='python3 -m json.tool (read + write): %3R s'
time python3 -m json.tool --sort-keys "$work/catalog.json" "$work/out.json"

# Reading and writing alone, best of three, without the interpreter's start.
python3 - "$work/catalog.json" "$work/out.json" <<'PY'
import json, sys, time
src, dst = sys.argv[1], sys.argv[2]
def best(f):
    times = []
    for _ in range(3):
        t = time.perf_counter(); f(); times.append(time.perf_counter() - t)
    return min(times)
data = None
def read():
    global data
    with open(src, "rb") as fh:
        data = json.load(fh)
def write():
    with open(dst, "w") as fh:
        json.dump(data, fh, indent=4, sort_keys=True)
print(f"python3 json.load: {best(read) * 1000:.0f} ms")
print(f"python3 json.dump (indent 4, sorted keys): {best(write) * 1000:.0f} ms")
PY
