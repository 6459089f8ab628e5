#!/usr/bin/env bash
# The rushes sheet by hand, under Xvfb, run by ./test as a ctest test (label e2e) where it can.
#
# Makes a btrfs disk "Sheet One" holding the library "Sheet Alpha" (a copy of the sample library
# with one more rush stored inside) and an ext4 disk "Sheet Two" holding "Sheet Beta" (the same
# copy, with one more rush linked from a card folder on "Sheet One"). Starts build/moravela with
# a throwaway home, plugs both disks in (scanned on mount), opens the advanced window, searches
# "Sheet", selects both libraries and then, with a screenshot after each step:
#   the row menu's "Export Rushes…" → the setup of "Copy only" → "Choose…" and a folder on
#   "Sheet Two" typed into the panel (the destination of both libraries from now on) → Return
#   (start) → the result screen: every rush copied into "Moravela Archive/<library>" on "Sheet
#   Two" with the content of its source → "Take Out of the Library Now" → Return in the
#   confirmation → the take-out lines: each rush stored inside a library is now a link to its
#   archive copy, the original in the Moravela trash of its disk → "Undo": every rush is back
#   inside, byte for byte → Return ("Done");
#   "Sheet Beta" alone: the row menu's "Export Rushes…" → "Bring into the library" → Return →
#   the linked rush is now a file inside the library, equal to the card's file, and the card's
#   file is untouched → "Undo": the link is back as it was → Return ("Done").
# The result texts of the copy, the take-out, the bring-in and both undos, read from the jobs.log
# the application keeps, agree with the disks: files copied, links made, rushes in the Moravela
# trash, rushes put back.
# Everything it made is removed at the end, also after a failure.
#
# Needs root, Xvfb, xdotool, ImageMagick's import, python3, e2fsprogs and btrfs-progs; build
# first.
# Usage: tests/e2e/rushes_sheet.sh [folder for the screenshots]   (default /tmp/moravela-rushes)
set -euo pipefail

e2e_name=rushes
e2e_display=${E2E_DISPLAY:-}
e2e_disk=""
shots=${1:-/tmp/moravela-rushes}
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"

sum() { sha256sum "$1" | cut -d' ' -f1; }

echo "== a btrfs and an ext4 disk, a library on each"
# Each archive disk keeps a 500 MB margin free: both have room for it.
truncate -s 800M "$work/one.img" "$work/two.img"
mkfs.btrfs -q -L "Sheet One" "$work/one.img" >/dev/null
mkfs.ext4 -q -L "Sheet Two" "$work/two.img"
device_one=$(losetup --find --show "$work/one.img")
devices+=("$device_one")
device_two=$(losetup --find --show "$work/two.img")
devices+=("$device_two")
one="$media/Sheet One"
two="$media/Sheet Two"
alpha="$one/Sheet Alpha.fcpbundle"
beta="$two/Sheet Beta.fcpbundle"
mkdir -p "$work/staging"
mount "$device_one" "$work/staging"
cp -a "$sample" "$work/staging/Sheet Alpha.fcpbundle"
head -c 20000000 /dev/urandom >"$work/staging/Sheet Alpha.fcpbundle/Event/Original Media/Interview.mov"
mkdir -p "$work/staging/Cards"
head -c 8000000 /dev/urandom >"$work/staging/Cards/Drone.mov"
umount "$work/staging"
mount "$device_two" "$work/staging"
cp -a "$sample" "$work/staging/Sheet Beta.fcpbundle"
ln -s "/Volumes/Sheet One/Cards/Drone.mov" "$work/staging/Sheet Beta.fcpbundle/Event/Original Media/Drone.mov"
umount "$work/staging"

echo "== start, plug both disks in (scanned on mount)"
start_app
mkdir -p "$one" "$two"
mount "$device_one" "$one"
mounts+=("$one")
mount "$device_two" "$two"
mounts+=("$two")
wait_catalogued_both() {
  for _ in $(seq 1800); do
    [ "$(python3 - "$catalog" "$media/" <<'PY' 2>/dev/null || echo 0
import json, sys
print(sum(1 for l in json.load(open(sys.argv[1]))["libraries"]
          if l.get("lastKnownPath", "").startswith(sys.argv[2])))
PY
)" -eq 2 ] && return 0
    sleep 0.1
  done
  fail "the two libraries were not catalogued"
}
wait_catalogued_both
alpha_sums=$(cd "$alpha/Event/Original Media" && sha256sum -- *)
drone_sum=$(sum "$one/Cards/Drone.mov")
beta_link=$(readlink "$beta/Event/Original Media/Drone.mov")
shot plugged

echo "== the advanced window, search \"Sheet\", both libraries checked"
focus_main
eval "$(x xdotool getwindowgeometry --shell "$window")"
x xdotool mousemove "$((X + 123))" "$((Y + 33))" click 1
sleep 1
# Other disks of this machine may be catalogued too: the search keeps the walk's libraries.
x xdotool mousemove "$((X + 975))" "$((Y + 33))" click 1
x xdotool type --delay 60 "Sheet"
sleep 0.8
shot searched

# Clicks at ($1, $2) in window $3.
click_in() {
  eval "$(x xdotool getwindowgeometry --shell "$3")"
  x xdotool mousemove "$((X + $1))" "$((Y + $2))" click 1
  sleep 0.5
}
# Opens the rushes sheet from the row menu of the (selected) row at y $1 of the table; sets
# $sheet.
open_sheet() {
  focus_main
  eval "$(x xdotool getwindowgeometry --shell "$window")"
  x xdotool mousemove "$((X + 330))" "$((Y + $1))" click 3
  sleep 0.6
  shot row-menu
  # Open, Show in File Manager, Clean…, (Find & Relink, disabled: no missing file) Export Rushes…
  key Down Down Down Down Return
  sheet=$(wait_window Rushes) || { shot no-sheet; fail "the rushes sheet did not open"; }
  # Loaded: the setup screen is the tallest. Without a window manager nobody keeps the grown
  # window on the screen: it goes to the top.
  for _ in $(seq 600); do
    eval "$(x xdotool getwindowgeometry --shell "$sheet")"
    [ "$HEIGHT" -gt 500 ] && break
    sleep 0.1
  done
  [ "$HEIGHT" -gt 500 ] || { shot not-loaded; fail "the setup screen did not show"; }
  x xdotool windowmove "$sheet" 330 0
  x xdotool windowfocus --sync "$sheet"
  sleep 1.5
}
is_link() { [ -L "$1" ]; }
wait_for() {  # waits until the command succeeds
  for _ in $(seq 600); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

echo "== both libraries selected, the row menu's Export Rushes…"
focus_main
click_in 330 165 "$window"
x xdotool keydown shift
click_in 330 191 "$window"
x xdotool keyup shift
open_sheet 191
shot setup-copy

echo "== Choose… a folder on Sheet Two"
mkdir -p "$two/Projects"
x xdotool mousemove "$((330 + 270))" 400
for _ in 1 2 3; do x xdotool click 5; sleep 0.1; done
sleep 0.5
shot destination-section
click_in 62 418 "$sheet"
panel=$(wait_window "Choose where to create the “Moravela Archive” folder." "$sheet") ||
  { shot no-panel; fail "the folder panel did not open"; }
x xdotool windowfocus --sync "$panel"
sleep 0.5
x xdotool type --delay 20 "$two/Projects"
key Return
gone "$panel" || fail "the panel stayed open"
# The choice reaches the settings file a moment after the panel closed.
chosen_for_both() {
  python3 - "$home/.config/Moravela/Moravela.json" "$two/Projects" <<'PY'
import json, sys
try:
    overrides = json.load(open(sys.argv[1])).get("archiveParentOverrides", {})
except (OSError, ValueError):
    sys.exit(1)
sys.exit(0 if sorted(overrides.values()) == [sys.argv[2]] * 2 else 1)
PY
}
wait_for chosen_for_both || fail "the chosen folder is not both libraries' archive parent"
sleep 1
shot destination-chosen

echo "== Return: copy only, then the result"
archives="$two/Projects/Moravela Archive"
x xdotool windowfocus --sync "$sheet"
key Return
copied() {
  eval "$(x xdotool getwindowgeometry --shell "$sheet")"
  [ "$HEIGHT" -lt 400 ] && [ -f "$archives/Sheet Beta/Drone.mov" ]
}
x import -window root "$shots/$(printf %02d $((step + 1)))-working.png"
step=$((step + 1))
wait_for copied || { shot no-result; fail "no result screen after the copy"; }
shot result-copy
for pair in "Sheet Alpha/Interview.mov:$alpha/Event/Original Media/Interview.mov" \
            "Sheet Alpha/test_1080p.mov:$alpha/Event/Original Media/test_1080p.mov" \
            "Sheet Beta/test_1080p.mov:$beta/Event/Original Media/test_1080p.mov" \
            "Sheet Beta/Drone.mov:$one/Cards/Drone.mov"; do
  [ "$(sum "$archives/${pair%%:*}")" = "$(sum "${pair#*:}")" ] || fail "${pair%%:*} differs from its source"
done
[ "$(cd "$alpha/Event/Original Media" && sha256sum -- *)" = "$alpha_sums" ] || fail "the copy changed Sheet Alpha"
copy_text=$(job_result '^Copy only · ')
said=$(count_in "$copy_text" '^(\d+) (?:rushe?s? )?copied and checked')
on_disk=$(find "$archives" -type f -name '*.mov' | wc -l)
[ "$said" -eq "$on_disk" ] || fail "the copy says $said rushes copied (“$copy_text”), the archive holds $on_disk"
# The links of both libraries that lead into the archive, and the Moravela trash's items
# that come from them.
archive_links() {
  local n=0 f
  for f in "$alpha/Event/Original Media"/* "$beta/Event/Original Media"/*; do
    [ -L "$f" ] && case "$(readlink "$f")" in */Moravela\ Archive/*) n=$((n + 1)) ;; esac
  done
  echo "$n"
}
trashed_rushes() {
  python3 - "$support/trash.json" "$alpha/" "$beta/" <<'PY' 2>/dev/null || echo 0
import json, os, sys
print(sum(1 for i in json.load(open(sys.argv[1]))
          if i["originalPath"].startswith((sys.argv[2], sys.argv[3])) and os.path.exists(i["trashedPath"])))
PY
}

echo "== Take Out of the Library Now, Return in the confirmation"
click_in 259 169 "$sheet"
alert=$(wait_window Moravela "$sheet") || { shot no-confirmation; fail "no confirmation"; }
x xdotool windowfocus --sync "$alert"
shot confirm-take-out
key Return
wait_for is_link "$alpha/Event/Original Media/Interview.mov" || { shot not-taken-out; fail "Interview.mov was not taken out"; }
sleep 2
shot taken-out
for name in Interview.mov test_1080p.mov; do
  [ "$(readlink "$alpha/Event/Original Media/$name")" = "/Volumes/Sheet Two/Projects/Moravela Archive/Sheet Alpha/$name" ] ||
    fail "Sheet Alpha's $name does not lead to its archive copy"
done
python3 - "$support/trash.json" "$alpha/Event/Original Media/Interview.mov" "$one/.Moravela Trash/" <<'PY' ||
import json, os, sys
items = [i for i in json.load(open(sys.argv[1])) if i["originalPath"] == sys.argv[2]]
sys.exit(0 if len(items) == 1 and items[0]["trashedPath"].startswith(sys.argv[3])
         and os.path.isfile(items[0]["trashedPath"]) else 1)
PY
  fail "Interview.mov is not in the Moravela trash of Sheet One"
[ "$(readlink "$beta/Event/Original Media/Drone.mov")" = "/Volumes/Sheet Two/Projects/Moravela Archive/Sheet Beta/Drone.mov" ] ||
  fail "Sheet Beta's linked rush does not lead to the archive"
take_out_text=$(job_result '^Take out of the library · ')
taken=$(count_in "$take_out_text" '^(\d+) rushe?s? taken out of the library')
removed=$(count_in "$take_out_text" '(\d+) rushe?s? (?:were|was) removed from the library' or0)
repointed=$(count_in "$take_out_text" '(\d+) rushe?s? that (?:were|was) already outside the library' or0)
[ "$taken" -eq "$(archive_links)" ] ||
  fail "the take-out says $taken rushes taken out (“$take_out_text”), $(archive_links) links lead to the archive"
[ "$removed" -eq "$(trashed_rushes)" ] ||
  fail "the take-out says $removed rushes in the Moravela trash (“$take_out_text”), it holds $(trashed_rushes)"
[ "$((removed + repointed))" -eq "$taken" ] || fail "the take-out's lines do not add up: “$take_out_text”"

echo "== Undo"
click_in 212 260 "$sheet"
inside() { [ -f "$alpha/Event/Original Media/Interview.mov" ] && ! is_link "$alpha/Event/Original Media/Interview.mov"; }
wait_for inside || { shot not-undone; fail "the undo did not bring Interview.mov back"; }
sleep 2
shot take-out-undone
[ "$(cd "$alpha/Event/Original Media" && sha256sum -- *)" = "$alpha_sums" ] || fail "Sheet Alpha's rushes are not back as they were"
[ "$(readlink "$beta/Event/Original Media/Drone.mov")" = "$beta_link" ] || fail "Sheet Beta's link is not back"
undo_text=$(job_result '^Undo · ')
undone=$(count_in "$undo_text" '^Undone: (\d+) rushe?s? (?:are|is) back as before')
[ "$undone" -eq "$taken" ] || fail "the undo says $undone rushes back (“$undo_text”), the take-out changed $taken"
[ "$(archive_links)" -eq 0 ] || fail "after the undo $(archive_links) links still lead to the archive"
[ "$(trashed_rushes)" -eq 0 ] || fail "after the undo the Moravela trash still holds $(trashed_rushes) of the rushes"
x xdotool windowfocus --sync "$sheet"
key Return
gone "$sheet" || fail "Return (Done) left the sheet open"

echo "== Sheet Beta alone: Export Rushes…, Bring into the library, Return"
focus_main
click_in 330 191 "$window"
open_sheet 191
click_in 129 277 "$sheet"
sleep 1.5
shot setup-bring-in
x xdotool windowfocus --sync "$sheet"
key Return
brought() { [ -f "$beta/Event/Original Media/Drone.mov" ] && ! is_link "$beta/Event/Original Media/Drone.mov"; }
wait_for brought || { shot not-brought-in; fail "Drone.mov was not brought in"; }
sleep 2
shot brought-in
[ "$(sum "$beta/Event/Original Media/Drone.mov")" = "$drone_sum" ] || fail "the brought-in rush differs from the card's file"
[ "$(sum "$one/Cards/Drone.mov")" = "$drone_sum" ] || fail "the card's file changed"
bring_text=$(job_result '^Bring into the library · Sheet Beta$')
brought_in=$(count_in "$bring_text" '^Brought into the library: (\d+)')
inside_now=$(find "$beta/Event/Original Media" -maxdepth 1 -type f -name Drone.mov | wc -l)
[ "$brought_in" -eq "$inside_now" ] || fail "the bring-in says $brought_in (“$bring_text”), $inside_now rush is inside now"

echo "== Undo, then Return (Done)"
click_in 62 204 "$sheet"
linked() { is_link "$beta/Event/Original Media/Drone.mov"; }
wait_for linked || { shot not-undone; fail "the undo did not put the link back"; }
sleep 2
shot bring-in-undone
[ "$(readlink "$beta/Event/Original Media/Drone.mov")" = "$beta_link" ] || fail "the link is not back as it was"
undo_text=$(job_result '^Undo · ' 2)
undone=$(count_in "$undo_text" '^Undone: (\d+) rushe?s? (?:are|is) back as before')
[ "$undone" -eq "$brought_in" ] || fail "the undo says $undone rushes back (“$undo_text”), $brought_in was brought in"
[ "$(sum "$one/Cards/Drone.mov")" = "$drone_sum" ] || fail "the card's file changed"
x xdotool windowfocus --sync "$sheet"
key Return
gone "$sheet" || fail "Return (Done) left the sheet open"
shot closed
echo "rushes-sheet walk passed; screenshots in $shots"
