#!/usr/bin/env bash
# The copies-elsewhere search and the whole-content check against `jdupes -r`, in one go, on
# the same files of one btrfs loop volume:
#   - a library "Trip" keeping $RUSHES rushes inside (random data, $SIZE_MIB MiB each), three
#     card folders with a file of the same name and size for each rush (3 × $RUSHES candidates,
#     clones of the rush, so the volume holds the data once; every tenth one differs in one
#     byte of its middle), and a library "Second" linking to the first 200 files of one card;
#   - `jdupes -r` over the library and the cards (it compares whole contents), against the
#     search (kept rushes, a walk of the folder for their names, the use index of the other
#     library, quick fingerprints: at most 2 MiB read per file), and then against the
#     whole-content check of every extra copy with its kept file before the copy moves; also
#     the whole move (the check, then each identical copy into the trash and its index).
# The loop device reads with direct I/O, so a clone read after its original comes from the
# volume again and not from the backing file's cache. Every run starts from an empty page
# cache, and each figure is the best of $RUNS runs.
# Needs root, loop devices, mkfs.btrfs, bc and a built duplicates_bench; jdupes is installed
# with apt-get when missing.
# Usage: bench/duplicates_baseline.sh [build folder]   (RUNS=3, RUSHES=2000, SIZE_MIB=6;
#        MOVES=0 leaves out the whole move, which takes longest)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
bench="$build/bench/duplicates_bench"
runs="${RUNS:-3}"
rushes="${RUSHES:-2000}"
size_mib="${SIZE_MIB:-6}"
moves="${MOVES:-1}"

[ "$(id -u)" -eq 0 ] || { echo "needs root (loop volumes, emptying the page cache)"; exit 1; }
[ -x "$bench" ] || { echo "build $bench first"; exit 1; }
command -v jdupes >/dev/null || apt-get install -y jdupes >/dev/null
for tool in jdupes mkfs.btrfs losetup bc; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

. bench/loop-volumes.sh
loop_volumes_setup dup

echo "Preparing ${rushes} rushes of ${size_mib} MiB and $((3 * rushes)) candidates..."
volume dup btrfs "$((rushes * size_mib + 2048))"
losetup --direct-io=on "${devices[0]}" 2>/dev/null || echo "  (no direct I/O on the loop device)"
dup="$top/dup"
media="$dup/Trip.fcpbundle/Event/Original Media"
mkdir -p "$media" "$dup/Second.fcpbundle/Event/Original Media"
for i in $(seq -w 1 "$rushes"); do
  head -c "${size_mib}M" /dev/urandom >"$media/clip $i.mov"
done
for card in 1 2 3; do
  mkdir -p "$dup/Cards/card $card"
  cp --reflink=always "$media/"*.mov "$dup/Cards/card $card/"
done
# Every tenth candidate differs only in one byte of its middle.
middle=$((size_mib * 1024 * 1024 / 2))
n=0
for f in "$dup/Cards/"*/*.mov; do
  n=$((n + 1))
  [ $((n % 10)) -eq 0 ] && printf 'X' | dd of="$f" bs=1 seek="$middle" conv=notrunc status=none
done
ls "$dup/Cards/card 1" | sed -n 1,200p | while IFS= read -r name; do
  ln -s "$dup/Cards/card 1/$name" "$dup/Second.fcpbundle/Event/Original Media/$name"
done
mkdir -p "$work/home"
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
sync

ratio() { echo "scale=2; $1 / $2" | bc -l; }

echo "Over $(du -sh --apparent-size "$dup" | cut -f1) ($(df -h --output=used "$dup" | tail -n1 | tr -d ' ') used on the volume)"
jd=$(best ':' ':' jdupes -r "$dup/Trip.fcpbundle" "$dup/Cards")
export MORAVELA_BENCH_DUP_ROOT="$dup"
search=$(ours BM_Search)
check=$(ours BM_WholeContentCheck)
if [ "$moves" != 0 ]; then moves=$(ours BM_MoveChosen); else moves=skipped; fi
counter() {  # benchmark counter
  awk -F, -v want="\"$2\"" '$1 == "name" { for (i = 1; i <= NF; i++) if ($i == want) c = i }
    c && $1 ~ /^"BM_/ { print $c; exit }' "$work/$1.csv"
}
echo "  jdupes -r:              ${jd} s"
echo "  search (groups + uses): ${search} s    groups $(counter BM_Search groups), copies $(counter BM_Search copies), extra $(counter BM_Search extra)"
echo "  whole-content check:    ${check} s    checked $(counter BM_WholeContentCheck checked), identical $(counter BM_WholeContentCheck identical)"
[ "$moves" = skipped ] ||
  echo "  check and moves:        ${moves} s    moved $(counter BM_MoveChosen moved), left in place $(counter BM_MoveChosen left)"
echo "  search / jdupes: $(ratio "$search" "$jd") (target <= 0.5)    check / jdupes: $(ratio "$check" "$jd") (target <= 1.2)"
