#!/usr/bin/env bash
# Finding and relinking missing media by hand, under Xvfb, run by ./test as a ctest test (label e2e) where it can.
#
# Makes two ext4 disks: "Relink One" holds a library whose four clips are links, three to files
# of the disk's "Footage" folder and one to a disk that is not connected; the three files are
# then moved to "Relink Two" (one of them, "Clip C.mov", is there twice, in two folders and with
# different content). After Ctrl+R the walk opens "Find & Relink Missing Media…" from the
# advanced table's row menu: the three missing files and the offline one are listed, the two
# files found once are ticked by hand (the editor recorded no size for them, so nothing proves
# them), the walk picks a candidate of the third and relinks (Return):
# "3 files relinked", each link now leads to its copy in the library's archive folder; "Undo
# Last Relink": "3 links restored", each link reads as before byte for byte. Then once more,
# sending the relink to the background with "Continue in Background" (Return on the working
# screen): the "Done" alert carries the summary ("Relinking · Trip", "3 files relinked") and the
# links lead to the archive again. Where the window puts its rows is read from a 1400 × 900
# screen; the screenshots show each step.
# Everything it made is removed at the end, also after a failure.
#
# Needs root, Xvfb, xdotool, ImageMagick's import, python3 and e2fsprogs; build first.
# Usage: tests/e2e/relink_walk.sh [folder for the screenshots]   (default /tmp/moravela-relink)
set -euo pipefail

e2e_name=relink
e2e_display=${E2E_DISPLAY:-}
shots=${1:-/tmp/moravela-relink}
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"

echo "== two disks, a library with four linked clips, three of them moved away"
# The archive disk needs room for two rounds of copies (an undo leaves the copies in the
# archive) plus the intake's 500 MB margin.
make_disk "Relink One" 2000M
make_disk "Relink Two" 900M
one="$media/Relink One"
two="$media/Relink Two"
library="$one/Trip.fcpbundle"
cp -a "$sample" "$library"
chmod -R u+w "$library"
clips="$library/Event/Original Media"
mkdir -p "$one/Footage" "$two/Moved" "$two/Other"
# Big enough that the copy and its check take a few seconds: the walk presses a key meanwhile.
for name in "Clip A" "Clip B" "Clip C"; do
  head -c 160000000 /dev/urandom >"$one/Footage/$name.mov"
  ln -s "$one/Footage/$name.mov" "$clips/$name.mov"
done
ln -s "/Volumes/Relink Gone/Footage/Clip D.mov" "$clips/Clip D.mov"
# Where each link leads now, one line per clip.
links_now() {
  (cd "$clips" && for f in *.mov; do
    if [ -L "$f" ]; then printf '%s -> %s\n' "$f" "$(readlink "$f")"; fi
  done)
}
links_before=$(links_now)
mv "$one/Footage/"*.mov "$two/Moved/"
head -c 1000000 /dev/urandom >"$two/Other/Clip C.mov"

archived() {  # the number of links that lead into the library's archive folder
  links_now | grep -c "Moravela Archive/Trip/" || true
}
wait_for() {  # wait_for <seconds> <command…>
  local limit=$1
  shift
  for _ in $(seq "$((limit * 10))"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
window_named() { x xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -vx "$window" | head -n1; }

echo "== start, Ctrl+R"
start_app
key ctrl+r
wait_catalogued 1
# The files are found through the other disk's file index, built in the background.
wait_for 300 grep -rqs "Clip C.mov" "$support/Volume Index" || fail "the file index of Relink Two was not built"
shot scanned

# The row of the library in the advanced table, counted from 0 in catalog order.
echo "== the row menu of Trip, Find & Relink Missing Media…"
eval "$(x xdotool getwindowgeometry --shell "$window")"
# Kept apart: reading a sheet's geometry below sets X and Y to the sheet's.
wx=$X
wy=$Y
x xdotool mousemove "$((X + 123))" "$((Y + 33))" click 1
sleep 1
x xdotool mousemove "$((X + 65))" "$((Y + $(disk_row_y "Relink One")))" click 1
sleep 1
open_sheet() {
  # Under load the menu may open late (or a closing sheet take the click): the keys then reach
  # the window instead, so an attempt that opens no sheet is undone with Escape and made again.
  local attempt
  for attempt in 1 2 3; do
    x xdotool mousemove "$((X + 330))" "$((Y + 165))" click 3
    sleep 1
    shot row-menu
    # Open in Final Cut Pro, Show in Finder, Clean Generated Files…, Find & Relink Missing Media…
    key Down Down Down Down Return
    sheet=""
    if wait_for 10 bash -c "[ -n \"\$(DISPLAY=$display xdotool search --onlyvisible --name '^Find & Relink Missing Media$' 2>/dev/null)\" ]"; then
      break
    fi
    shot no-sheet
    [ "$attempt" -lt 3 ] || fail "the sheet did not open"
    key Escape
    sleep 2
    focus_main
  done
  sheet=$(window_named '^Find & Relink Missing Media$')
  x xdotool windowfocus --sync "$sheet"
  eval "$(x xdotool getwindowgeometry --shell "$sheet")"
  sx=$X
  sy=$Y
  sw=$WIDTH
  sh=$HEIGHT
  X=$wx
  Y=$wy
}
# The editor recorded no size for these clips: a file found by its name alone is "Probable",
# never ticked for the person. Tick Clip A and Clip B by hand, as the person who checked them.
tick_found() {
  x xdotool mousemove "$((sx + 40))" "$((sy + 178))" click 1
  sleep 0.5
  x xdotool mousemove "$((sx + 40))" "$((sy + 317))" click 1
  sleep 0.5
}
open_sheet
sleep 3
shot review
tick_found
shot ticked
# The list scrolled to its end shows the two candidates of "Clip C.mov"; pick the first.
scroll_list() {
  x xdotool mousemove "$((sx + 400))" "$((sy + 300))"
  for _ in 1 2 3 4 5 6 7 8; do x xdotool click 5; sleep 0.1; done
}
scroll_list
shot scrolled
x xdotool mousemove "$((sx + 146))" "$((sy + 344))" click 1
sleep 1
shot picked

echo "== relink (Return): 3 files relinked"
x xdotool windowfocus --sync "$sheet"
key Return
wait_for 120 bash -c "[ \"\$(cd '$clips' && for f in *.mov; do readlink \"\$f\"; done | grep -c 'Moravela Archive/Trip/')\" -eq 3 ]" ||
  { shot not-relinked; fail "the three links do not lead into the archive: $(links_now)"; }
sleep 2
shot relinked
for name in "Clip A" "Clip B"; do
  cmp -s "$(readlink "$clips/$name.mov" | sed "s|^/Volumes/Relink One|$one|")" "$two/Moved/$name.mov" ||
    fail "$name.mov does not lead to a copy of the moved file"
done
links_relinked=$(links_now)

echo "== Undo Last Relink: 3 links restored"
x xdotool mousemove "$((sx + 78))" "$((sy + sh - 36))" click 1
wait_for 120 bash -c "[ \"\$(cd '$clips' && for f in *.mov; do readlink \"\$f\"; done | grep -c 'Moravela Archive/Trip/')\" -eq 0 ]" ||
  { shot not-undone; fail "the links were not restored: $(links_now)"; }
sleep 2
shot undone
[ "$(links_now)" = "$links_before" ] || fail "the links differ from before: $(links_now)"
key Return
sleep 2

echo "== once more, Continue in Background: the Done alert"
focus_main
open_sheet
sleep 3
shot review-again
tick_found
scroll_list
x xdotool mousemove "$((sx + 146))" "$((sy + 344))" click 1
sleep 1
x xdotool windowfocus --sync "$sheet"
key Return
key Return
shot background
alert=""
wait_for 180 bash -c "[ -n \"\$(DISPLAY=$display xdotool search --onlyvisible --name '^Done\$' 2>/dev/null)\" ]" ||
  { shot no-alert; fail "no Done alert: $(links_now)"; }
sleep 1
shot done-alert
[ "$(archived)" -eq 3 ] || fail "the links do not lead into the archive again: $(links_now)"
key Return
echo "relink walk passed; screenshots in $shots"
