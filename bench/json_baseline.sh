#!/usr/bin/env bash
# catalog_bench against python3's own JSON reading and writing of the same catalog file
# (10,000 libraries, 100 of them with 2,000 media issues each), in one run: the decoding of the
# file (direct reader, and the general reader it stands in for) and the store's load at once
# against json.load, its save (encoding, atomic write and flush) and the encoding alone against
# json.dump, and what a save in the background costs the main thread. The start with three
# indexed disks runs on its own: catalog_bench --benchmark_filter=BM_StartupStall.
#   bench/json_baseline.sh [build folder]
set -euo pipefail
build="${1:-build}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$build/bench/catalog_bench" --write-catalog="$work/catalog.json"
echo "catalog file: $(stat -c %s "$work/catalog.json") bytes; load average: $(cut -d' ' -f1-3 /proc/loadavg)"

# The whole command, interpreter start included: read, then write pretty with sorted keys.
TIMEFORMAT='python3 -m json.tool (read + write): %3R s'
time python3 -m json.tool --sort-keys "$work/catalog.json" "$work/out.json"

"$build/bench/catalog_bench" --benchmark_filter=-BM_StartupStall \
  --benchmark_out="$work/ours.json" --benchmark_out_format=json >/dev/null

# Reading and writing alone, best of three, without the interpreter's start.
python3 - "$work/catalog.json" "$work/out.json" "$work/ours.json" <<'PY'
import json, sys, time
src, dst, ours = sys.argv[1], sys.argv[2], sys.argv[3]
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
load, dump = best(read) * 1000, best(write) * 1000
runs = json.load(open(ours))["benchmarks"]
def ms(name):
    # The best of a benchmark's repetitions, as for python3.
    times = [r["real_time"] / (1000 if r["time_unit"] == "us" else 1) for r in runs
             if r["name"].split("/")[0] == name and r.get("run_type") == "iteration"]
    return min(times)
print(f"python3 json.load: {load:.0f} ms")
print(f"  ours, decoding (read + direct reader): {ms('BM_DecodeCatalog'):.0f} ms = {ms('BM_DecodeCatalog') / load:.2f} x (target <= 1)")
print(f"  the general reader (QJsonDocument + decoders): {ms('BM_DecodeCatalogGeneral'):.0f} ms = {ms('BM_DecodeCatalogGeneral') / load:.2f} x")
print(f"  a store started at once (read, decode, apply, free): {ms('BM_LoadCatalog'):.0f} ms = {ms('BM_LoadCatalog') / load:.2f} x")
print(f"python3 json.dump (indent 4, sorted keys): {dump:.0f} ms")
print(f"  ours, save (encode + atomic write + flush): {ms('BM_SaveCatalog'):.0f} ms = {ms('BM_SaveCatalog') / dump:.2f} x (target <= 1)")
print(f"  ours, encoding alone: {ms('BM_EncodeCatalog'):.0f} ms = {ms('BM_EncodeCatalog') / dump:.2f} x")
print(f"a save in the background costs the main thread {ms('BM_SaveInBackgroundMainThread') * 1000:.0f} us")
PY
