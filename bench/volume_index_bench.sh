#!/usr/bin/env bash
# Per-disk file index against find on the same generated tree of 1,000,000 files, in one run:
# the walk of each in alternating rounds (min, median and every round), their ratio (target:
# the build within the time of find), the time of 2,000 lookups, the load of the saved index against python3's
# json.load of the same file with the memory it holds, and the longest stall of the main
# thread while the application starts with three such indexes (all loaded, then one a
# week old built again), with the part of it the thread spent waiting for a processor. The tree is generated and deleted by the bench.
#   bench/volume_index_bench.sh [build folder] [folder for the tree: default a loop volume] [files]
# (ROUNDS=5 rounds by default; FILTER=REGEX runs only the benchmarks it names.)
set -euo pipefail
build="${1:-build-release}"
parent="${2:-}"
files="${3:-1000000}"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT

"$build/bench/volume_index_bench" ${parent:+--tree-parent="$parent"} --files="$files" --rounds="${ROUNDS:-5}" ${FILTER:+--benchmark_filter="$FILTER"} \
  --benchmark_out="$out" --benchmark_out_format=json

python3 - "$out" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
def times(prefix):
    return [r["real_time"] for r in runs if r["name"].startswith(prefix + "/") and r.get("run_type") == "iteration"]
find, build = times("BM_Find"), times("BM_Build")
if not find or not build:
    sys.exit("no figures: the benchmarks did not run")
def median(t):
    t = sorted(t)
    n = len(t)
    return t[n // 2] if n % 2 else (t[n // 2 - 1] + t[n // 2]) / 2
def listed(t):
    return ", ".join(f"{v:.0f}" for v in t)
print(f"find -xdev -type f -printf '%s %p\\n': min {min(find):.0f} ms, median {median(find):.0f} ms ({listed(find)})")
print(f"VolumeIndex::build:                   min {min(build):.0f} ms, median {median(build):.0f} ms ({listed(build)})")
print(f"build / find: medians {median(build)/median(find):.2f}, mins {min(build)/min(find):.2f}, "
      f"per round {', '.join(f'{b/f:.2f}' for b, f in zip(build, find))} (target <= 1.0)")
def best(prefix):
    t = times(prefix)
    return min(t) if t else None
packed, python = best("BM_LoadPacked"), best("BM_PythonLoad")
for r in runs:
    if r["name"].startswith("BM_Save") and r.get("run_type") == "iteration":
        print(f"index file: {r.get('file_MB', 0):.0f} MB")
if packed and python:
    print(f"load into the packed form: best {packed:.0f} ms    python3 json.load: best {python:.0f} ms    ratio {packed/python:.2f} (target <= 1)")
for r in runs:
    if r["name"].startswith("BM_LoadPacked") and r.get("run_type") == "iteration":
        print(f"  held: {r.get('held_MB', 0):.0f} MB, resident size added: {r.get('resident_added_MB', 0):.0f} MB")
        break
for r in runs:
    if r["name"].startswith("BM_StartupStall"):
        what = "one of them a week old and built again" if r["name"].startswith("BM_StartupStall/1") else "all loaded"
        print(f"start-up with three such indexes ({what}): longest main-thread stall {r.get('longest_stall_ms', 0):.0f} ms, "
              f"{r.get('of_it_waiting_for_cpu_ms', 0):.0f} ms of it waiting for a processor (target <= 50); "
              f"the store's own start {r.get('store_start_ms', 0):.0f} ms")
for r in runs:
    if r["name"].startswith("BM_Lookup2000"):
        print(f"2,000 lookups: {r['real_time']:.0f} {r['time_unit']} ({r.get('entries', 0):.0f} entries found)")
PY
