#!/usr/bin/env bash
# Compares, on the same files and the same two loop volumes, in one go, moving an archive
# folder (a few large files and many small ones, about 2 GiB) to another disk with
# `rsync -a SRC/ DST/` + `sync` + `openssl dgst -sha256` of both trees. Our move also relinks
# the library (reading the files up to 200 MB again) and trashes the old folder.
# Every run starts from an empty page cache, and each figure is the best of $RUNS runs.
# Needs root, loop devices, mkfs.ext4, rsync, openssl and a built archive_move_bench.
# Usage: bench/archive_move_baseline.sh [build folder]
#   RUNS=3, LARGE=3 files of LARGE_MIB=512 MiB, SMALL=512 files of SMALL_KIB=1024 KiB on average
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
bench="$build/bench/archive_move_bench"
runs="${RUNS:-3}"
large="${LARGE:-3}"
large_mib="${LARGE_MIB:-512}"
small="${SMALL:-512}"
small_kib="${SMALL_KIB:-1024}"

[ "$(id -u)" -eq 0 ] || { echo "needs root (loop volumes, emptying the page cache)"; exit 1; }
[ -x "$bench" ] || { echo "build $bench first"; exit 1; }
for tool in rsync openssl mkfs.ext4 losetup bc; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup.sh installs it)"; exit 1; }
done

data_mib=$(( large * large_mib + small * small_kib / 1024 + 64 ))
. bench/loop-volumes.sh
loop_volumes_setup move

ratio() { echo "scale=2; $1 / $2" | bc -l; }

echo "Preparing two ext4 volumes and ${data_mib} MiB of archive..."
volume src ext4 $(( data_mib * 115 / 100 + 256 ))
volume dst ext4 $(( data_mib * 230 / 100 + 1024 ))
library="$top/src/Footage.fcpbundle"
folder="$top/src/Moravela Archive/Footage"
"$bench" --make-archive "$library" "$folder" "$large" "$large_mib" "$small" "$small_kib"
mirror="$top/dst/rsync"
echo "  $(find "$folder" -type f | wc -l) files, $(du -sh "$folder" | cut -f1)"
export folder mirror

ssl=$(best 'rm -rf "$mirror"' ':' bash -c 'rsync -a "$folder/" "$mirror/" && sync && find "$folder" "$mirror" -type f -print0 | xargs -0 openssl dgst -sha256')
rm -rf "$mirror"
mine=$(MORAVELA_BENCH_MOVE_LIBRARY="$library" MORAVELA_BENCH_MOVE_FOLDER="$folder" \
  MORAVELA_BENCH_MOVE_TARGET="$top/dst" ours BM_ArchiveMoveToAnotherDisk)
echo "  rsync -a + sync + openssl dgst -sha256 of both trees: ${ssl} s"
echo "  archive move (copy, verify, relink, trash):          ${mine} s"
echo "  move / openssl pipeline: $(ratio "$mine" "$ssl") (target <= 1.0)"
