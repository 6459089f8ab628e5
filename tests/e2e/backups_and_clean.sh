#!/usr/bin/env bash
# Deleting old automatic backups and cleaning render files, by a person, with the mouse and
# the keyboard; run by ./test as a ctest test (label e2e) where it can.
#
# Makes one small ext4 disk holding a library "Wedding" (a copy of the sample library with
# render files) and four automatic backups of it, starts build/moravela under Xvfb with a
# throwaway home and then, with a screenshot after each step, in the advanced window:
#   Ctrl+R → "Automatic Backups" in the sidebar, the search narrowed to "202603", the four
#   backups selected (Ctrl+A), the row menu, "Delete Selected Backups…" → the sheet plans three and keeps the newest → "Move 3
#   Backups to the Moravela Trash" → the "Done" alert; the three are in the disk's Moravela
#   trash, listed as "Final Cut backup of “Wedding”", the newest in place →
#   the disk in the sidebar, the row menu of Wedding, "Clean Generated Files…", Return → its
#   render files are in the disk's Trash. The result texts of both, read from the jobs.log the
#   application keeps, agree with the disk: backups in the Moravela trash, bytes in the Trash.
# Everything it made is removed at the end, also after a failure.
#
# Needs root, Xvfb, xdotool, ImageMagick's import, python3 and e2fsprogs; build first.
# Usage: tests/e2e/backups_and_clean.sh [folder for the screenshots]
set -euo pipefail

e2e_name=backups
e2e_display=${MORAVELA_E2E_DISPLAY:-}
e2e_disk="Backups One"
shots=${1:-/tmp/moravela-backups}
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"
# The window named Moravela that is not the main window: a sheet or an alert.
other_window() {  # $1: its name (Moravela by default)
  local found=""
  for _ in $(seq 80); do
    found=$(x xdotool search --onlyvisible --name "^${1:-Moravela}\$" 2>/dev/null | grep -vx "$window" | head -n1) && \
      [ -n "$found" ] && break
    sleep 0.1
  done
  echo "$found"
}

echo "== a disk with Wedding and four automatic backups"
truncate -s 96M "$work/one.img"
mkfs.ext4 -q -L "Backups One" "$work/one.img"
device=$(losetup --find --show "$work/one.img")
one="$media/Backups One"
mkdir -p "$one"
mount "$device" "$one"
cp -a "$sample" "$one/Wedding.fcpbundle"
chmod -R u+w "$one/Wedding.fcpbundle"
render="$one/Wedding.fcpbundle/Event/Render Files/FFRender A"
mkdir -p "$render"
for i in 1 2 3; do head -c 300000 /dev/urandom >"$render/frame-$i.bin"; done
backups="$one/Final Cut Backups/Wedding"
mkdir -p "$backups"
for day in 01 02 03 04; do
  cp -a "$sample" "$backups/202603${day}_1000_GMT+1.fcpbundle"
done

echo "== start, Ctrl+R"
start_app
key ctrl+r
wait_catalogued 5
shot scanned

echo "== the four backups selected, Delete Selected Backups…"
# Only this walk's backups are named "202603…": other walks' libraries may be catalogued too.
named=$(python3 - "$catalog" <<'PY'
import json, sys
print(sum("202603" in l.get("relativePath", "") for l in json.load(open(sys.argv[1]))["libraries"]))
PY
)
[ "$named" -eq 4 ] || fail "the catalog holds $named libraries named 202603…, not this walk's four"
eval "$(x xdotool getwindowgeometry --shell "$window")"
# The advanced window, "Automatic Backups" in the sidebar, the search field narrowed to the
# four, all of them selected, the row menu of the first, whose last entry deletes the
# selected backups.
x xdotool mousemove "$((X + 123))" "$((Y + 33))" click 1
sleep 1
x xdotool mousemove "$((X + 65))" "$((Y + 208))" click 1
sleep 1
# The search field ends the toolbar, at the window's right edge.
x xdotool mousemove "$((X + WIDTH - 110))" "$((Y + 33))" click 1
x xdotool type --delay 40 "202603"
sleep 1
x xdotool mousemove "$((X + 330))" "$((Y + 165))" click 1
sleep 0.2
key ctrl+a
x xdotool click 3
sleep 0.6
shot row-menu
key Up Return
sheet=$(other_window)
[ -n "$sheet" ] || { shot no-sheet; fail "the backup sheet did not open"; }
x xdotool windowfocus --sync "$sheet"
sleep 2
shot backup-sheet

echo "== Move 3 Backups to the Moravela Trash"
eval "$(x xdotool getwindowgeometry --shell "$sheet")"
x xdotool mousemove "$((X + WIDTH - 120))" "$((Y + HEIGHT - 34))" click 1
for _ in $(seq 100); do
  [ "$(ls "$one/.Moravela Trash" 2>/dev/null | grep -c fcpbundle)" -eq 3 ] && break
  sleep 0.1
done
alert=$(other_window Done)
[ -n "$alert" ] || { shot no-alert; fail "no Done alert"; }
shot done-alert
[ "$(ls "$one/.Moravela Trash" | grep -c fcpbundle)" -eq 3 ] || fail "the disk's Moravela trash does not hold three backups"
[ -e "$backups/20260304_1000_GMT+1.fcpbundle" ] || fail "the newest backup is gone"
for day in 01 02 03; do
  [ -e "$backups/202603${day}_1000_GMT+1.fcpbundle" ] && fail "backup $day is still in place"
done
[ "$(grep -c 'Final Cut backup of “Wedding”' "$support/trash.json")" -eq 3 ] || fail "trash.json does not list the three"
backups_text=$(job_result '^Deleting backups$')
said=$(count_in "$backups_text" '^(\d+) backups? (?:were )?moved to the Moravela trash')
in_trash=$(ls "$one/.Moravela Trash" | grep -c fcpbundle)
[ "$said" -eq "$in_trash" ] || fail "the job says $said backups moved (“$backups_text”), the Moravela trash holds $in_trash"
wait_catalogued 2
x xdotool windowfocus --sync "$alert"
key Return

echo "== the disk in the sidebar, the row menu of Wedding, Clean Generated Files…, Return"
x xdotool windowfocus --sync "$window"
eval "$(x xdotool getwindowgeometry --shell "$window")"
# The search field ends the toolbar, at the window's right edge.
x xdotool mousemove "$((X + WIDTH - 110))" "$((Y + 33))" click 1
key ctrl+a BackSpace
x xdotool mousemove "$((X + 65))" "$((Y + $(disk_row_y "Backups One")))" click 1
sleep 1
x xdotool mousemove "$((X + 330))" "$((Y + 165))" click 3
sleep 0.6
shot clean-row-menu
# Open in Final Cut Pro, Show in File Manager, Clean Generated Files….
key Down Down Down Return
sheet=$(other_window)
[ -n "$sheet" ] || { shot no-clean-sheet; fail "the clean sheet did not open"; }
x xdotool windowfocus --sync "$sheet"
shot clean-sheet
key Return
for _ in $(seq 100); do
  [ -e "$render/frame-1.bin" ] || break
  sleep 0.1
done
sleep 1
shot cleaned
[ -e "$render/frame-1.bin" ] && fail "the render files are still in the library"
[ -d "$render" ] || fail "the render folder was not made again"
ls "$one/.Trash-0/files/FFRender A/frame-1.bin" >/dev/null || fail "the render files are not in the disk's Trash"
clean_text=$(job_result '^Clean · Wedding$')
freed=$(count_in "$clean_text" '^(.+?) moved to the Trash')
[ "$freed" = "$(size_text "$one/.Trash-0/files")" ] ||
  fail "the clean says $freed moved (“$clean_text”), the disk's Trash holds $(size_text "$one/.Trash-0/files")"
cleaned=$(count_in "$clean_text" '(\d+) librar(?:y|ies) cleaned')
[ "$cleaned" -eq 1 ] || fail "the clean says $cleaned libraries cleaned (“$clean_text”), it cleaned Wedding alone"
key Return
echo "backups and clean walk passed; screenshots in $shots"
