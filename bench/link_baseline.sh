#!/usr/bin/env bash
# Compares, on the same files and loop volumes, in one go:
#   - the bring-in of about 2 GiB (a few large files and 500 small ones) linked from another
#     volume, against `rsync -a` plus `openssl dgst -sha256` of both trees, and against the
#     floor: `cp -r` + `sync` + a cold read of the copies;
#   - the take-out of COUNT files recorded as to be moved (one ext4 volume, a log already
#     holding 100 batches), against `mv` of each file plus `ln -s` for each.
# Every run starts from an empty page cache, and each figure is the best of $RUNS runs.
# Needs root, loop devices, mkfs.ext4, rsync, openssl and a built link_bench.
# Usage: bench/link_baseline.sh [build folder]   (RUNS=3, BIG_MIB=2048, COUNT=2000 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
bench="$build/bench/link_bench"
runs="${RUNS:-3}"
big_mib="${BIG_MIB:-2048}"
count="${COUNT:-2000}"

[ "$(id -u)" -eq 0 ] || { echo "needs root (loop volumes, emptying the page cache)"; exit 1; }
[ -x "$bench" ] || { echo "build $bench first"; exit 1; }
for tool in rsync openssl mkfs.ext4 losetup bc; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

work=$(mktemp -d /tmp/moravela-bench-L.XXXXXX)
top=/media/moravela-bench-L/$$
mounts=()
devices=()
cleanup() {
  set +e
  for m in "${mounts[@]}"; do (umount "$m" 2>/dev/null || umount -l "$m") && rmdir "$m"; done
  for d in "${devices[@]}"; do losetup -d "$d"; done
  rm -rf "$work"
  rmdir "$top" /media/moravela-bench-L 2>/dev/null
}
trap cleanup EXIT

volume() {  # name size
  local name=$1 size=$2 img="$work/$1.img" dev
  truncate -s "$size" "$img"
  mkfs.ext4 -q "$img"
  dev=$(losetup --find --show "$img")
  devices+=("$dev")
  mkdir -p "$top/$name"
  mount "$dev" "$top/$name"
  mounts+=("$top/$name")
}

cold() { sync; echo 3 >/proc/sys/vm/drop_caches; }

best() {  # after-command, then the command; best wall time of $runs runs from a cold cache
  local after=$1; shift
  local best_s="" s e t
  for _ in $(seq "$runs"); do
    cold
    s=$EPOCHREALTIME
    "$@" >/dev/null 2>&1
    e=$EPOCHREALTIME
    eval "$after"
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$best_s" ] || [ "$(echo "$t < $best_s" | bc -l)" -eq 1 ]; then best_s=$t; fi
  done
  printf "%.3f" "$best_s"
}

ours() {  # best real time in seconds of one of link_bench's benchmarks
  local name=$1 out="$work/$1.csv"
  HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" MORAVELA_BENCH_COLD=1 \
    "$bench" --benchmark_filter="^$name/" --benchmark_repetitions="$runs" \
    --benchmark_out="$out" --benchmark_out_format=csv >/dev/null 2>&1
  awk -F, -v n="\"$name/iterations:1/real_time\"" '
    $1 == n { t = $3 / 1000; if (best == "" || t < best) best = t }
    END { if (best == "") print "failed"; else printf "%.3f", best }' "$out"
}

echo "Preparing volumes and files..."
volume src "$((big_mib + 512))M"
volume lib "$((big_mib * 2 + 1024))M"
mkdir -p "$work/home/.local/share" "$top/src/footage"
small_kib=$(( big_mib * 1024 / 4 / 500 ))   # a quarter of the bytes in 500 small files
for i in 1 2 3; do
  head -c "$(( big_mib * 1024 * 1024 / 4 ))" /dev/urandom >"$top/src/footage/large-$i.mov"
done
for i in $(seq -w 1 500); do
  head -c "$(( small_kib * 1024 ))" /dev/urandom >"$top/src/footage/small-$i.mov"
done
media="$top/lib/Bench.fcpbundle/Event/Original Media"
mkdir -p "$media"
for f in "$top/src/footage"/*; do ln -s "$f" "$media/$(basename "$f")"; done
sync

echo "Bring-in of $(du -sh "$top/src/footage" | cut -f1) linked from another volume"
base=$(best 'rm -rf "$top/lib/copy"; sync' sh -c \
  "rsync -a '$top/src/footage/' '$top/lib/copy/' && sync && \
   (cd '$top/src/footage' && find . -type f -print0 | sort -z | xargs -0 openssl dgst -sha256) && \
   (cd '$top/lib/copy' && find . -type f -print0 | sort -z | xargs -0 openssl dgst -sha256)")
floor=$(best 'rm -rf "$top/lib/copy"; sync' sh -c \
  "cp -r '$top/src/footage' '$top/lib/copy' && sync && echo 3 >/proc/sys/vm/drop_caches && \
   cat '$top/lib/copy'/* >/dev/null")
mine=$(MORAVELA_BENCH_BRINGIN_LIBRARY="$top/lib/Bench.fcpbundle" ours BM_BringIn)
echo "  rsync -a + openssl dgst both: ${base} s    floor (cp -r + sync + cold read): ${floor} s"
echo "  RushBringIn::run: ${mine} s"

for n in $count ${EXTRA_COUNT:-}; do
  rm -rf "$top/lib/Take$n" "$work/home/.local/share/Moravela"
  HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" "$bench" --make-takeout \
    "$top/lib/Take$n/Bench.fcpbundle" "$top/lib/Take$n/Moravela Archive/Bench" "$n" 100 \
    || { echo "cannot prepare the take-out"; exit 1; }
  tmedia="$top/lib/Take$n/Bench.fcpbundle/Event/Original Media"
  tarch="$top/lib/Take$n/Moravela Archive/Bench"
  echo "Take-out of $n files to be moved, 100 batches already logged"
  base=$(best "for f in \"$tarch\"/R*.mov; do rm -f \"$tmedia/\$(basename \"\$f\")\"; mv \"\$f\" \"$tmedia/\"; done; sync" \
    sh -c "cd '$tmedia' && for f in R*.mov; do mv \"\$f\" '$tarch/' && ln -s '$tarch/'\"\$f\" \"\$f\"; done && sync")
  mine=$(MORAVELA_BENCH_TAKEOUT_LIBRARY="$top/lib/Take$n/Bench.fcpbundle" \
    MORAVELA_BENCH_TAKEOUT_ARCHIVE="$tarch" ours BM_TakeOut)
  echo "  mv + ln -s each: ${base} s    ArchiveLinker::link: ${mine} s"
done
