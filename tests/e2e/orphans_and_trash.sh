#!/usr/bin/env bash
# A check by a person, not run by ./test: "Orphan Rushes…" and "Moravela Trash…" on two real
# disks.
#
# Makes two small ext4 disk images, each with a copy of the sample library and two large unused
# videos (sparse files of several GB, so they head the list whatever else is mounted), starts
# build/moravela under Xvfb with a throwaway home, catalogues the disks (Ctrl+R), opens
# "Orphan Rushes…" from the Catalog menu, selects the two first rows (the largest videos, one
# on each disk) and moves them to the Moravela trash; then opens the trash (Ctrl+Shift+Backspace),
# puts the newest item back and erases the other after the confirmation. At the end every file
# must be where it should be: one video back at its place, one gone for good, the two others
# untouched, the libraries whole and the trash index empty. Screenshots of each step are kept.
# Clicks are placed from the sheets' own geometry; no window manager runs.
#
# Needs root, Xvfb, xdotool, ImageMagick's import and e2fsprogs; build the application first.
# Usage: tests/e2e/orphans_and_trash.sh [folder for the screenshots]  (default /tmp/moravela-e2e-orphans)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
app=$root/build/moravela
sample="$root/../shared/testdata/fcp-library/Test Library.fcpbundle"
shots=${1:-/tmp/moravela-e2e-orphans}
display=:96

for tool in Xvfb xdotool import mkfs.ext4 losetup; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ "$(id -u)" -eq 0 ] || { echo "run as root (loop devices and mounts)" >&2; exit 2; }
[ -x "$app" ] || { echo "build the application first: $app" >&2; exit 2; }
[ -d "$sample" ] || { echo "sample library missing: $sample" >&2; exit 2; }

work=$(mktemp -d /tmp/moravela-e2e-orphans.XXXXXX)
home=$work/home
media=/media/moravela-e2e-orphans-$$
mkdir -p "$shots" "$media" "$home/.local/share" "$home/.config" "$work/runtime"
chmod 700 "$work/runtime"
xvfb_pid=""
app_pid=""
devices=()
mounts=()
step=0

cleanup() {
  set +e
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  for m in "${mounts[@]}"; do
    mountpoint -q "$m" && umount "$m"
  done
  for d in "${devices[@]}"; do
    losetup -d "$d"
  done
  rm -rf "$media" "$work"
}
trap cleanup EXIT

fail() { echo "FAILED: $*" >&2; echo "log:" >&2; cat "$work/app.log" >&2 || true; exit 1; }
x() { DISPLAY=$display "$@"; }
shot() {
  step=$((step + 1))
  sleep 0.7
  x import -window root "$shots/$(printf %02d "$step")-$1.png"
  echo "  screenshot $(printf %02d "$step")-$1.png"
}
key() { x xdotool key --clearmodifiers "$@"; sleep 0.4; }
# The window named $1 other than the main window, focused; its id.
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

make_disk() {
  local label=$1 image=$work/$1.img mount=$media/$1 device
  truncate -s 64M "$image"
  mkfs.ext4 -q -L "$label" "$image"
  device=$(losetup --find --show "$image")
  devices+=("$device")
  mkdir -p "$mount"
  mount "$device" "$mount"
  mounts+=("$mount")
}

echo "== disks"
make_disk "Orphans One"
make_disk "Orphans Two"
one="$media/Orphans One"
two="$media/Orphans Two"
cp -a "$sample" "$one/Wedding.fcpbundle"
cp -a "$sample" "$two/Corporate.fcpbundle"
mkdir -p "$one/Shoot" "$two/Shoot"
truncate -s 9G "$one/Shoot/A001.mov"   # largest: moved, then put back or erased
truncate -s 8G "$two/Shoot/B001.mov"   # second: moved, then erased or put back
truncate -s 7G "$two/Shoot/B002.mov"   # listed, left alone
truncate -s 6G "$one/Shoot/A002.mov"   # listed, left alone

Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
sleep 1

echo "== start, Ctrl+R"
HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config \
  XDG_RUNTIME_DIR=$work/runtime DISPLAY=$display QT_QPA_PLATFORM=xcb LANGUAGE=en \
  "$app" >>"$work/app.log" 2>&1 &
app_pid=$!
window=""
for _ in $(seq 100); do
  window=$(x xdotool search --onlyvisible --name '^Moravela$' 2>/dev/null | head -n1) && \
    [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "the main window did not open"
x xdotool windowfocus --sync "$window"
sleep 1
key ctrl+r
catalog=$home/.local/share/Moravela/catalog.json
for _ in $(seq 300); do
  count=$(grep -c '"relativePath"' "$catalog" 2>/dev/null) || count=0
  [ "$count" -ge 2 ] && break
  sleep 0.1
done
shot scanned

echo "== Catalog ▸ Orphan Rushes…"
# The Catalog menu is the second of the menu bar; its eighth item is "Orphan Rushes…".
click "$window" 75 12
key Down Down Down Down Down Down Down Down Return
sheet=$(other_window '^Orphan Rushes$')
# Every mounted disk is searched (the start-up disk only in the throwaway home).
sleep 20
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
grep -q '"trashedPath"' "$home/.local/share/Moravela/trash.json" && fail "the trash index lists items"
echo "orphans and trash passed; screenshots in $shots"
