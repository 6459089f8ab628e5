#!/usr/bin/env bash
# Compares, on the same files and the same two loop volumes, in one go:
#   - moving a library (a few large media files and many small files) to another disk with
#     `rsync -a SRC/ DST/` + `sync` + `openssl dgst -sha256` of both trees (target 0.8 ×);
#   - moving it on its own disk with `mv` (target 2 ×).
# Our move to another disk also counts both trees, compares the links and moves the original
# into the Moravela trash. Every run starts from an empty page cache; each figure is the best
# of $RUNS runs. Needs root, loop devices, mkfs.ext4, rsync, openssl and a built
# library_move_bench.
# Usage: bench/library_move_baseline.sh [build folder]
#   RUNS=1, BIG=2 files of BIG_MIB=1024 MiB, SMALL=20000 files of SMALL_KIB=4 KiB
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
bench="$build/bench/library_move_bench"
runs="${RUNS:-1}"
big="${BIG:-2}"
big_mib="${BIG_MIB:-1024}"
small="${SMALL:-20000}"
small_kib="${SMALL_KIB:-4}"

[ "$(id -u)" -eq 0 ] || { echo "needs root (loop volumes, emptying the page cache)"; exit 1; }
[ -x "$bench" ] || { echo "build $bench first"; exit 1; }
for tool in rsync openssl mkfs.ext4 losetup bc; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup.sh installs it)"; exit 1; }
done

data_mib=$(( big * big_mib + small * (small_kib + 4) / 1024 + 64 ))
. bench/loop-volumes.sh
loop_volumes_setup libmove

ratio() { echo "scale=2; $1 / $2" | bc -l; }

echo "Preparing two ext4 volumes and a ${data_mib} MiB library..."
volume src ext4 $(( data_mib * 125 / 100 + 256 ))
volume dst ext4 $(( data_mib * 230 / 100 + 1024 ))
library="$top/src/Jobs/Footage.fcpbundle"
"$bench" --make-library "$library" "$big" "$big_mib" "$small" "$small_kib"
mirror="$top/dst/rsync"
same="$top/src/Elsewhere"
mkdir -p "$same"
echo "  $(find "$library" -type f | wc -l) files, $(du -sh "$library" | cut -f1)"
export library mirror same

ssl=$(best 'rm -rf "$mirror"' ':' bash -c 'rsync -a "$library/" "$mirror/" && sync && find "$library" "$mirror" -type f -print0 | xargs -0 openssl dgst -sha256')
rm -rf "$mirror"
mv_s=$(best ':' 'mv "$same/Footage.fcpbundle" "$library"' mv "$library" "$same/")
mine=$(MORAVELA_BENCH_LIBRARY="$library" MORAVELA_BENCH_TARGET="$top/dst/Jobs" \
  ours BM_LibraryMoveToAnotherDisk)
mine_same=$(MORAVELA_BENCH_LIBRARY="$library" MORAVELA_BENCH_SAME_TARGET="$same" \
  ours BM_LibraryMoveSameDisk)
echo "  rsync -a + sync + openssl dgst -sha256 of both trees: ${ssl} s"
echo "  library move to another disk (copy, verify, count, trash): ${mine} s"
echo "  move / openssl pipeline: $(ratio "$mine" "$ssl") (target <= 0.8)"
echo "  mv on the same disk: ${mv_s} s"
echo "  library move on the same disk: ${mine_same} s"
echo "  move / mv: $(ratio "$mine_same" "$mv_s") (target <= 2)"
