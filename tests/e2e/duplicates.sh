#!/usr/bin/env bash
# Setting aside an extra copy of a library's rush by hand, under Xvfb, run by ./test as a ctest test (label e2e) where it can.
#
# Makes two small ext4 disks: "Dups A" holds a copy of the sample library, "Wedding", which
# keeps clip.mov inside; "Dups B" holds three copies of clip.mov: one on a card folder (the
# extra copy), one that a second library, "Second", links to, and one in "Moravela Archive/Trip".
# Starts build/moravela with a throwaway home, scans (Ctrl+R), waits for the file index of
# "Dups B", opens the advanced window's row menu of Wedding and "Copies elsewhere
# (duplicates)", checks the extra copy's disk ("All of this disk"), moves it (Return, Return)
# and checks that it is in the disk's Moravela trash, listed in "trash.json" as "Extra copy of
# clip.mov", while the used copy, the archive copy and the library's own file stay. Then it
# opens the trash window (Ctrl+Shift+Backspace). A screenshot is taken at each step.
# Everything it made is removed at the end, also after a failure.
#
# Needs root, Xvfb, xdotool, ImageMagick's import, python3 and e2fsprogs; build first.
# Usage: tests/e2e/duplicates.sh [folder for the screenshots]   (default /tmp/moravela-duplicates)
set -euo pipefail

e2e_name=duplicates
e2e_display=${MORAVELA_E2E_DISPLAY:-}
e2e_disk=""
shots=${1:-/tmp/moravela-duplicates}
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"

echo "== a disk with the library, a disk with three copies of its clip and a second library"
make_disk "Dups A"
make_disk "Dups B"
one="$media/Dups A"
two="$media/Dups B"
cp -a "$sample" "$one/Wedding.fcpbundle"
kept="$one/Wedding.fcpbundle/Event/Original Media/clip.mov"
head -c 3000000 /dev/urandom >"$kept"
mkdir -p "$two/Card" "$two/Used" "$two/Moravela Archive/Trip"
cp "$kept" "$two/Card/clip.mov"
cp "$kept" "$two/Used/clip.mov"
cp "$kept" "$two/Moravela Archive/Trip/clip.mov"
cp -a "$sample" "$two/Second.fcpbundle"
ln -s "$two/Used/clip.mov" "$two/Second.fcpbundle/Event/Original Media/clip.mov"

echo "== start, Ctrl+R"
start_app
key ctrl+r
wait_catalogued 1
# Second, on the other disk, is catalogued by the same scan.
for _ in $(seq 600); do
  grep -q "Second.fcpbundle" "$catalog" 2>/dev/null && break
  sleep 0.1
done
grep -q "Second.fcpbundle" "$catalog" || fail "Second was not catalogued"
# The name search reads the per-disk file index, built in the background at start.
indexed() {
  python3 - "$support/Volume Index" "$two" <<'PY' 2>/dev/null
import glob, json, sys
sys.exit(0 if any(json.load(open(f)).get("volumePath") == sys.argv[2]
                  for f in glob.glob(sys.argv[1] + "/*.json")) else 1)
PY
}
for _ in $(seq 1200); do
  indexed && break
  sleep 0.1
done
indexed || fail "Dups B was not indexed"
shot scanned

echo "== the row menu of Wedding, Copies elsewhere (duplicates)"
eval "$(x xdotool getwindowgeometry --shell "$window")"
# The advanced window, its sidebar row of the library's disk, then the one library listed there.
x xdotool mousemove "$((X + 123))" "$((Y + 33))" click 1
sleep 1
x xdotool mousemove "$((X + 65))" "$((Y + $(disk_row_y "Dups A")))" click 1
sleep 1
x xdotool mousemove "$((X + 330))" "$((Y + 165))" click 3
sleep 0.6
shot row-menu
# The entry sits just above "Delete the Library…", the menu's last.
key Up Up Return
sheet=""
for _ in $(seq 50); do
  sheet=$(x xdotool search --onlyvisible --name '^Copies Elsewhere$' 2>/dev/null | head -n1) && \
    [ -n "$sheet" ] && break
  sleep 0.1
done
[ -n "$sheet" ] || { shot no-sheet; fail "the sheet did not open"; }
x xdotool windowfocus --sync "$sheet"
sleep 4  # the search: the library's rushes, the index, the other libraries, the fingerprints
shot sheet

echo "== All of this disk, Return, Return"
eval "$(x xdotool getwindowgeometry --shell "$sheet")"
# The checkbox "All of this disk" of the one disk column: the first white box down the column
# below the archive section (the orange line of libraries on unplugged disks, which depends on
# what else this machine has mounted, moves it).
box_y() {  # x y0: the middle of the first run of at least 6 white pixels below y0
  x import -window root "$work/probe.png"
  convert "$work/probe.png" -crop "1x260+$1+$2" +repage -depth 8 txt:- | python3 -c '
import re, sys
run = 0
for line in sys.stdin:
    m = re.match(r"0,(\d+): \((\d+),(\d+),(\d+)", line)
    if not m:
        continue
    y, rgb = int(m.group(1)), [int(v) for v in m.groups()[1:]]
    run = run + 1 if min(rgb) >= 250 else 0
    if run == 6:
        print(int(sys.argv[1]) + y - 2)
        break
' "$2"
}
all_y=$(box_y "$((X + 39))" "$((Y + 230))")
[ -n "$all_y" ] || { shot no-box; fail "no checkbox found in the disk column"; }
x xdotool mousemove "$((X + 39))" "$all_y" click 1
sleep 0.6
shot chosen
key Return
sleep 0.6
shot confirmation
key Return
for _ in $(seq 100); do
  [ -e "$two/Card/clip.mov" ] || break
  sleep 0.1
done
sleep 1
shot moved
[ -e "$two/Card/clip.mov" ] && fail "the extra copy is still in place"
for stays in "$two/Used/clip.mov" "$two/Moravela Archive/Trip/clip.mov" "$kept"; do
  [ -e "$stays" ] || fail "moved although it must stay: $stays"
done
[ "$(ls "$two/.Moravela Trash" | grep -c 'clip.mov$')" -eq 1 ] || fail "the disk's trash does not hold the copy"
python3 - "$support/trash.json" "$two/Card/clip.mov" <<'PY' || fail "trash.json does not list the copy"
import json, sys
items = json.load(open(sys.argv[1]))
assert [i["reason"] for i in items if i["originalPath"] == sys.argv[2]] == ["Extra copy of clip.mov"]
PY
cmp -s "$kept" "$(ls -d "$two/.Moravela Trash/"*clip.mov)" || fail "the trashed copy changed"

echo "== Done, then the trash window"
key Escape
x xdotool windowfocus --sync "$window"
key ctrl+shift+BackSpace
sleep 1
shot trash-window
echo "duplicates walk passed; screenshots in $shots"
