#!/usr/bin/env bash
# A check by a person, run by ./test as a ctest test (label e2e) where it can: "Orphan Rushes…" and "Moravela Trash…" on two real
# disks.
#
# Makes two small ext4 disk images, each with a copy of the sample library and two large unused
# videos (sparse files of several GB, so they head the list whatever else is mounted), starts
# build/moravela under Xvfb with a throwaway home, catalogues the disks (Ctrl+R), opens the
# advanced window and "Orphan Rushes…" from the Catalog menu, selects the two first rows (the
# largest videos, one on each disk) and moves them to the Moravela trash; then opens the trash
# (Ctrl+Shift+Backspace),
# puts the newest item back and erases the other after the confirmation. At the end every file
# must be where it should be: one video back at its place, one gone for good, the two others
# untouched, the libraries whole and the trash index empty. Screenshots of each step are kept.
# Clicks are placed from the sheets' own geometry; no window manager runs.
#
# Needs root, Xvfb, xdotool, ImageMagick's import and e2fsprogs; build the application first.
# Usage: tests/e2e/orphans_and_trash.sh [folder for the screenshots]  (default /tmp/moravela-e2e-orphans)
set -euo pipefail

e2e_name=orphans
e2e_display=${MORAVELA_E2E_DISPLAY:-}
e2e_disk="Orphans One"
shots=${1:-/tmp/moravela-e2e-orphans}
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"

# The second disk is this walk's own: it goes before the shared clean-up.
device_two=""
cleanup_two() {
  set +e
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  app_pid=""
  mountpoint -q "$media/Orphans Two" && umount "$media/Orphans Two"
  [ -n "$device_two" ] && losetup -d "$device_two"
  cleanup
}
trap cleanup_two EXIT

other_window() {
  local found=""
  for _ in $(seq 100); do
    found=$(x xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -vx "$window" | head -n1) && \
      [ -n "$found" ] && break
    sleep 0.1
  done
  [ -n "$found" ] || fail "no window named $1"
  x xdotool windowfocus --sync "$found"
  echo "$found"
}
# click <window> <x> <y> [modifier]: a click at a point of the window, from its top left corner.
click() {
  local geometry wx wy
  geometry=$(x xdotool getwindowgeometry --shell "$1")
  wx=$(echo "$geometry" | sed -n 's/^X=//p')
  wy=$(echo "$geometry" | sed -n 's/^Y=//p')
  x xdotool mousemove --sync $((wx + $2)) $((wy + $3))
  if [ -n "${4:-}" ]; then
    x xdotool keydown "$4" click 1 keyup "$4"
  else
    x xdotool click 1
  fi
  sleep 0.4
}
height() { x xdotool getwindowgeometry --shell "$1" | sed -n 's/^HEIGHT=//p'; }

make_disk() {  # label: a 64 MiB ext4 disk mounted at $media/<label>; prints its device
  local image=$work/$1.img dev
  truncate -s 64M "$image"
  mkfs.ext4 -q -L "$1" "$image"
  dev=$(losetup --find --show "$image")
  mkdir -p "$media/$1"
  mount "$dev" "$media/$1"
  echo "$dev"
}

echo "== disks"
device=$(make_disk "Orphans One")
device_two=$(make_disk "Orphans Two")
one="$media/Orphans One"
two="$media/Orphans Two"
cp -a "$sample" "$one/Wedding.fcpbundle"
cp -a "$sample" "$two/Corporate.fcpbundle"
mkdir -p "$one/Shoot" "$two/Shoot"
truncate -s 9G "$one/Shoot/A001.mov"   # largest: moved, then put back or erased
truncate -s 8G "$two/Shoot/B001.mov"   # second: moved, then erased or put back
truncate -s 7G "$two/Shoot/B002.mov"   # listed, left alone
truncate -s 6G "$one/Shoot/A002.mov"   # listed, left alone

echo "== start, Ctrl+R"
start_app
sleep 1
key ctrl+r
for _ in $(seq 300); do
  count=$(grep -c '"relativePath"' "$catalog" 2>/dev/null) || count=0
  [ "$count" -ge 2 ] && break
  sleep 0.1
done
shot scanned

echo "== the advanced window, Catalog ▸ Orphan Rushes…"
click "$window" 123 33
sleep 1
# The Catalog menu is the second of the menu bar; "Orphan Rushes…" is the third entry from its
# end, after "Verify an Archive…" and "Moravela Trash…".
click "$window" 75 12
shot catalog-menu
key Up Up Up Return
sheet=$(other_window '^Orphan Rushes$')
# Every mounted disk is searched (the start-up disk only in the throwaway home); the search is
# over once the sheet's last button reads "Done" instead of "Stop", read from the screen every
# second or so, for two minutes at most (the steps below fail if the rushes are not listed).
search_done() {
  local geometry wx wy ww wh
  geometry=$(x xdotool getwindowgeometry --shell "$sheet") || return 1
  wx=$(echo "$geometry" | sed -n 's/^X=//p')
  wy=$(echo "$geometry" | sed -n 's/^Y=//p')
  ww=$(echo "$geometry" | sed -n 's/^WIDTH=//p')
  wh=$(echo "$geometry" | sed -n 's/^HEIGHT=//p')
  x import -window root "$work/orphans-sheet.png" || return 1
  python3 "$root/tests/e2e/ocr.py" find "$work/orphans-sheet.png" eng Done \
    "${ww}x70+${wx}+$((wy + wh - 70))" >/dev/null 2>&1
}
sleep 2
searched=$(date +%s)
until search_done; do
  (($(date +%s) - searched < 120)) || { echo "  the sheet never read Done"; break; }
  sleep 1
done
shot orphans-listed
# The first two rows, by keyboard once the table has the focus: where the table begins depends
# on whether the warning about disconnected libraries shows.
click "$sheet" 400 360
key ctrl+Home shift+Down
shot orphans-selected
click "$sheet" 260 $(( $(height "$sheet") - 34 ))
shot orphans-moved
[ -e "$one/Shoot/A001.mov" ] && fail "A001.mov was not moved"
[ -e "$two/Shoot/B001.mov" ] && fail "B001.mov was not moved"
ls "$one/.Moravela Trash/"*A001.mov >/dev/null || fail "A001.mov is not in its own disk's trash"
ls "$two/.Moravela Trash/"*B001.mov >/dev/null || fail "B001.mov is not in its own disk's trash"
sleep 1
key Return
sleep 1
x xdotool search --onlyvisible --name '^Orphan Rushes$' >/dev/null && fail "Done did not close"

echo "== Ctrl+Shift+Backspace: put one back, erase the other"
x xdotool windowfocus --sync "$window"
key ctrl+shift+BackSpace
trash=$(other_window '^Moravela Trash$')
shot trash
# The first row is the newest item (ties keep the index order: the first moved). The table
# ends above the button row, so its first row lies at a fixed distance from the bottom
# whatever the disk rows above it.
first_row() { echo $(( $(height "$trash") - 265 )); }
click "$trash" 200 "$(first_row)"
click "$trash" 60 $(( $(height "$trash") - 34 ))
shot put-back
click "$trash" 200 "$(first_row)"
click "$trash" 548 $(( $(height "$trash") - 34 ))
# The confirmation takes the keyboard as it opens (a modal alert); Cancel is its default.
sleep 1
shot erase-confirmation
key Tab space
shot erased
key Return

echo "== every file where it should be"
back=0
gone=0
for f in "$one/Shoot/A001.mov" "$two/Shoot/B001.mov"; do
  if [ -e "$f" ]; then back=$((back + 1)); else gone=$((gone + 1)); fi
done
[ "$back" -eq 1 ] && [ "$gone" -eq 1 ] || fail "expected one video back and one erased ($back back)"
[ -z "$(ls -A "$one/.Moravela Trash" "$two/.Moravela Trash" 2>/dev/null | grep -v ':$' | grep -v '^$')" ] ||
  fail "something is left in a Moravela trash"
[ -e "$two/Shoot/B002.mov" ] && [ -e "$one/Shoot/A002.mov" ] || fail "an untouched video is gone"
[ -d "$one/Wedding.fcpbundle" ] && [ -d "$two/Corporate.fcpbundle" ] || fail "a library is gone"
grep -q '"trashedPath"' "$support/trash.json" && fail "the trash index lists items"
echo "orphans and trash passed; screenshots in $shots"
