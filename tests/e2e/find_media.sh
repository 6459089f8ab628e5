#!/usr/bin/env bash
# Finding one missing file by name, then preparing its deletion in Final Cut Pro, by hand, under
# Xvfb, run by ./test as a ctest test (label e2e) where it can.
#
# Makes two ext4 disks: "Find One" holds a copy of the sample library as "Wedding" with two links
# that lead nowhere, "A001.MOV" and "B002.mp4" (their card folder on "Find Two" is gone), and
# "Find Two" holds A001.MOV in another folder. Starts build/moravela with a throwaway home, plugs
# both disks in (scanned and indexed on mount), opens the advanced window, searches for the
# library and selects it; then, with a screenshot after each step:
#   the inspector's missing-media row of A001.MOV → Return: "Looking for “A001.MOV”" searches
#   every indexed disk and lists the file found on "Find Two" → "Copy into the Archive and
#   Relink": the file is copied into "Moravela Archive/Wedding" on "Find One", the link leads to
#   that copy and the copy's SHA-256 equals the original's → "Undo Last Relink": the link is back
#   byte for byte, the copy stays in the archive folder → Escape;
#   the inspector's "Delete in Final Cut" → the list of both missing files → Return ("Copy the
#   Names and Open in Final Cut"): the clipboard holds "A001" and "B002" on two lines, and since
#   Final Cut Pro is never installed on this platform the alert says so (Return); a window
#   standing in for Final Cut Pro takes the focus while the walk removes the two links there, as
#   the editor would by deleting the clips, and when Moravela is back in front it rescans the
#   library once: the catalog then lists no missing file for it.
# Everything it made is removed at the end, also after a failure.
#
# Needs root, Xvfb, xdotool, xclip, ImageMagick's import and display, python3 and e2fsprogs;
# build first.
# Usage: tests/e2e/find_media.sh [folder for the screenshots]   (default /tmp/moravela-find)
set -euo pipefail

e2e_name=find
e2e_display=${E2E_DISPLAY:-}
e2e_disk=""
shots=${1:-/tmp/moravela-find}
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"

stand_in_pid=""
cleanup_find() {
  set +e
  [ -n "$stand_in_pid" ] && kill "$stand_in_pid" 2>/dev/null && wait "$stand_in_pid" 2>/dev/null
  cleanup
}
trap cleanup_find EXIT

# The library's record in the catalog: $1 is a Python expression over it (l).
record() {
  python3 - "$catalog" "$one/Wedding.fcpbundle" "$1" <<'PY'
import json, sys
for l in json.load(open(sys.argv[1]))["libraries"]:
    if l.get("lastKnownPath") == sys.argv[2]:
        print(eval(sys.argv[3]))
        break
else:
    print("none")
PY
}

echo "== two disks: a library with two links that lead nowhere, and the moved file"
# The archive keeps a 500 MB margin free: the first disk has room for it.
truncate -s 800M "$work/one.img"
truncate -s 64M "$work/two.img"
mkfs.ext4 -q -L "Find One" "$work/one.img"
mkfs.ext4 -q -L "Find Two" "$work/two.img"
one="$media/Find One"
two="$media/Find Two"
mkdir -p "$work/staging"
staged=$(losetup --find --show "$work/one.img")
devices+=("$staged")
mount "$staged" "$work/staging"
cp -a "$sample" "$work/staging/Wedding.fcpbundle"
original_media="$work/staging/Wedding.fcpbundle/Event/Original Media"
ln -s "/Volumes/Find Two/Card 1/A001.MOV" "$original_media/A001.MOV"
ln -s "/Volumes/Find Two/Card 1/B002.mp4" "$original_media/B002.mp4"
umount "$work/staging"
staged2=$(losetup --find --show "$work/two.img")
devices+=("$staged2")
mount "$staged2" "$work/staging"
mkdir -p "$work/staging/Moved"
head -c 3000000 /dev/urandom >"$work/staging/Moved/A001.MOV"
original_sum=$(sha256sum "$work/staging/Moved/A001.MOV" | cut -d' ' -f1)
umount "$work/staging"
link="$one/Wedding.fcpbundle/Event/Original Media/A001.MOV"

echo "== start, plug both disks in (scanned and indexed on mount)"
start_app
mkdir -p "$one" "$two"
mount "$staged2" "$two"
mounts+=("$two")
mount "$staged" "$one"
mounts+=("$one")
wait_catalogued 1
[ "$(record 'l["media"]["missingCount"]')" = 2 ] || fail "the library does not count 2 missing files"
link_before=$(readlink "$link")
# The file index of "Find Two" answers the search (no locate database covers a fresh disk). It
# may wait behind the indexes of other disks of this machine.
indexed() {
  python3 - "$support/Volume Index" "$two" <<'PY'
import glob, json, sys
for name in glob.glob(sys.argv[1] + "/*.json"):
    try:
        index = json.load(open(name))
    except (OSError, ValueError):
        continue
    if index.get("volumePath") == sys.argv[2] and "A001.MOV" in json.dumps(index):
        sys.exit(0)
sys.exit(1)
PY
}
for _ in $(seq 3000); do
  indexed && break
  sleep 0.2
done
indexed || fail "Find Two was not indexed"
# Saved, then loaded by the store.
sleep 2
shot plugged

echo "== the advanced window, search \"Wedding\", select it"
focus_main
eval "$(x xdotool getwindowgeometry --shell "$window")"
x xdotool mousemove "$((X + 123))" "$((Y + 33))" click 1
sleep 1
# Other disks of this machine may be catalogued too: the search keeps the walk's library.
# The search field ends the toolbar, at the window's right edge.
x xdotool mousemove "$((X + WIDTH - 110))" "$((Y + 33))" click 1
x xdotool type --delay 60 "Wedding"
sleep 0.6
x xdotool mousemove "$((X + 330))" "$((Y + 165))" click 1
sleep 1
shot wedding-selected

echo "== the inspector's row of A001.MOV, Return: the find sheet"
# The inspector scrolled to its end; a click in its list of missing files, then the row of
# A001.MOV by the keyboard (the rows come in the order the library's folder lists them).
x xdotool mousemove "$((X + 1100))" "$((Y + 300))"
for _ in $(seq 20); do x xdotool click 5; done
sleep 0.5
row=$(record '[i["fileName"] for i in l["media"]["issues"]].index("A001.MOV")')
x xdotool mousemove "$((X + 1010))" "$((Y + 408))" click 1
key Home
for _ in $(seq "$row"); do key Down; done
shot a001-row
key Return
sheet=$(wait_window Moravela) || { shot no-find-sheet; fail "the find sheet did not open"; }
x xdotool windowfocus --sync "$sheet"
sleep 3
shot find-sheet

echo "== Copy into the Archive and Relink (Tab past the folder list and Show in File Manager)"
key Tab Tab Tab
shot relink-focused
key space
copy="$one/Moravela Archive/Wedding/A001.MOV"
for _ in $(seq 300); do
  [ "$(readlink "$link")" != "$link_before" ] && break
  sleep 0.1
done
sleep 1
shot relinked
[ -f "$copy" ] || fail "no copy in the archive folder"
[ "$(readlink "$link")" = "/Volumes/Find One/Moravela Archive/Wedding/A001.MOV" ] ||
  fail "the link leads to $(readlink "$link"), not to the archive's copy"
[ "$(sha256sum "$copy" | cut -d' ' -f1)" = "$original_sum" ] || fail "the copy differs from the original"
[ "$(sha256sum "$two/Moved/A001.MOV" | cut -d' ' -f1)" = "$original_sum" ] || fail "the original changed"

echo "== Undo Last Relink (Tab), then Escape"
key Tab
shot undo-focused
key space
for _ in $(seq 300); do
  [ "$(readlink "$link")" = "$link_before" ] && break
  sleep 0.1
done
sleep 1
shot undone
[ "$(readlink "$link")" = "$link_before" ] || fail "the undo left the link at $(readlink "$link")"
[ -f "$copy" ] || fail "the undo took the archive's copy away"
key Escape
gone "$sheet" || fail "Escape left the find sheet open"
focus_main
shot find-closed

echo "== Delete in Final Cut (Shift+Tab from the list of missing files), Return"
# The inspector's last rescan put A001.MOV back among the missing files.
for _ in $(seq 300); do
  [ "$(record 'l["media"]["missingCount"]')" = 2 ] && break
  sleep 0.1
done
x xdotool mousemove "$((X + 1100))" "$((Y + 300))"
for _ in $(seq 20); do x xdotool click 5; done
sleep 0.5
x xdotool mousemove "$((X + 1010))" "$((Y + 408))" click 1
key shift+Tab
shot delete-focused
key space
sheet=$(wait_window Moravela) || { shot no-delete-sheet; fail "the Delete in Final Cut sheet did not open"; }
x xdotool windowfocus --sync "$sheet"
shot delete-sheet
scanned_before=$(record 'l["lastScanned"]')
key Return
# Final Cut Pro is never installed on this platform: the store says so in its alert, answered
# with Return.
alert=$(wait_window Moravela "$sheet") || { shot no-alert; fail "no alert from Open in Final Cut Pro"; }
x xdotool windowfocus --sync "$alert"
shot not-installed
key Return
gone "$sheet" || { shot still-open; fail "the sheet stayed open"; }
# The names without their extensions, one a line, in the order the sheet lists them.
expected=$(record '"\n".join(i["fileName"].rsplit(".", 1)[0] for i in l["media"]["issues"])')
names=$(x xclip -o -selection clipboard)
[ "$names" = "$expected" ] || fail "the clipboard holds “$names”, not “$expected”"

echo "== Final Cut Pro's stand-in in front: the clips go; back in Moravela: one rescan"
convert -size 480x240 xc:'#2b2b2b' -fill white -pointsize 22 -annotate +30+120 \
  'Final Cut Pro (stand-in)' "$work/final-cut.png"
DISPLAY=$display display -title "Final Cut Pro" "$work/final-cut.png" &
stand_in_pid=$!
stand_in=""
for _ in $(seq 100); do
  stand_in=$(x xdotool search --onlyvisible --name '^Final Cut Pro$' 2>/dev/null | head -n1) && [ -n "$stand_in" ] && break
  sleep 0.1
done
[ -n "$stand_in" ] || fail "the stand-in window did not open"
x xdotool windowfocus --sync "$stand_in"
sleep 1
shot final-cut-in-front
# What the editor does in Final Cut Pro: the two clips and their links leave the library.
rm "$one/Wedding.fcpbundle/Event/Original Media/A001.MOV" "$one/Wedding.fcpbundle/Event/Original Media/B002.mp4"
sleep 2
[ "$(record 'l["lastScanned"]')" = "$scanned_before" ] || fail "the library was rescanned before Moravela came back"
focus_main
for _ in $(seq 300); do
  [ "$(record 'l["lastScanned"]')" != "$scanned_before" ] && break
  sleep 0.1
done
[ "$(record 'l["lastScanned"]')" != "$scanned_before" ] || fail "no rescan when Moravela came back"
[ "$(record 'l["media"]["missingCount"]')" = 0 ] || fail "the rescan still counts missing files"
shot rescanned
scanned_after=$(record 'l["lastScanned"]')
x xdotool windowfocus --sync "$stand_in"
sleep 1
focus_main
sleep 3
[ "$(record 'l["lastScanned"]')" = "$scanned_after" ] || fail "a second return rescanned the library again"
echo "find-media walk passed; screenshots in $shots"
