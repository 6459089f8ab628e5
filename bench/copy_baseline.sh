#!/usr/bin/env bash
# Compares, on the same files and loop volumes, in one go:
#   - the verified copy of a 2 GiB file between two volumes with `cp SRC DST && sync &&
#     sha256sum SRC DST`;
#   - the verified clone of that file on btrfs with `cp --reflink=always` and sha256sum of both;
#   - the grouping of 10,000 files with many equal sizes with `jdupes -r` and
#     `rdfind -dryrun true`.
# Every run starts from an empty page cache, and each figure is the best of $RUNS runs.
# Needs root, loop devices, mkfs.ext4, mkfs.btrfs, jdupes, rdfind and a built copy_bench.
# Usage: bench/copy_baseline.sh [build folder]   (RUNS=3 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
bench="$build/bench/copy_bench"
runs="${RUNS:-3}"
big_mib="${BIG_MIB:-2048}"
group_files="${GROUP_FILES:-10000}"

[ "$(id -u)" -eq 0 ] || { echo "needs root (loop volumes, emptying the page cache)"; exit 1; }
[ -x "$bench" ] || { echo "build $bench first"; exit 1; }
for tool in jdupes rdfind mkfs.ext4 mkfs.btrfs losetup bc; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup.sh installs it)"; exit 1; }
done

. bench/loop-volumes.sh
loop_volumes_setup copy

echo "Preparing volumes and files..."
volume src ext4 "$((big_mib + 512))"
volume dst ext4 "$((big_mib + 512))"
volume clone btrfs "$((big_mib + 1024))"
volume group ext4 6144
head -c "${big_mib}M" /dev/urandom >"$top/src/rush.mov"
cp "$top/src/rush.mov" "$top/clone/rush.mov"
mkdir -p "$top/dst/archive" "$top/clone/archive"
"$bench" --make-files "$top/group/rushes" "$group_files"
sync

echo "Verified copy of ${big_mib} MiB between two volumes"
base=$(best ':' 'rm -f "$top/dst/archive/rush.mov"; sync' \
  sh -c "cp '$top/src/rush.mov' '$top/dst/archive/rush.mov' && sync && sha256sum '$top/src/rush.mov' '$top/dst/archive/rush.mov'")
mine=$(MORAVELA_BENCH_COPY_SOURCE="$top/src/rush.mov" MORAVELA_BENCH_COPY_FOLDER="$top/dst/archive" ours BM_VerifiedCopy)
echo "  cp + sync + sha256sum: ${base} s    copyVerified: ${mine} s"

echo "Verified clone of ${big_mib} MiB on btrfs"
base=$(best ':' 'rm -f "$top/clone/archive/rush.mov"; sync' \
  sh -c "cp --reflink=always '$top/clone/rush.mov' '$top/clone/archive/rush.mov' && sha256sum '$top/clone/rush.mov' '$top/clone/archive/rush.mov'")
mine=$(MORAVELA_BENCH_CLONE_SOURCE="$top/clone/rush.mov" ours BM_VerifiedClone)
echo "  cp --reflink=always + sha256sum: ${base} s    copyOrClone: ${mine} s"

echo "Grouping ${group_files} files ($(du -sh "$top/group/rushes" | cut -f1))"
jd=$(best ':' ':' jdupes -r "$top/group/rushes")
rd=$(best ':' 'rm -f results.txt' rdfind -dryrun true -outputname "$work/results.txt" "$top/group/rushes")
mine=$(MORAVELA_BENCH_GROUP_FOLDER="$top/group/rushes" ours BM_Grouping)
sets=$(jdupes -r "$top/group/rushes" | awk 'BEGIN { RS = "" } END { print NR }')
groups=$(awk -F, '$1 == "name" { for (i = 1; i <= NF; i++) if ($i == "\"groups\"") c = i }
  c && $1 ~ /^"BM_Grouping/ { print $c; exit }' "$work/BM_Grouping.csv")
echo "  jdupes -r: ${jd} s    rdfind -dryrun true: ${rd} s    RushAnalyzer::groups: ${mine} s"
echo "  sets of identical files: jdupes ${sets}, RushAnalyzer ${groups}"
