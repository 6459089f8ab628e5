#!/usr/bin/env bash
# Cleaning the generated files of 200 libraries (about 50,000 generated items) on one ext4
# loop volume, in one go and on the same fixture rebuilt before each run:
#   - Moravela's cleaner (targets, then each one moved to the disk's freedesktop Trash with
#     its folder re-created empty), against
#   - `gio trash` of the same targets (libglib2.0-bin), and
#   - `mv` of the same targets into the disk's ".Trash-<uid>/files" (no trash info written).
# Also the bytes written to the loop device during each clean (/sys/block/<loop>/stat),
# against the bytes cleaned: a move writes metadata, never the files' data.
# Needs root, loop devices, mkfs.ext4, gio and a built clean_bench.
# Usage: bench/clean_baseline.sh [build folder]   (RUNS=3, LIBRARIES=200 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
bench="$build/bench/clean_bench"
runs="${RUNS:-3}"
libraries="${LIBRARIES:-200}"
[ "$(id -u)" -eq 0 ] || { echo "needs root (loop volumes, emptying the page cache)"; exit 1; }
[ -x "$bench" ] || { echo "build $bench first"; exit 1; }
for tool in gio mkfs.ext4 losetup bc; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done
. bench/loop-volumes.sh
loop_volumes_setup C
volume disk ext4 2048
root="$top/disk/Libraries"
dev=$(basename "${devices[0]}")
written() { local f; read -r -a f <"/sys/block/$dev/stat"; echo $(( f[6] * 512 )); }

rebuild() {
  rm -rf "$root" "$top/disk/.Trash-$(id -u)"
  mkdir -p "$root"
  "$bench" generate "$root" "$libraries"
  "$bench" targets "$root" >"$work/targets"
  sync
}

rebuild
items=$(find "$root" -path '*Render Files*' -o -path '*Analysis Files*' -o -path '*Transcoded Media*' | wc -l)
bytes=$(du -sb --apparent-size "$root" | cut -f1)
echo "$libraries libraries, $(wc -l <"$work/targets") targets, $items generated files and folders"

measure() {  # label, command: best time of $runs runs, and the device bytes written by it
  local label=$1; shift
  local best_s="" best_w="" s e t w0 w1
  for _ in $(seq "$runs"); do
    rebuild
    cold
    w0=$(written)
    s=$EPOCHREALTIME
    "$@" >/dev/null 2>&1 || echo "  ($label reported a failure)"
    sync
    e=$EPOCHREALTIME
    w1=$(written)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$best_s" ] || [ "$(echo "$t < $best_s" | bc -l)" -eq 1 ]; then
      best_s=$t
      best_w=$((w1 - w0))
    fi
  done
  printf "  %-34s %8.3f s   %10d bytes written to the device\n" "$label" "$best_s" "$best_w"
}

trash_files="$top/disk/.Trash-$(id -u)/files"
measure "Moravela (Cleaner)" "$bench" clean "$root"
measure "gio trash" sh -c "tr '\n' '\0' <'$work/targets' | xargs -0 gio trash"
measure "mv into .Trash-uid/files" sh -c \
  "mkdir -p '$trash_files' && tr '\n' '\0' <'$work/targets' | xargs -0 mv --backup=numbered -t '$trash_files'"
echo "  apparent size of the libraries: $bytes bytes"
