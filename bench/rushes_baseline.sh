#!/usr/bin/env bash
# Compares, on the same files of one loop volume and from the same empty page cache:
#   - the rushes sheet opened on 40 libraries (10,000 rushes, 4 GB, a third of them repeating a
#     content within or across libraries) up to its setup screen with its first room check;
#   - `jdupes -r -s` and `rdfind -dryrun true -followsymlinks true` over the same libraries'
#     "Original Media" folders.
# Each figure is the best of $RUNS runs. Needs root, loop devices, mkfs.ext4 and a built
# rushes_bench; installs jdupes and rdfind with apt-get when they are missing.
# Usage: bench/rushes_baseline.sh [build folder]
#   RUNS=3, LIBRARIES=40, RUSHES=250 per library, MEAN_KIB=400
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
bench="$build/bench/rushes_bench"
runs="${RUNS:-3}"
libraries="${LIBRARIES:-40}"
rushes="${RUSHES:-250}"
mean_kib="${MEAN_KIB:-400}"

[ "$(id -u)" -eq 0 ] || { echo "needs root (loop volumes, emptying the page cache)"; exit 1; }
[ -x "$bench" ] || { echo "build $bench first"; exit 1; }
missing=()
for tool in jdupes rdfind; do command -v "$tool" >/dev/null || missing+=("$tool"); done
if [ "${#missing[@]}" -gt 0 ]; then
  apt-get install -y "${missing[@]}" >/dev/null
fi
for tool in jdupes rdfind mkfs.ext4 losetup bc; do
  command -v "$tool" >/dev/null || { echo "missing $tool"; exit 1; }
done

data_mib=$(( libraries * rushes * mean_kib / 1024 ))
. bench/loop-volumes.sh
loop_volumes_setup rushes

echo "Preparing an ext4 volume with ${libraries} libraries of ${rushes} rushes..."
volume disk ext4 $(( data_mib * 125 / 100 + 512 ))
root="$top/disk"
"$bench" --make "$root" "$libraries" "$rushes" "$mean_kib" >"$work/folders.txt"
mapfile -t folders <"$work/folders.txt"
echo "  $(find "${folders[@]}" -type f -o -type l | wc -l) rushes, $(du -shL "$root" | cut -f1)"

ratio() { echo "scale=2; $1 / $2" | bc -l; }

mine=$(best ':' ':' "$bench" --load "$root")
"$bench" --load "$root"
jd=$(best ':' ':' jdupes -r -s "${folders[@]}")
rd=$(best ':' ':' bash -c 'cd "$1" && shift && rdfind -dryrun true -followsymlinks true "$@"' _ "$work" "${folders[@]}")
echo "rushes sheet to setup: ${mine} s    jdupes -r -s: ${jd} s (ratio $(ratio "$mine" "$jd"))    rdfind -dryrun: ${rd} s (ratio $(ratio "$mine" "$rd"))"
