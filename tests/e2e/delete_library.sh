#!/usr/bin/env bash
# Deleting a library by hand, under Xvfb, run by ./test as a ctest test (label e2e) where it can.
#
# Makes a small ext4 disk holding a copy of the sample library (its backups are kept in
# "Final Cut Backups/Test Library 4"), two automatic backups of it and a recorded archive
# folder, starts build/moravela with a throwaway home, scans (Ctrl+R), opens the advanced
# window's row menu of the library and "Delete the Library…", checks the sheet's rows (the
# library and the backups ticked, the archive folder not), presses the destructive button and
# checks that the library and backups are in the disk's Moravela trash, listed in "trash.json"
# and gone from the catalog while the archive folder stays. The items are then put back by the
# paths the trash index keeps, and a second scan lists them again.
# Everything it made is removed at the end, also after a failure.
#
# Needs root, Xvfb, xdotool, ImageMagick's import, python3 and e2fsprogs; build first.
# Usage: tests/e2e/delete_library.sh [folder for the screenshots]   (default /tmp/moravela-delete)
set -euo pipefail

e2e_name=delete
e2e_display=${E2E_DISPLAY:-}
e2e_disk="Delete One"
shots=${1:-/tmp/moravela-delete}
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"

echo "== a disk with a library, two backups and an archive folder"
truncate -s 64M "$work/one.img"
mkfs.ext4 -q -L "Delete One" "$work/one.img"
device=$(losetup --find --show "$work/one.img")
one="$media/Delete One"
mkdir -p "$one"
mount "$device" "$one"
cp -a "$sample" "$one/Wedding.fcpbundle"
backups="$one/Final Cut Backups/Test Library 4"
mkdir -p "$backups" "$one/Moravela Archive/Wedding"
cp -a "$sample" "$backups/Wedding 2026-01-01.fcpbundle"
cp -a "$sample" "$backups/Wedding 2026-01-02.fcpbundle"
head -c 200000 /dev/urandom >"$one/Moravela Archive/Wedding/clip.mov"

echo "== start, Ctrl+R"
start_app
key ctrl+r
wait_catalogued 3
shot scanned

# The archives index names the folder by the library's id, read from the catalog.
python3 - "$catalog" "$support/archives.json" "$one/Moravela Archive/Wedding" "$one/Wedding.fcpbundle" <<'PY'
import json, sys
catalog = json.load(open(sys.argv[1]))
wedding = [l for l in catalog["libraries"] if l["lastKnownPath"] == sys.argv[4]][0]
json.dump({wedding["volumeID"] + "|Wedding.fcpbundle": sys.argv[3]}, open(sys.argv[2], "w"))
PY
# The row of the library, counted from 0 in catalog order.
row=$(python3 - "$catalog" "$one/Wedding.fcpbundle" <<'PY'
import json, sys
libraries = json.load(open(sys.argv[1]))["libraries"]
print([l["lastKnownPath"] for l in libraries].index(sys.argv[2]))
PY
)

echo "== the row menu of Wedding (row $row), Delete the Library…"
eval "$(x xdotool getwindowgeometry --shell "$window")"
# The advanced window, its sidebar row of the walk's disk, then the one library listed there.
x xdotool mousemove "$((X + 123))" "$((Y + 33))" click 1
sleep 1
x xdotool mousemove "$((X + 65))" "$((Y + 261))" click 1
sleep 1
x xdotool mousemove "$((X + 330))" "$((Y + 165))" click 3
sleep 0.6
shot row-menu
key Up Return
sheet=""
for _ in $(seq 50); do
  sheet=$(x xdotool search --onlyvisible --name '^Delete the Library$' 2>/dev/null | head -n1) && \
    [ -n "$sheet" ] && break
  sleep 0.1
done
[ -n "$sheet" ] || { shot no-sheet; fail "the sheet did not open"; }
x xdotool windowfocus --sync "$sheet"
sleep 2
shot sheet

echo "== move to the Moravela trash"
# The destructive button, at the trailing end of the sheet's last row.
eval "$(x xdotool getwindowgeometry --shell "$sheet")"
x xdotool mousemove "$((X + WIDTH - 120))" "$((Y + HEIGHT - 34))" click 1
for _ in $(seq 100); do
  [ -e "$one/Wedding.fcpbundle" ] || break
  sleep 0.1
done
sleep 1
shot deleted
[ -e "$one/Wedding.fcpbundle" ] && fail "the library is still in place"
ls "$backups" | grep -q fcpbundle && fail "a backup is still in place"
[ -e "$one/Moravela Archive/Wedding/clip.mov" ] || fail "the archive folder moved although unticked"
[ "$(ls "$one/.Moravela Trash" | grep -c fcpbundle)" -eq 3 ] || fail "the trash of the disk does not hold the three packages"
[ "$(grep -c '"Library deleted: Wedding"' "$support/trash.json")" -eq 3 ] || fail "trash.json does not list the three"
wait_catalogued 0

echo "== put back, Ctrl+R lists them again"
python3 - "$support/trash.json" <<'PY'
import json, os, sys
for item in json.load(open(sys.argv[1])):
    os.makedirs(os.path.dirname(item["originalPath"]), exist_ok=True)
    os.rename(item["trashedPath"], item["originalPath"])
PY
x xdotool windowfocus --sync "$window"
key ctrl+r
wait_catalogued 3
shot rescanned
echo "delete walk passed; screenshots in $shots"
