#!/usr/bin/env bash
# Compares, on the same files and the same two loop volumes, in one go:
#   - the export of a library's rushes (a few large files and many small ones, 4 GiB by
#     default) into an archive folder on another volume, with `rsync -a SRC/ DST/` followed by
#     `sha256sum` of both trees;
#   - the same export run again once every copy is in place, with
#     `rsync -a -c --dry-run SRC/ DST/` (rsync needs -a or -r to enter the folder at all).
# Every run starts from an empty page cache, and each figure is the best of $RUNS runs.
# Needs root, loop devices, mkfs.ext4, rsync and a built export_bench.
# Usage: bench/export_baseline.sh [build folder]
#   RUNS=3, LARGE=4 files of LARGE_MIB=640 MiB, SMALL=1536 files of SMALL_KIB=1024 KiB on average
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
bench="$build/bench/export_bench"
runs="${RUNS:-3}"
large="${LARGE:-4}"
large_mib="${LARGE_MIB:-640}"
small="${SMALL:-1536}"
small_kib="${SMALL_KIB:-1024}"

[ "$(id -u)" -eq 0 ] || { echo "needs root (loop volumes, emptying the page cache)"; exit 1; }
[ -x "$bench" ] || { echo "build $bench first"; exit 1; }
for tool in rsync sha256sum openssl mkfs.ext4 losetup bc; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup.sh installs it)"; exit 1; }
done

data_mib=$(( large * large_mib + small * small_kib / 1024 + 64 ))
work=$(mktemp -d /tmp/moravela-bench-export.XXXXXX)
top=/media/moravela-bench-export/$$
mounts=()
devices=()
cleanup() {
  set +e
  for m in "${mounts[@]}"; do (umount "$m" 2>/dev/null || umount -l "$m") && rmdir "$m"; done
  for d in "${devices[@]}"; do losetup -d "$d"; done
  rm -rf "$work"
  rmdir "$top" /media/moravela-bench-export 2>/dev/null
}
trap cleanup EXIT

volume() {  # name size-in-MiB
  local name=$1 img="$work/$1.img" dev
  truncate -s "$2M" "$img"
  mkfs.ext4 -q "$img"
  dev=$(losetup --find --show "$img")
  devices+=("$dev")
  mkdir -p "$top/$name"
  mount "$dev" "$top/$name"
  mounts+=("$top/$name")
}

cold() { sync; echo 3 >/proc/sys/vm/drop_caches; }

# Best wall time in seconds of $runs runs of a command, each from an empty cache; $before runs
# before each (untimed).
best() {
  local before=$1; shift
  local best_s="" s e t
  for _ in $(seq "$runs"); do
    eval "$before"
    cold
    s=$EPOCHREALTIME
    "$@" >/dev/null 2>&1
    e=$EPOCHREALTIME
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$best_s" ] || [ "$(echo "$t < $best_s" | bc -l)" -eq 1 ]; then best_s=$t; fi
  done
  printf "%.3f" "$best_s"
}

# Best real time in seconds of one of export_bench's benchmarks.
ours() {
  local name=$1 out="$work/$1.csv"
  MORAVELA_BENCH_COLD=1 MORAVELA_BENCH_EXPORT_LIBRARY="$library" \
    MORAVELA_BENCH_EXPORT_FOLDER="$archive" \
    "$bench" --benchmark_filter="^$name/" --benchmark_repetitions="$runs" \
    --benchmark_out="$out" --benchmark_out_format=csv >/dev/null 2>&1 || true
  awk -F, -v n="\"$name/iterations:1/real_time\"" '
    $1 == n { t = $3 / 1000; if (best == "" || t < best) best = t }
    END { if (best == "") print "failed"; else printf "%.3f", best }' "$out"
}

ratio() { echo "scale=2; $1 / $2" | bc -l; }

echo "Preparing two ext4 volumes and ${data_mib} MiB of rushes..."
volume src $(( data_mib * 115 / 100 + 256 ))
volume dst $(( data_mib * 230 / 100 + 512 ))
library="$top/src/Footage.fcpbundle"
"$bench" --make-library "$library" "$large" "$large_mib" "$small" "$small_kib"
src="$library/Day 1/Original Media"
mirror="$top/dst/rsync"
archive="$top/dst/Moravela Archive/Footage"
echo "  $(find "$src" -type f | wc -l) files, $(du -sh "$src" | cut -f1)"

hash_both() { find "$src" "$mirror" -type f -print0 | xargs -0 sha256sum; }
export -f hash_both
export src mirror

echo "First export into an empty folder"
floor=$(best 'rm -rf "$mirror"' bash -c 'rsync -a "$src/" "$mirror/" && sync && find "$mirror" -type f -print0 | xargs -0 cat >/dev/null')
ssl=$(best 'rm -rf "$mirror"' bash -c 'rsync -a "$src/" "$mirror/" && sync && find "$src" "$mirror" -type f -print0 | xargs -0 openssl dgst -sha256')
echo "  floor (rsync -a + sync + cold read of the copies): ${floor} s"
echo "  rsync -a + sync + openssl dgst -sha256 of both trees: ${ssl} s"
base=$(best 'rm -rf "$mirror"' bash -c 'rsync -a "$src/" "$mirror/" && hash_both')
mine=$(ours BM_ExportFirstRun)
echo "  rsync -a + sha256sum of both trees: ${base} s    export: ${mine} s    ratio $(ratio "$mine" "$base")"
echo "  export / floor: $(ratio "$mine" "$floor") (target <= 1.3)    / openssl: $(ratio "$mine" "$ssl") (target < 0.5)"

echo "Second export, every copy already in place"
base=$(best ':' rsync -a -c --dry-run "$src/" "$mirror/")
mine=$(ours BM_ExportSecondRun)
echo "  rsync -a -c --dry-run: ${base} s    export: ${mine} s    ratio $(ratio "$mine" "$base")"
