#!/usr/bin/env bash
# Photos on Linux by hand, under Xvfb, run by ./test as a ctest test (label e2e) where it can: choosing a Photos library copied from a
# Mac, the inspector's count of a library's rushes also in Photos, and the "Also in Photos" sheet.
#
# Makes a small ext4 disk holding a copy of the sample library whose "Original Media" also
# holds copies of three originals of the test Photos library (two byte for byte, one whose size
# differs from the one Photos records), starts build/moravela with a throwaway home, opens the
# settings (Ctrl+,), presses "Choose…" beside "Photos library", types the test library's path
# into the folder panel, checks that the setting names it and closes the settings with Escape;
# then scans (Ctrl+R). In the advanced window it picks the disk and its library, scrolls the
# inspector to "Where the rushes are" and reads "In the library 4" and "Also in Photos 3";
# clicking "Also in Photos" opens the sheet, which lists the two verified items ("Identical to
# the kept copy") and refuses the third, with nothing ticked. "Select All" ticks the two;
# "Delete from Photos (2)…" asks "Delete 2 items from Photos?": "Cancel" leaves the ticks and
# the package as they were; asked again, "Delete from Photos" shows the Linux message ("Photos
# can't be changed on this computer…"); "Done" closes the sheet. The Photos package is checked
# unchanged after the cancel and at the end (sizes and dates of every file).
# The screen is read with tesseract (screenshots at twice their size; letter case, spaces and
# punctuation ignored), and buttons and rows are found by their words.
# Everything it made is removed at the end, also after a failure.
#
# Needs root, Xvfb, xdotool, ImageMagick, tesseract (tesseract-ocr), python3 and e2fsprogs;
# build first.
# Usage: tests/e2e/photos_walk.sh [folder for the screenshots]   (default /tmp/moravela-photos)
set -euo pipefail

e2e_name=photos
e2e_display=${E2E_DISPLAY:-}
e2e_disk="Photos One"
shots=${1:-/tmp/moravela-photos}
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"


# ---- Reading the screen ----
# tesseract on one thread: its own threads only slow it down on a busy machine.
export OMP_THREAD_LIMIT=1
# The part of the screen read (x y width height); the whole screen when empty.
reading=()
# The screen as text, one line per line of tesseract's reading of a screenshot taken at twice
# its size: lower case, only letters, digits and brackets ("Delete from Photos (2)…" reads
# "deletefromphotos(2)"). Greyed-out texts (disabled buttons) may not be read at all.
read_screen() {
  x import -window root "$work/read.png"
  local crop=()
  [ ${#reading[@]} -eq 4 ] && crop=(-crop "${reading[2]}x${reading[3]}+${reading[0]}+${reading[1]}" +repage)
  convert "$work/read.png" "${crop[@]}" -resize 200% "$work/read2.png"
  tesseract "$work/read2.png" - 2>/dev/null | tr '[:upper:]' '[:lower:]' | sed 's/[^a-z0-9()]//g' | grep -v '^$' || true
}
# Waits up to $2 seconds (default 30) until the screen holds the text $1 (as read_screen gives
# it) on $3 lines or more (default one).
expect_text() {
  local wanted=$1 until=$((SECONDS + ${2:-30})) times=${3:-1}
  while :; do
    read_screen >"$work/screen.txt"
    [ "$(grep -c -- "$wanted" "$work/screen.txt")" -ge "$times" ] && return 0
    [ "$SECONDS" -lt "$until" ] || break
    sleep 0.5
  done
  shot "unread-$wanted"
  fail "the screen does not show '$wanted' ($times×); it reads: $(tr '\n' ' ' <"$work/screen.txt")"
}
no_text() {  # the screen does not hold the text $1
  read_screen >"$work/screen.txt"
  if grep -q -- "$1" "$work/screen.txt"; then
    shot "unexpected-$1"
    fail "the screen shows '$1'"
  fi
}
# Clicks the middle of the words $1 where the screen shows them (within $2..$5, x y width
# height, when given); the words are compared as read_screen compares them.
click_text() {
  local phrase=$1 ox=0 oy=0 at
  x import -window root "$work/read.png"
  local crop=()
  if [ $# -eq 5 ]; then
    crop=(-crop "$4x$5+$2+$3" +repage)
    ox=$2
    oy=$3
  fi
  convert "$work/read.png" "${crop[@]}" -resize 200% "$work/read2.png"
  tesseract "$work/read2.png" - tsv 2>/dev/null >"$work/read.tsv" || true
  at=$(python3 - "$work/read.tsv" "$ox" "$oy" "$phrase" <<'PY'
import csv, re, sys
tsv, ox, oy, phrase = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
norm = lambda t: re.sub(r"[^a-z0-9()]", "", t.lower())
want = [w for w in map(norm, phrase.split()) if w]
lines = {}
for row in csv.DictReader(open(tsv), delimiter="\t", quoting=csv.QUOTE_NONE):
    word = norm(row.get("text") or "")
    if row["level"] == "5" and word:
        key = (row["block_num"], row["par_num"], row["line_num"])
        lines.setdefault(key, []).append(
            (word, int(row["left"]), int(row["top"]), int(row["width"]), int(row["height"])))
for words in lines.values():
    for i in range(len(words) - len(want) + 1):
        part = words[i:i + len(want)]
        if [w[0] for w in part] == want:
            left, top = min(w[1] for w in part), min(w[2] for w in part)
            right = max(w[1] + w[3] for w in part)
            bottom = max(w[2] + w[4] for w in part)
            print(ox + (left + right) // 4, oy + (top + bottom) // 4)
            sys.exit(0)
sys.exit(1)
PY
) || { shot "no-$phrase"; fail "no '$phrase' on the screen"; }
  # shellcheck disable=SC2086
  x xdotool mousemove $at click 1
  sleep 0.6
}

photos_library=$(realpath "$testdata/photos/Test-26.1.photoslibrary")
[ -d "$photos_library" ] || fail "test Photos library missing: $photos_library"
stamp() { find "$photos_library" -printf '%P %s %T@\n' | sort; }
before=$(stamp)

echo "== a disk with a library holding copies of three Photos originals"
truncate -s 64M "$work/one.img"
mkfs.ext4 -q -L "Photos One" "$work/one.img"
device=$(losetup --find --show "$work/one.img")
one="$media/Photos One"
mkdir -p "$one"
mount "$device" "$one"
cp -a "$sample" "$one/Holiday.fcpbundle"
event="$one/Holiday.fcpbundle/Event"
chmod -R u+w "$one/Holiday.fcpbundle"
for original in 1/1EB2B765-0765-43BA-A90C-0D0580E6172C.jpeg 3/3DD2C897-F19E-4CA6-8C22-B027D5A71907.jpeg \
  4/4D521201-92AC-43E5-8F7C-59BC41C37A96.jpeg; do
  cp "$photos_library/originals/$original" "$event/Original Media/"
done

echo "== start, Ctrl+, and choose the Photos library"
start_app
key ctrl+comma
settings=""
for _ in $(seq 50); do
  settings=$(x xdotool search --onlyvisible --name '^Settings$' 2>/dev/null | head -n1) && \
    [ -n "$settings" ] && break
  sleep 0.1
done
[ -n "$settings" ] || { shot no-settings; fail "the settings window did not open"; }
x xdotool windowfocus --sync "$settings"
shot settings
eval "$(x xdotool getwindowgeometry --shell "$settings")"
# "Choose…", at the trailing end of the "Photos library" box (where a 1400 × 900 screen puts it).
x xdotool mousemove "$((X + ${CHOOSE_X:-411}))" "$((Y + ${CHOOSE_Y:-447}))" click 1
sleep 1.5
shot panel
x xdotool type --delay 20 "$photos_library"
key Return
sleep 1
shot chosen
chosen=$(python3 - "$home/.config/Moravela/Moravela.json" <<'PY'
import json, sys
print(json.load(open(sys.argv[1])).get("photosLibraryPath", ""))
PY
)
[ "$chosen" = "$photos_library" ] || fail "the setting names '$chosen'"
# The panel gave the focus back to nobody: the settings window takes Escape once focused.
x xdotool windowfocus --sync "$settings"
key Escape
[ -z "$(x xdotool search --onlyvisible --name '^Settings$' 2>/dev/null)" ] || \
  fail "Escape left the settings open"

echo "== Ctrl+R"
x xdotool windowfocus --sync "$window"
key ctrl+r
wait_catalogued 1
shot scanned


echo "== the advanced window, the disk, its library: where the rushes are"
x xdotool windowfocus --sync "$window"
eval "$(x xdotool getwindowgeometry --shell "$window")"
x xdotool mousemove "$((X + 123))" "$((Y + 33))" click 1
sleep 1
# The disk by its name in the sidebar (other work's disks may come and go meanwhile), then the
# one library listed there.
click_text "Photos One" "$X" "$((Y + 230))" 230 500
sleep 1
x xdotool mousemove "$((X + 330))" "$((Y + 165))" click 1
sleep 1
# The inspector is taller than the window: its rush places are further down.
x xdotool mousemove "$((X + 1100))" "$((Y + 500))"
for _ in $(seq 15); do x xdotool click 5; done
inspector=("$((X + 940))" "$((Y + 50))" 320 680)
reading=("${inspector[@]}")
expect_text "wheretherushesare" 30
expect_text "inthelibrary4" 60
expect_text "alsoinphotos3" 60
shot rush-places

echo "== Also in Photos: the sheet"
click_text "Also in Photos" "${inspector[@]}"
sheet=$(wait_window "Also in Photos") || { shot no-sheet; fail "the sheet did not open"; }
x xdotool windowfocus --sync "$sheet"
eval "$(x xdotool getwindowgeometry --shell "$sheet")"
area=("$X" "$Y" "$WIDTH" "$HEIGHT")
reading=("${area[@]}")
expect_text "identicaltothekeptcopy" 60 2
expect_text "nottheverysamefile"
expect_text "holiday"
no_text "deletefromphotos("  # nothing ticked: the button reads "(0)", greyed out
shot sheet
expect_text "identicaltothekeptcopy" 5 2
[ "$(grep -c identicaltothekeptcopy "$work/screen.txt")" -eq 2 ] || fail "not two verified rows"

echo "== Select All, Delete from Photos (2)…, Cancel"
click_text "Select All" "${area[@]}"
expect_text "deletefromphotos(2)"
shot ticked
# The confirmation: a box of its own above the sheet.
confirmation() {
  local id=""
  for _ in $(seq 50); do
    id=$(x xdotool search --onlyvisible --class moravela 2>/dev/null | grep -vx -e "$window" -e "$sheet" | head -n1) && \
      [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { shot no-confirmation; fail "no confirmation box"; }
  eval "$(x xdotool getwindowgeometry --shell --prefix BOX_ "$id")"
  box=("$BOX_X" "$BOX_Y" "$BOX_WIDTH" "$BOX_HEIGHT")
  expect_text "delete2itemsfromphotos"
  expect_text "recoverablefor30days"
}
click_text "Delete from Photos (2)" "${area[@]}"
confirmation
shot confirmation
click_text "Cancel" "${box[@]}"
expect_text "deletefromphotos(2)"
no_text "cantbechangedonthiscomputer"
[ "$(stamp)" = "$before" ] || fail "the Photos package changed after the cancel"
shot cancelled

echo "== Delete from Photos (2)…, Delete from Photos: the Linux message"
click_text "Delete from Photos (2)" "${area[@]}"
confirmation
click_text "Delete from Photos" "${box[@]}"
expect_text "photoscantbechangedonthiscomputer"
expect_text "photositself"
expect_text "identicaltothekeptcopy" 30 2
shot linux-message

echo "== Done"
click_text "Done" "${area[@]}"
for _ in $(seq 50); do
  [ -z "$(x xdotool search --onlyvisible --name '^Also in Photos$' 2>/dev/null)" ] && break
  sleep 0.1
done
[ -z "$(x xdotool search --onlyvisible --name '^Also in Photos$' 2>/dev/null)" ] || fail "Done left the sheet open"
shot closed

[ "$(stamp)" = "$before" ] || fail "the Photos package changed"
echo "photos walk passed; screenshots in $shots"
