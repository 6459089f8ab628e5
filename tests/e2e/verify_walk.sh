#!/usr/bin/env bash
# "Verify All Libraries" and "Verify an Archive…" by hand, under Xvfb, run by ./test as a ctest test (label e2e) where it can.
#
# Makes two small ext4 disks, each holding a copy of the sample library, starts build/moravela
# with a throwaway home, scans (Ctrl+R), chooses "Verify All Libraries" in the "Catalog" menu
# and waits for the "Done" alert (its six lines are in the screenshot); both libraries then
# carry a verification date in the catalog. It then writes an archive folder on the second disk
# the way the rush export leaves one (copies and their inventory with each file's SHA-256),
# chooses "Verify an Archive…", types the folder into the panel and reads "All 3 files are
# intact."; after one byte of one copy changed, the same steps read "1 of 3 files are damaged
# or missing." with that file listed (both verdicts are in the screenshots). Both verdicts, read
# from the jobs.log the application keeps, agree with the files: as many files as the inventory
# lists, as many damaged as differ from their recorded SHA-256.
# Everything it made is removed at the end, also after a failure.
#
# Needs root, Xvfb, xdotool, ImageMagick's import, python3 and e2fsprogs; build first.
# Usage: tests/e2e/verify_walk.sh [folder for the screenshots]   (default /tmp/moravela-verify)
set -euo pipefail

e2e_name=verify
e2e_display=${E2E_DISPLAY:-}
e2e_disk=""
shots=${1:-/tmp/moravela-verify}
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"

echo "== two disks with a library each"
make_disk "Verify One"
make_disk "Verify Two"
one="$media/Verify One"
two="$media/Verify Two"
cp -a "$sample" "$one/Wedding.fcpbundle"
cp -a "$sample" "$two/Trip.fcpbundle"

# The libraries of both disks in the catalog, and how many of them carry a verification date.
count_libraries() {
  python3 - "$catalog" "$one/" "$two/" "$1" <<'PY' 2>/dev/null || echo 0
import json, sys
libraries = [l for l in json.load(open(sys.argv[1]))["libraries"]
             if l.get("lastKnownPath", "").startswith((sys.argv[2], sys.argv[3]))]
print(sum(1 for l in libraries if sys.argv[4] != "verified" or "verifiedAt" in l))
PY
}
wait_count() {
  for _ in $(seq 1800); do
    [ "$(count_libraries "$1")" -eq "$2" ] && return 0
    sleep 0.1
  done
  fail "$(count_libraries "$1") libraries ($1), not $2"
}
find_window() {  # the id of the visible window whose title is $1, waiting for it
  local id=""
  for _ in $(seq 100); do
    id=$(x xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) && [ -n "$id" ] && break
    sleep 0.1
  done
  echo "$id"
}
# Opens the "Catalog" menu and picks its row $1 (counted from 0, dividers not counted).
catalog_row() {
  x xdotool windowfocus --sync "$window"
  eval "$(x xdotool getwindowgeometry --shell "$window")"
  x xdotool mousemove "$((X + catalog_menu_x))" "$((Y + 10))" click 1
  sleep 0.6
  for _ in $(seq 0 "$1"); do key Down; done
  shot "catalog-row-$1"
  key Return
}
catalog_menu_x=${CATALOG_MENU_X:-60}

# Ctrl+R catalogues every mounted disk, so the run may be long enough to warn: the walk starts
# with that warning silenced (its box is tested offscreen).
echo '{"welcomeShown": true, "heavyTaskSilenced.verifyAll": true}' >"$home/.config/Moravela/Moravela.json"

echo "== start, Ctrl+R"
start_app
key ctrl+r
wait_count all 2
shot scanned

echo "== Verify All Libraries"
catalog_row 1
alert=$(find_window Done)
for _ in $(seq 600); do
  [ -n "$alert" ] && break
  alert=$(find_window Done)
done
[ -n "$alert" ] || { shot no-alert; fail "no Done alert"; }
shot verified
wait_count verified 2
x xdotool windowfocus --sync "$alert"
key Return

echo "== an archive folder as the export leaves it"
archive="$two/Moravela Archive/Trip"
mkdir -p "$archive"
{
  echo "File,Original,Size,SHA-256,Kind"
  for name in A001.mov A002.mov still.jpg; do
    head -c $((200000 + ${#name} * 1000)) /dev/urandom >"$archive/$name"
    echo "$name,/Volumes/Card/$name,$(stat -c %s "$archive/$name"),$(sha256sum "$archive/$name" | cut -d' ' -f1),video"
  done
} >"$archive/Inventory.csv"
sync

verify_archive() {  # $1: the screenshot's name
  catalog_row 8
  local panel
  panel=$(find_window 'Choose an .*')
  [ -n "$panel" ] || panel=$(x xdotool getactivewindow)
  sleep 1
  x xdotool type --delay 20 "$two/Moravela Archive"
  key Return
  local sheet
  sheet=$(find_window 'Verify an Archive')
  [ -n "$sheet" ] || { shot no-sheet; fail "the verification sheet did not open"; }
  sleep 3
  shot "$1"
  x xdotool windowfocus --sync "$sheet"
  key Escape
  [ -n "$(find_window 'Verify an Archive')" ] || fail "Escape closed the sheet"
  key Return
  sleep 1
}

# The inventory's files, and those whose content no longer has the recorded SHA-256.
inventory_files() { tail -n +2 "$archive/Inventory.csv" | wc -l; }
damaged_files() {
  tail -n +2 "$archive/Inventory.csv" | while IFS=, read -r name _ _ sha _; do
    [ "$(sha256sum "$archive/$name" | cut -d' ' -f1)" = "$sha" ] || echo "$name"
  done | wc -l
}

echo "== Verify an Archive…: all intact"
verify_archive archive-intact
verdict=$(job_result '^Verify an Archive · ')
said=$(count_in "$verdict" '^All (\d+) files? (?:are|is) intact')
[ "$said" -eq "$(inventory_files)" ] && [ "$(damaged_files)" -eq 0 ] ||
  fail "the verdict “$verdict” does not match the $(inventory_files) files of the inventory"

echo "== one byte changed: one damaged"
python3 - "$archive/A002.mov" <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(1000); b = f.read(1); f.seek(1000); f.write(bytes([b[0] ^ 1]))
PY
sync
verify_archive archive-damaged
verdict=$(job_result '^Verify an Archive · ' 2)
bad=$(count_in "$verdict" '^(\d+) of \d+ files? (?:are|is) damaged or missing')
total=$(count_in "$verdict" '^\d+ of (\d+) files? (?:are|is) damaged or missing')
[ "$bad" -eq "$(damaged_files)" ] && [ "$total" -eq "$(inventory_files)" ] ||
  fail "the verdict “$verdict” does not match the disk: $(damaged_files) of $(inventory_files) files differ"
case "$verdict" in *"A002.mov: "*) ;; *) fail "the verdict “$verdict” does not name A002.mov" ;; esac
echo "verify walk done; read the verdicts in $shots (verified, archive-intact, archive-damaged)"
