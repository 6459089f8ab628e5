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
# Every run starts from an empty page cache. The copy and the clone run in $COPY_RUNS (5)
# alternating rounds and give min and median; the grouping the best of $RUNS runs (GROUPING=0
# leaves it out, COPY=0 the copy, SUMS=0 the
# baselines that hash with openssl and sha256sum, leaving ours and the floors).
# Needs root, loop devices, mkfs.ext4, mkfs.btrfs, jdupes, rdfind and a built copy_bench.
# Usage: bench/copy_baseline.sh [build folder]   (RUNS=3, COPY_RUNS=5 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-release}"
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
[ "${GROUPING:-1}" = 1 ] && volume group ext4 6144
head -c "${big_mib}M" /dev/urandom >"$top/src/rush.mov"
cp "$top/src/rush.mov" "$top/clone/rush.mov"
mkdir -p "$top/dst/archive" "$top/clone/archive"
[ "${GROUPING:-1}" = 1 ] && "$bench" --make-files "$top/group/rushes" "$group_files"
sync

ratio() { echo "scale=2; $1 / $2" | bc -l; }
# The command that drops one file's cached pages (they must be clean to go).
uncache() { echo "dd if='$1' iflag=nocache count=0 status=none"; }

# Seconds of one run of CMD from an empty page cache; BEFORE and AFTER are evaluated around
# it, untimed.
timed() {
  local before=$1 after=$2 s e; shift 2
  eval "$before"
  cold
  s=$EPOCHREALTIME
  "$@" >/dev/null 2>&1
  e=$EPOCHREALTIME
  eval "$after"
  printf "%.3f" "$(echo "$e - $s" | bc -l)"
}

# Seconds of one run of the benchmark NAME (it empties the page cache itself, untimed).
ours_once() {
  local name=$1 out="$work/$1.csv"
  MORAVELA_BENCH_COLD=1 "$bench" --benchmark_filter="^$name/" \
    --benchmark_out="$out" --benchmark_out_format=csv >/dev/null 2>&1 || true
  awk -F, -v n="\"$name/iterations:1/real_time\"" '
    $1 == n && $9 != "true" { found = 1; printf "%.3f", $3 / 1000 }
    END { if (!found) print "failed" }' "$out"
}

# "min median" of the numbers on the lines of a file.
stats() {
  sort -g "$1" | awk '{ v[NR] = $1 }
    END { if (NR == 0) { print "failed failed"; exit }
          m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
          printf "%.3f %.3f\n", v[1], m }'
}
# The rounds' figures of a file, in the order they were taken.
rounds() { paste -sd, "$1" | sed 's/,/, /g'; }
load() { cut -d' ' -f1 /proc/loadavg; }

# Each measure runs $copy_runs times in rounds that alternate (ours first in odd rounds, the
# floor first in even ones), so every figure sees the same load; min and median per measure.
copy_runs="${COPY_RUNS:-5}"

for f in c_ours c_floor c_ssl c_sums k_ours k_floor k_sums loads; do : >"$work/$f.txt"; done
load >>"$work/loads.txt"
if [ "${COPY:-1}" = 1 ]; then
echo "Verified copy of ${big_mib} MiB between two volumes, $copy_runs alternating rounds"
copy="cp '$top/src/rush.mov' '$top/dst/archive/rush.mov' && sync -d '$top/dst/archive/rush.mov'"
both="'$top/src/rush.mov' '$top/dst/archive/rush.mov'"
drop='rm -f "$top/dst/archive/rush.mov"; sync'
export MORAVELA_BENCH_COPY_SOURCE="$top/src/rush.mov" MORAVELA_BENCH_COPY_FOLDER="$top/dst/archive"
/usr/bin/time -f '%M' -o "$work/rss" "$bench" --benchmark_filter='^BM_VerifiedCopy/' >/dev/null 2>&1
for round in $(seq "$copy_runs"); do
  floor_once() { timed "$drop" "$drop" sh -c "$copy && $(uncache "$top/dst/archive/rush.mov") && cat '$top/dst/archive/rush.mov' >/dev/null"; }
  if [ $((round % 2)) -eq 1 ]; then a=$(ours_once BM_VerifiedCopy); b=$(floor_once)
  else b=$(floor_once); a=$(ours_once BM_VerifiedCopy); fi
  c=0; d=0
  if [ "${SUMS:-1}" = 1 ]; then
    c=$(timed "$drop" "$drop" sh -c "$copy && openssl dgst -sha256 $both")
    d=$(timed "$drop" "$drop" sh -c "$copy && sha256sum $both")
  fi
  echo "  round $round: copyVerified ${a} s, floor ${b} s, openssl ${c} s, sha256sum ${d} s (load $(load))"
  echo "$a" >>"$work/c_ours.txt"; echo "$b" >>"$work/c_floor.txt"
  echo "$c" >>"$work/c_ssl.txt"; echo "$d" >>"$work/c_sums.txt"; load >>"$work/loads.txt"
done
read -r o_min o_med < <(stats "$work/c_ours.txt")
read -r f_min f_med < <(stats "$work/c_floor.txt")
read -r s_min s_med < <(stats "$work/c_ssl.txt")
read -r h_min h_med < <(stats "$work/c_sums.txt")
echo "  floor (cp + sync -d + cold cat of the copy): min ${f_min} s, median ${f_med} s ($(rounds "$work/c_floor.txt"))"
if [ "${SUMS:-1}" = 1 ]; then
  echo "  cp + sync -d + openssl dgst -sha256 of both: min ${s_min} s, median ${s_med} s ($(rounds "$work/c_ssl.txt"))"
  echo "  cp + sync -d + sha256sum of both:            min ${h_min} s, median ${h_med} s ($(rounds "$work/c_sums.txt"))"
fi
echo "  copyVerified:                                min ${o_min} s, median ${o_med} s ($(rounds "$work/c_ours.txt"))"
echo "  medians: copyVerified / floor $(ratio "$o_med" "$f_med") (target <= 1.3)"
[ "${SUMS:-1}" = 1 ] && echo "  medians: copyVerified / openssl $(ratio "$o_med" "$s_med") (target < 0.5)"
echo "  peak resident size of one copy: $(( $(cat "$work/rss") / 1024 )) MB (target < 200)"
fi

echo "Verified clone of ${big_mib} MiB on btrfs, $copy_runs alternating rounds"
clone="cp --reflink=always '$top/clone/rush.mov' '$top/clone/archive/rush.mov'"
drop='rm -f "$top/clone/archive/rush.mov"; sync'
export MORAVELA_BENCH_CLONE_SOURCE="$top/clone/rush.mov"
for round in $(seq "$copy_runs"); do
  floor_once() { timed "$drop" "$drop" sh -c "$clone && sync -d '$top/clone/archive/rush.mov' && $(uncache "$top/clone/archive/rush.mov") && { cat '$top/clone/rush.mov' >/dev/null & cat '$top/clone/archive/rush.mov' >/dev/null; wait; }"; }
  if [ $((round % 2)) -eq 1 ]; then a=$(ours_once BM_VerifiedClone); b=$(floor_once)
  else b=$(floor_once); a=$(ours_once BM_VerifiedClone); fi
  d=$(if [ "${SUMS:-1}" = 1 ]; then timed "$drop" "$drop" sh -c "$clone && sha256sum '$top/clone/rush.mov' '$top/clone/archive/rush.mov'"; else echo 0; fi)
  echo "  round $round: copyOrClone ${a} s, floor ${b} s, sha256sum ${d} s (load $(load))"
  echo "$a" >>"$work/k_ours.txt"; echo "$b" >>"$work/k_floor.txt"; echo "$d" >>"$work/k_sums.txt"
  load >>"$work/loads.txt"
done
read -r o_min o_med < <(stats "$work/k_ours.txt")
read -r f_min f_med < <(stats "$work/k_floor.txt")
read -r h_min h_med < <(stats "$work/k_sums.txt")
echo "  floor (clone + cold read of both at once): min ${f_min} s, median ${f_med} s ($(rounds "$work/k_floor.txt"))"
[ "${SUMS:-1}" = 1 ] && echo "  cp --reflink=always + sha256sum of both:   min ${h_min} s, median ${h_med} s ($(rounds "$work/k_sums.txt"))"
echo "  copyOrClone:                               min ${o_min} s, median ${o_med} s ($(rounds "$work/k_ours.txt"))"
echo "  medians: copyOrClone / floor $(ratio "$o_med" "$f_med") (target <= 1.3)"
echo "  load average (1 minute) over the rounds: $(sort -g "$work/loads.txt" | head -n1)–$(sort -g "$work/loads.txt" | tail -n1)"
[ "${GROUPING:-1}" = 1 ] || exit 0

echo "Grouping ${group_files} files ($(du -sh "$top/group/rushes" | cut -f1))"
jd=$(best ':' ':' jdupes -r "$top/group/rushes")
rd=$(best ':' 'rm -f results.txt' rdfind -dryrun true -outputname "$work/results.txt" "$top/group/rushes")
mine=$(MORAVELA_BENCH_GROUP_FOLDER="$top/group/rushes" ours BM_Grouping)
sets=$(jdupes -r "$top/group/rushes" | awk 'BEGIN { RS = "" } END { print NR }')
groups=$(awk -F, '$1 == "name" { for (i = 1; i <= NF; i++) if ($i == "\"groups\"") c = i }
  c && $1 ~ /^"BM_Grouping/ { print $c; exit }' "$work/BM_Grouping.csv")
echo "  jdupes -r: ${jd} s    rdfind -dryrun true: ${rd} s    RushAnalyzer::groups: ${mine} s"
echo "  sets of identical files: jdupes ${sets}, RushAnalyzer ${groups}"
