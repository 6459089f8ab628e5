#!/usr/bin/env bash
# Archiving every library, then moving a library to another disk, by hand, under Xvfb, not
# run by ./test.
#
# Makes two ext4 disks, copies the sample library onto the first as "Wedding", starts
# build/moravela with a throwaway home and scans (Ctrl+R). Runs "Archive Everything…" from the
# Catalog menu with its proposed plan and reads the summary in the "Done" alert (the rush is
# now in "Moravela Archive/Wedding" on the first disk). Then opens the advanced table's row
# menu of the library, "Move the Library to Another Disk…", picks the second disk and moves:
# the library is on the second disk, the original in the first disk's Moravela trash, and the
# catalog lists it once, on the second disk. Everything it made is removed at the end, also
# after a failure.
#
# Needs root, Xvfb, xdotool, ImageMagick's import, python3 and e2fsprogs; build first.
# Usage: tests/e2e/archive_and_move.sh [folder for the screenshots]   (default /tmp/moravela-archall)
set -euo pipefail

e2e_name=archall
e2e_display=${E2E_DISPLAY:-}
e2e_disk="Arch One"
shots=${1:-/tmp/moravela-archall}
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"

two_device=""
two="$media/Arch Two"
cleanup_two() {
  set +e
  mountpoint -q "$two" && umount "$two"
  [ -n "$two_device" ] && losetup -d "$two_device"
  cleanup
}
trap cleanup_two EXIT

echo "== two disks (each with room for the 500 MB copy margin), a library on the first"
# The first disk is plugged in once Moravela runs, so that only it is scanned: "Archive
# Everything" must never touch the libraries of other disks on this machine.
truncate -s 800M "$work/one.img"
mkfs.ext4 -q -L "Arch One" "$work/one.img"
truncate -s 800M "$work/two.img"
mkfs.ext4 -q -L "Arch Two" "$work/two.img"
two_device=$(losetup --find --show "$work/two.img")
mkdir -p "$two"
mount "$two_device" "$two"
device=$(losetup --find --show "$work/one.img")
one="$media/Arch One"
mkdir -p "$work/staging"
mount "$device" "$work/staging"
cp -a "$sample" "$work/staging/Wedding.fcpbundle"
umount "$work/staging"

echo "== start, plug in the first disk (scanned on mount)"
start_app
mkdir -p "$one"
mount "$device" "$one"
wait_catalogued 1
shot scanned

echo "== Catalog ▸ Archive Everything…"
eval "$(x xdotool getwindowgeometry --shell "$window")"
x xdotool mousemove "$((X + 62))" "$((Y + 12))" click 1
sleep 0.6
shot catalog-menu
key Down Down Down Down Return
sheet=$(wait_window "Archive Everything") || { shot no-sheet; fail "the sheet did not open"; }
x xdotool windowfocus --sync "$sheet"
sleep 3
shot archive-sheet
key Return
done_alert=$(wait_window "Done") || { shot no-done; fail "no Done alert after archiving"; }
shot archive-done
[ -f "$one/Moravela Archive/Wedding/test_1080p.mov" ] || fail "the rush is not in the archive folder"
[ -f "$one/Moravela Archive/Wedding/.moravela-manifest.json" ] || fail "no manifest"
x xdotool windowfocus --sync "$done_alert"
key Return

echo "== the row menu of Wedding, Move the Library to Another Disk…"
x xdotool windowfocus --sync "$window"
eval "$(x xdotool getwindowgeometry --shell "$window")"
# The advanced window, then the one library of the table.
x xdotool mousemove "$((X + 123))" "$((Y + 33))" click 1
sleep 1
x xdotool mousemove "$((X + 330))" "$((Y + 165))" click 3
sleep 0.6
shot row-menu
# From the bottom of the menu: "Delete the Library…", "Copies elsewhere (duplicates)", then the move.
key Up Up Up Return
sheet=$(wait_window "Move the Library to Another Disk") || { shot no-move-sheet; fail "the move sheet did not open"; }
x xdotool windowfocus --sync "$sheet"
sleep 1
eval "$(x xdotool getwindowgeometry --shell "$sheet")"
# The disk picker: the next disk by name is "Arch Two".
x xdotool mousemove "$((X + 300))" "$((Y + 83))" click 1
sleep 0.6
key Down Return
sleep 2
shot move-sheet
key Return
done_alert=$(wait_window "Done") || { shot no-move-done; fail "no Done alert after the move"; }
shot move-done
[ -d "$two/Wedding.fcpbundle" ] || fail "the library is not on the second disk"
[ -e "$one/Wedding.fcpbundle" ] && fail "the library is still on the first disk"
ls "$one/.Moravela Trash" | grep -q "Wedding.fcpbundle" || fail "the original is not in the Moravela trash"
# Disks of other work on this machine plugged in meanwhile are scanned too: only the walk's
# two disks count.
python3 - "$catalog" "$media/" "$two/Wedding.fcpbundle" <<'PY' || fail "the catalog does not list the library once, on the second disk"
import json, sys
libraries = [l for l in json.load(open(sys.argv[1]))["libraries"]
             if l["lastKnownPath"].startswith(sys.argv[2])]
sys.exit(0 if [l["lastKnownPath"] for l in libraries] == [sys.argv[3]] else 1)
PY
echo "archive-and-move walk passed; screenshots in $shots"
