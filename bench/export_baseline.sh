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
. bench/loop-volumes.sh
loop_volumes_setup export

ratio() { echo "scale=2; $1 / $2" | bc -l; }

echo "Preparing two ext4 volumes and ${data_mib} MiB of rushes..."
volume src ext4 $(( data_mib * 115 / 100 + 256 ))
volume dst ext4 $(( data_mib * 230 / 100 + 512 ))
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
floor=$(best 'rm -rf "$mirror"' ':' bash -c 'rsync -a "$src/" "$mirror/" && sync && find "$mirror" -type f -print0 | xargs -0 cat >/dev/null')
ssl=$(best 'rm -rf "$mirror"' ':' bash -c 'rsync -a "$src/" "$mirror/" && sync && find "$src" "$mirror" -type f -print0 | xargs -0 openssl dgst -sha256')
echo "  floor (rsync -a + sync + cold read of the copies): ${floor} s"
echo "  rsync -a + sync + openssl dgst -sha256 of both trees: ${ssl} s"
base=$(best 'rm -rf "$mirror"' ':' bash -c 'rsync -a "$src/" "$mirror/" && hash_both')
mine=$(MORAVELA_BENCH_EXPORT_LIBRARY="$library" MORAVELA_BENCH_EXPORT_FOLDER="$archive" \
  ours BM_ExportFirstRun)
echo "  rsync -a + sha256sum of both trees: ${base} s    export: ${mine} s    ratio $(ratio "$mine" "$base")"
echo "  export / floor: $(ratio "$mine" "$floor") (target <= 1.3)    / openssl: $(ratio "$mine" "$ssl") (target < 0.5)"

echo "Second export, every copy already in place"
base=$(best ':' ':' rsync -a -c --dry-run "$src/" "$mirror/")
mine=$(MORAVELA_BENCH_EXPORT_LIBRARY="$library" MORAVELA_BENCH_EXPORT_FOLDER="$archive" \
  ours BM_ExportSecondRun)
echo "  rsync -a -c --dry-run: ${base} s    export: ${mine} s    ratio $(ratio "$mine" "$base")"
