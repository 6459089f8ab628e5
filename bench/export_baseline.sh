#!/usr/bin/env bash
# Compares, on the same files and the same two loop volumes, in one go:
#   - the export of a library's rushes (a few large files and many small ones, 4 GiB by
#     default, real movies when ffmpeg is installed) into an archive folder on another volume,
#     with the FCPXML (the rushes sheet's default) and without it;
#   - its floor: `cp -a SRC/ DST/` + `sync`, the page cache dropped, then a read of the copies;
#   - what a user would run for the same result: `cp -a` + `sync`, the page cache dropped, then
#     `sha256sum` of the copies;
#   - the same export run again once every copy is in place, against `rsync -a -c --dry-run
#     SRC/ DST/` (rsync needs -a or -r to enter the folder at all), both from a cold cache.
# Each measure runs $RUNS times, in rounds that alternate (ours, floor, baseline, ours, floor…),
# so every figure sees the same load; each run starts from an empty page cache. The script
# prints the minimum and the median of each, and the ratios of the medians.
# Needs root, loop devices, mkfs.ext4, bc and export_bench built in Release
# (bench/build-release.sh).
# Usage: bench/export_baseline.sh [build folder, default build-release]
#   RUNS=3, LARGE=4 files of LARGE_MIB=640 MiB, SMALL=1536 files of SMALL_KIB=1024 KiB on average
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-release}"
bench="$build/bench/export_bench"
runs="${RUNS:-3}"
large="${LARGE:-4}"
large_mib="${LARGE_MIB:-640}"
small="${SMALL:-1536}"
small_kib="${SMALL_KIB:-1024}"

[ "$(id -u)" -eq 0 ] || { echo "needs root (loop volumes, emptying the page cache)"; exit 1; }
[ -x "$bench" ] || { echo "build $bench first (bench/build-release.sh)"; exit 1; }
for tool in rsync sha256sum mkfs.ext4 losetup bc; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup.sh installs it)"; exit 1; }
done

data_mib=$(( large * large_mib + small * small_kib / 1024 + 64 ))
. bench/loop-volumes.sh
loop_volumes_setup export

ratio() { echo "scale=2; $1 / $2" | bc -l; }

# Seconds of one run of CMD from an empty page cache; BEFORE is evaluated first, untimed.
timed() {
  local before=$1 s e; shift
  eval "$before"
  cold
  s=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  e=$EPOCHREALTIME
  printf "%.3f" "$(echo "$e - $s" | bc -l)"
}

# Seconds of one run of the benchmark NAME (it empties the page cache itself, untimed).
ours_once() {
  local name=$1 out="$work/$1.csv"
  MORAVELA_BENCH_EXPORT_LIBRARY="$library" MORAVELA_BENCH_EXPORT_FOLDER="$archive" \
    MORAVELA_BENCH_COLD=1 "$bench" --benchmark_filter="^$name/" \
    --benchmark_out="$out" --benchmark_out_format=csv >/dev/null 2>&1 || true
  awk -F, -v n="\"$name/iterations:1/real_time\"" '
    $1 == n && $9 != "true" { found = 1; printf "%.3f", $3 / 1000 }
    $1 == n && $9 == "true" { print "  " n ": " $10 >"/dev/stderr" }
    END { if (!found) print "failed" }' "$out"
}

# The FCPXML assets the last run of NAME counted.
assets_of() {
  awk -F, '$1 == "name" { for (i = 1; i <= NF; i++) { gsub(/"/, "", $i); if ($i == "fcpxmlAssets") c = i } }
           $1 ~ /iterations/ && c { printf "%d", $c }' "$work/$1.csv"
}

# "min median" of the numbers on the lines of a file.
stats() {
  sort -g "$1" | awk '{ v[NR] = $1 }
    END { if (NR == 0) { print "failed failed"; exit }
          m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%.3f %.3f\n", v[1], m }'
}

echo "Preparing two ext4 volumes and ${data_mib} MiB of rushes..."
volume src ext4 $(( data_mib * 115 / 100 + 256 ))
volume dst ext4 $(( data_mib * 230 / 100 + 512 ))
library="$top/src/Footage.fcpbundle"
"$bench" --make-library "$library" "$large" "$large_mib" "$small" "$small_kib"
src="$library/Day 1/Original Media"
mirror="$top/dst/copy"
archive="$top/dst/Moravela Archive/Footage"
echo "  $(find "$src" -type f | wc -l) files, $(du -sh "$src" | cut -f1), load $(cut -d' ' -f1-3 /proc/loadavg)"

copy_synced() { cp -a "$src/." "$mirror/" && sync; }
read_copies() { find "$mirror" -type f -print0 | xargs -0 cat >/dev/null; }
hash_copies() { find "$mirror" -type f -print0 | xargs -0 sha256sum >/dev/null; }
# The page cache is dropped between the copy and the read: the read-back comes from the disk.
floor() { copy_synced && cold && read_copies; }
baseline() { copy_synced && cold && hash_copies; }
export -f copy_synced read_copies hash_copies floor baseline cold
export src mirror

for f in fcpxml plain floor baseline second check; do : >"$work/$f.txt"; done
echo "First export into an empty folder, $runs alternating rounds"
for round in $(seq "$runs"); do
  a=$(ours_once BM_ExportFirstRun)
  assets=$(assets_of BM_ExportFirstRun)
  b=$(ours_once BM_ExportFirstRunWithoutFcpxml)
  c=$(timed 'rm -rf "$mirror"; mkdir -p "$mirror"' bash -c floor)
  d=$(timed 'rm -rf "$mirror"; mkdir -p "$mirror"' bash -c baseline)
  echo "  round $round: export with FCPXML ${a} s ($assets assets), without ${b} s, floor ${c} s, cp + sha256sum ${d} s (load $(cut -d' ' -f1 /proc/loadavg))"
  echo "$a" >>"$work/fcpxml.txt"; echo "$b" >>"$work/plain.txt"
  echo "$c" >>"$work/floor.txt"; echo "$d" >>"$work/baseline.txt"
done
read -r fx_min fx_med < <(stats "$work/fcpxml.txt")
read -r pl_min pl_med < <(stats "$work/plain.txt")
read -r fl_min fl_med < <(stats "$work/floor.txt")
read -r bs_min bs_med < <(stats "$work/baseline.txt")
echo "  export with FCPXML:   min ${fx_min} s, median ${fx_med} s"
echo "  export without:       min ${pl_min} s, median ${pl_med} s"
echo "  floor (cp -a + sync + cold read of the copies): min ${fl_min} s, median ${fl_med} s"
echo "  cp -a + sync + cold sha256sum of the copies:   min ${bs_min} s, median ${bs_med} s"
echo "  medians: FCPXML / without $(ratio "$fx_med" "$pl_med") (target <= 1.2)," \
  "with FCPXML / floor $(ratio "$fx_med" "$fl_med"), without / floor $(ratio "$pl_med" "$fl_med")" \
  "(target <= 1.3), without / cp + sha256sum $(ratio "$pl_med" "$bs_med")"

echo "Second export, every copy already in place, $runs alternating rounds"
rm -rf "$mirror"; mkdir -p "$mirror"; copy_synced
for round in $(seq "$runs"); do
  a=$(ours_once BM_ExportSecondRun)
  b=$(timed ':' rsync -a -c --dry-run "$src/" "$mirror/")
  echo "  round $round: export ${a} s, rsync -a -c --dry-run ${b} s"
  echo "$a" >>"$work/second.txt"; echo "$b" >>"$work/check.txt"
done
read -r se_min se_med < <(stats "$work/second.txt")
read -r ch_min ch_med < <(stats "$work/check.txt")
echo "  export: min ${se_min} s, median ${se_med} s; rsync -a -c --dry-run: min ${ch_min} s," \
  "median ${ch_med} s; medians $(ratio "$se_med" "$ch_med")"
