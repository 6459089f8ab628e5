#!/usr/bin/env bash
# Per-disk file index against find on the same generated tree of 1,000,000 files, in one run:
# the walk of each (best and mean of its rounds), their ratio (target: the build within 1.5
# times find), the time of 2,000 lookups, the load of the saved index against python3's
# json.load of the same file with the memory it holds, and the longest stall of the main
# thread while the application starts with three such indexes (all loaded, then one a
# week old built again), with the part of it the thread spent waiting for a processor. The tree is generated and deleted by the bench.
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
