#!/usr/bin/env bash
# Compares, on the same files and loop volumes, in one go:
#   - the verified copy of a 2 GiB file between two volumes with the least any verified copy
#     must do (the floor: `cp SRC DST`, the copy's data flushed to its disk and its cached pages
#     dropped, then one cold read of the copy), with `cp && openssl dgst -sha256 SRC DST` and
#     with `cp && sha256sum SRC DST` (the copy flushed to its disk before hashing);
#   - the verified clone of that file on btrfs with its floor (`cp --reflink=always`, the clone
#     flushed and its cached pages dropped, then a cold read of both files at once) and with
#     sha256sum of both;
# Inside a timed run only the file in hand is flushed (`sync -d FILE`, an fdatasync) and only
# its pages are dropped (`dd iflag=nocache count=0`), as our copy does: a system-wide `sync` or
# drop of the caches would also time whatever else the machine wrote meanwhile.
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
for tool in jdupes rdfind mkfs.ext4 mkfs.btrfs losetup openssl bc; do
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

ratio() { echo "scale=2; $1 / $2" | bc -l; }
# The command that drops one file's cached pages (they must be clean to go).
uncache() { echo "dd if='$1' iflag=nocache count=0 status=none"; }

echo "Verified copy of ${big_mib} MiB between two volumes"
copy="cp '$top/src/rush.mov' '$top/dst/archive/rush.mov' && sync -d '$top/dst/archive/rush.mov'"
both="'$top/src/rush.mov' '$top/dst/archive/rush.mov'"
drop='rm -f "$top/dst/archive/rush.mov"; sync'
floor=$(best "$drop" "$drop" sh -c "$copy && $(uncache "$top/dst/archive/rush.mov") && cat '$top/dst/archive/rush.mov' >/dev/null")
ssl=$(best "$drop" "$drop" sh -c "$copy && openssl dgst -sha256 $both")
sums=$(best "$drop" "$drop" sh -c "$copy && sha256sum $both")
MORAVELA_BENCH_COPY_SOURCE="$top/src/rush.mov" MORAVELA_BENCH_COPY_FOLDER="$top/dst/archive" \
  /usr/bin/time -f '%M' -o "$work/rss" "$bench" --benchmark_filter='^BM_VerifiedCopy/' >/dev/null 2>&1
mine=$(MORAVELA_BENCH_COPY_SOURCE="$top/src/rush.mov" MORAVELA_BENCH_COPY_FOLDER="$top/dst/archive" ours BM_VerifiedCopy)
echo "  floor (cp + sync -d + cold cat of the copy): ${floor} s"
echo "  cp + sync -d + openssl dgst -sha256 of both: ${ssl} s"
echo "  cp + sync -d + sha256sum of both:            ${sums} s"
echo "  copyVerified:                                ${mine} s"
echo "  copyVerified / floor: $(ratio "$mine" "$floor") (target <= 1.3)    / openssl: $(ratio "$mine" "$ssl") (target < 0.5)"
echo "  peak resident size of one copy: $(( $(cat "$work/rss") / 1024 )) MB (target < 200)"

echo "Verified clone of ${big_mib} MiB on btrfs"
clone="cp --reflink=always '$top/clone/rush.mov' '$top/clone/archive/rush.mov'"
drop='rm -f "$top/clone/archive/rush.mov"; sync'
floor=$(best "$drop" "$drop" sh -c "$clone && sync -d '$top/clone/archive/rush.mov' && $(uncache "$top/clone/archive/rush.mov") && { cat '$top/clone/rush.mov' >/dev/null & cat '$top/clone/archive/rush.mov' >/dev/null; wait; }")
sums=$(best "$drop" "$drop" sh -c "$clone && sha256sum '$top/clone/rush.mov' '$top/clone/archive/rush.mov'")
mine=$(MORAVELA_BENCH_CLONE_SOURCE="$top/clone/rush.mov" ours BM_VerifiedClone)
echo "  floor (clone + cold read of both at once): ${floor} s"
echo "  cp --reflink=always + sha256sum of both:   ${sums} s"
echo "  copyOrClone:                               ${mine} s"
echo "  copyOrClone / floor: $(ratio "$mine" "$floor") (target <= 1.3)"

echo "Grouping ${group_files} files ($(du -sh "$top/group/rushes" | cut -f1))"
jd=$(best ':' ':' jdupes -r "$top/group/rushes")
rd=$(best ':' 'rm -f results.txt' rdfind -dryrun true -outputname "$work/results.txt" "$top/group/rushes")
mine=$(MORAVELA_BENCH_GROUP_FOLDER="$top/group/rushes" ours BM_Grouping)
sets=$(jdupes -r "$top/group/rushes" | awk 'BEGIN { RS = "" } END { print NR }')
groups=$(awk -F, '$1 == "name" { for (i = 1; i <= NF; i++) if ($i == "\"groups\"") c = i }
  c && $1 ~ /^"BM_Grouping/ { print $c; exit }' "$work/BM_Grouping.csv")
echo "  jdupes -r: ${jd} s    rdfind -dryrun true: ${rd} s    RushAnalyzer::groups: ${mine} s"
echo "  sets of identical files: jdupes ${sets}, RushAnalyzer ${groups}"
