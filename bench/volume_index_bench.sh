#!/usr/bin/env bash
# Per-disk file index against find on the same generated tree of 1,000,000 files, in one run:
# the walk of each (best and mean of its rounds), their ratio (target: the build within 1.5
# times find) and the time of 2,000 lookups. The tree is generated and deleted by the bench.
#   bench/volume_index_bench.sh [build folder] [folder for the tree: default a loop volume] [files]
set -euo pipefail
build="${1:-build}"
parent="${2:-}"
files="${3:-1000000}"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT

"$build/bench/volume_index_bench" ${parent:+--tree-parent="$parent"} --files="$files" \
  --benchmark_out="$out" --benchmark_out_format=json

python3 - "$out" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
def times(prefix):
    return [r["real_time"] for r in runs if r["name"].startswith(prefix + "/") and r.get("run_type") == "iteration"]
find, build = times("BM_Find"), times("BM_Build")
if not find or not build:
    sys.exit("no figures: the benchmarks did not run")
print(f"find -xdev -type f -printf '%s %p\\n': best {min(find):.0f} ms, mean {sum(find)/len(find):.0f} ms")
print(f"VolumeIndex::build:                   best {min(build):.0f} ms, mean {sum(build)/len(build):.0f} ms")
print(f"build / find: best {min(build)/min(find):.2f}, mean {(sum(build)/len(build))/(sum(find)/len(find)):.2f} (target <= 1.5)")
for r in runs:
    if r["name"].startswith("BM_Lookup2000"):
        print(f"2,000 lookups: {r['real_time']:.0f} {r['time_unit']} ({r.get('entries', 0):.0f} entries found)")
PY
