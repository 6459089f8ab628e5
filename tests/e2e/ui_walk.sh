#!/usr/bin/env bash
# A walk through the main window by a person, keyboard only, run by ./test as a ctest test (label e2e) where it can.
#
# Makes two small ext4 disks holding copies of the sample library (one of them with a link to a
# file that is gone), puts one prepared item in Moravela's trash on the first disk, starts
# build/moravela under Xvfb with a fresh throwaway home and then, with a screenshot after each
# step:
#   the first-launch welcome → Return ("Get Started") → Ctrl+R (scan all disks) →
#   the check-up: Tab to the list → Return (the advised library's page) → Tab to "Continue" →
#   Return (its sheet, or the placeholder) → Escape → Tab to "Back to the Check-up" → Return →
#   the advanced window (Tab to the mode picker, Right, Space): Tab to the search, "Walk",
#   back to the table → Down (a library, its detail) → Walk Trip: Tab to the rescan button →
#   Space (spinner, then back) → back to the table, Shift+Down ("2 libraries selected") →
#   Ctrl+End Home (the library with the missing file): Tab to its issue row → Return (the find
#   sheet) → Escape → back to the table, Walk Corporate (which has an archive folder): Tab to
#   "Take Out of the Library…" → Space → Return confirms (its rush becomes a link) → the
#   message → Tab to "Undo Last Relinking" → Space → "… links put back." (the rush is back, byte
#   for byte) → Tab to "Move the Archive to Another Disk…" → Space → type the other disk's
#   folder, Return → the jobs bar, then the summary (the archive folder is on Walk One, the
#   link leads there) →
#   Ctrl+, (settings) → Tab Right Right Space ("Dark") → Escape →
#   Ctrl+Shift+E and Return (export the catalog as CSV; the file must list the libraries) →
#   Ctrl+Shift+Backspace (Moravela trash) → Escape → Ctrl+Q → Escape (Cancel: still running) →
#   Ctrl+Q → Return ("Move to Each Disk's Trash": the prepared item goes to the disk's Trash and
#   the application quits).
# "Run the Check-up" waits for the verification of every library, which is not built yet.
# Everything it made is removed at the end, also after a failure.
#
# Needs root, Xvfb, xdotool, ImageMagick's import, python3 and e2fsprogs; build first.
# Usage: tests/e2e/ui_walk.sh [folder for the screenshots]   (default /tmp/moravela-walk)
set -euo pipefail

e2e_name=walk
e2e_display=${MORAVELA_WALK_DISPLAY:-}
e2e_disk=""
e2e_fresh=1
shots=${1:-/tmp/moravela-walk}
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"
# Other work on this machine mounts and unmounts disks all the time: scanning them as they come
# would change the lists under the walk's keys.
echo '{"autoScanOnMount": false}' >"$home/.config/Moravela/Moravela.json"

echo "== disks and a prepared trash item"
make_disk "Walk One" 800M
make_disk "Walk Two"
one="$media/Walk One"
two="$media/Walk Two"
cp -a "$sample" "$one/Walk Wedding.fcpbundle"
cp -a "$sample" "$one/Walk Trip.fcpbundle"
cp -a "$sample" "$two/Walk Corporate.fcpbundle"
# An archive folder for Walk Corporate on its own disk: a verified copy of its rush, and a
# second rush already linked there.
corporate="$two/Walk Corporate.fcpbundle"
archive="$two/Moravela Archive/Walk Corporate"
mkdir -p "$archive"
chmod u+w "$corporate/Event/Original Media"
cp "$corporate/Event/Original Media/test_1080p.mov" "$archive/test_1080p.mov"
head -c 300000 /dev/urandom >"$archive/b-roll.mov"
ln -s "$archive/b-roll.mov" "$corporate/Event/Original Media/b-roll.mov"
python3 - "$support" "$(blkid -s UUID -o value "${devices[1]}")|Walk Corporate.fcpbundle" \
  "$corporate" "$archive" <<'PY'
import hashlib, json, os, sys
support, library_id, library, archive = sys.argv[1:]
def sha(p):
    return hashlib.sha256(open(p, "rb").read()).hexdigest()
media = library + "/Event/Original Media"
entries = [
    {"linkPath": media + "/test_1080p.mov", "sourcePath": media + "/test_1080p.mov",
     "archivePath": archive + "/test_1080p.mov", "hash": sha(archive + "/test_1080p.mov"),
     "size": os.path.getsize(archive + "/test_1080p.mov"), "inside": True},
    {"linkPath": media + "/b-roll.mov", "sourcePath": "/media/editor/Card A/b-roll.mov",
     "archivePath": archive + "/b-roll.mov", "hash": sha(archive + "/b-roll.mov"),
     "size": os.path.getsize(archive + "/b-roll.mov"), "inside": False},
]
manifest = {"libraryID": library_id, "libraryName": "Walk Corporate", "libraryPath": library,
            "date": "2026-05-01T08:00:00Z", "entries": entries}
json.dump(manifest, open(archive + "/.moravela-manifest.json", "w"), indent=2, sort_keys=True)
json.dump({library_id: archive}, open(support + "/archives.json", "w"), indent=2)
PY
# 150 MB of render files make Walk Trip the walk's library to clean first.
head -c 150000000 /dev/urandom >"$one/Walk Trip.fcpbundle/Event/Render Files/walk-render.frm"
# A link to a file that is gone makes Walk Wedding a library with a missing file.
ln -s "/home/nobody/Card B/gone.mov" "$one/Walk Wedding.fcpbundle/Event/Original Media/gone.mov"
mkdir -p "$one/.Moravela Trash/A1B2C3D4" "$home/Documents"
echo "old render" >"$one/.Moravela Trash/A1B2C3D4/old-render.mov"
item="$one/.Moravela Trash/A1B2C3D4/old-render.mov"
cat >"$home/.local/share/Moravela/trash.json" <<JSON
[
  {
    "date" : "2026-01-02T03:04:05Z",
    "id" : "0D1E2F30-4A5B-4C6D-8E9F-A0B1C2D3E4F5",
    "originalPath" : "$one/Render Files/old-render.mov",
    "reason" : "Deleted backup",
    "size" : 11,
    "trashedPath" : "$item"
  }
]
JSON

echo "== start: the first-launch welcome, Return"
start_app
focus_other '^Welcome to Moravela$'
shot welcome
key Return
sleep 0.5
grep -q '"welcomeShown": *true' "$home/.config/Moravela/Moravela.json" || fail "Get Started did not store welcomeShown"
focus_main
shot checkup-empty

echo "== Ctrl+R"
key ctrl+r
# The walk's three libraries (the scan goes on with every other disk of this machine).
walk_libraries() {
  python3 - "$catalog" "$media/" <<'PY' 2>/dev/null || echo 0
import json, sys
libraries = json.load(open(sys.argv[1]))["libraries"]
print(sum(1 for l in libraries if l.get("lastKnownPath", "").startswith(sys.argv[2])))
PY
}
for _ in $(seq 1800); do
  [ "$(walk_libraries)" -ge 3 ] && break
  sleep 0.1
done
[ "$(walk_libraries)" -ge 3 ] || fail "the scan did not catalog the 3 libraries"
# The scan is over when the catalog has not been written for a few seconds; until then its
# "Scan Disks" is disabled, which changes where Tab goes.
for _ in $(seq 120); do
  [ $(($(date +%s) - $(stat -c %Y "$catalog"))) -ge 4 ] && break
  sleep 1
done
shot scanned

echo "== check-up: Tab to the search, \"Walk\", Tab to the list, Return opens its first library"
# Ctrl+R also scans the other disks of this machine, whose libraries may come first: the
# search keeps the walk's own.
focus_main
key Tab Tab Tab
x xdotool type --delay 80 "Walk"
key Tab
shot list-focused
key Return
shot library-page
echo "== Tab to Continue, Return opens its sheet, Escape"
key Tab Tab Tab
shot continue-focused
key Return
focus_other '.'
shot step-sheet
key Escape
sleep 0.5
x xdotool search --onlyvisible --name '^Clean generated files$' >/dev/null 2>&1 && fail "Escape left the sheet open"
focus_main
shot step-sheet-closed
echo "== Tab to Back to the Check-up, Space"
key Tab
shot back-focused
key space
shot home-again

echo "== the advanced window: Shift+Tab (search, Run the Check-up, page) to the mode picker, Right"
# Back on the home page the list has the focus; only the chosen mode's button is a Tab stop.
key shift+Tab shift+Tab shift+Tab shift+Tab
shot picker-focused
key Right
grep -q '"appMode": *"advanced"' "$home/.config/Moravela/Moravela.json" || key space
sleep 0.5
grep -q '"appMode": *"advanced"' "$home/.config/Moravela/Moravela.json" || { shot not-advanced; fail "the advanced window did not open"; }
shot advanced
# Other disks of this machine are listed too: the search keeps the walk's three libraries.
# From the table Tab goes through the toolbar (ten stops while a library is selected) to the
# search, then through the inspector and the mode picker back to the table. While nothing is
# selected the inspector holds only its scroll area: Shift+Tab reaches the search in three.
tabs() { for _ in $(seq "$1"); do key "$2"; done; }
echo "== Shift+Tab to the search, \"Walk\", Tab back to the table"
tabs 3 shift+Tab
x xdotool type --delay 80 "Walk"
sleep 0.5
tabs 3 Tab
shot searched
echo "== Down selects a library (the table has the focus), its detail shows"
key Down
shot detail
echo "== Ctrl+End Ctrl+Home Down: Walk Trip; Tab past the toolbar, the search and two header buttons to the rescan button, Space"
key ctrl+End ctrl+Home Down
shot walk-trip
tabs 12 Tab
shot rescan-focused
x xdotool key space
x import -window root "$shots/$(printf %02d $((step + 1)))-rescanning.png"
step=$((step + 1))
sleep 2
shot rescanned
echo "== back to the table, Shift+Down: 2 libraries selected"
tabs 13 shift+Tab
shot back-in-table
key shift+Down
shot two-selected
echo "== Ctrl+End Home: Walk Wedding alone, which has a missing file; Tab to its row, Return, Escape"
key ctrl+End Home
shot walk-wedding
tabs 21 Tab
shot find-focused
key Return
focus_other '.'
shot find-sheet
key Escape
sleep 0.5
focus_main
shot find-closed

echo "== archive actions of Walk Corporate: back to the table, Ctrl+End Home Up Up"
tabs 21 shift+Tab
key ctrl+End Home Up Up
shot walk-corporate
rush="$corporate/Event/Original Media/test_1080p.mov"
# Waits up to a minute for a shell test to hold.
until_true() {
  for _ in $(seq 600); do
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}
echo "== Tab through the toolbar, the search and the detail to \"Take Out of the Library…\", Space, Return"
tabs 21 Tab
shot take-out-focused
key space
focus_other '^Take the rushes out of the library\?$'
shot take-out-confirm
key Return
until_true '[ -L "$rush" ]' || fail "the rush inside Walk Corporate was not replaced by a link"
# The message shows once the link log is written; the focus is back on "Take Out…" by then.
until_true '[ -s "$support/archive-link-log.json" ]' || fail "no link log after the take-out"
sleep 1
focus_main
shot taken-out

echo "== Tab to \"Undo Last Relinking\", Tab to \"Delete the Library…\" (the message shows), back, Space"
key Tab Tab
shot take-out-message
key shift+Tab
shot undo-focused
key space
until_true '[ -f "$rush" ] && [ ! -L "$rush" ]' || fail "the undo did not put the rush back"
cmp -s "$rush" "$sample/Event/Original Media/test_1080p.mov" || fail "the rush put back differs"
[ "$(readlink "$corporate/Event/Original Media/b-roll.mov")" = "$archive/b-roll.mov" ] || \
  fail "the undo touched the linked b-roll"
until_true 'grep -q "\"undone\": *true" "$support/archive-link-log.json"' || fail "the link log was not marked undone"
sleep 1
# The undo button went with its batch: the block kept the focus. Tab goes on from there, to
# "Take Out…" and "Delete the Library…", which shows the message.
key Tab Tab
shot links-put-back

echo "== Tab to the mode picker and the table, then 19 stops to \"Move the Archive to Another Disk…\", Space"
# From the table: the toolbar, the search, the detail's header, "Move the Library…", "Clean…",
# the rows "In the library" and "In Moravela Archive", then the archive's move button.
tabs 2 Tab
tabs 19 Tab
shot move-archive-focused
key space
focus_other '^Choose the disk'
shot folder-panel
echo "== type the other disk's folder, Return"
x xdotool type --delay 40 "$one"
sleep 0.5
key Return
# The path's completion list may take the first Return.
for _ in 1 2; do
  x xdotool search --onlyvisible --name '^Choose the disk' >/dev/null 2>&1 || break
  key Return
done
x xdotool search --onlyvisible --name '^Choose the disk' >/dev/null 2>&1 && { shot panel-stuck; fail "the folder panel did not take the folder"; }
x import -window root "$shots/$(printf %02d $((step + 1)))-moving.png"
step=$((step + 1))
moved="$one/Moravela Archive/Walk Corporate"
until_true '[ -f "$moved/test_1080p.mov" ] && [ ! -e "$archive" ]' || { shot not-moved; fail "the archive folder was not moved to Walk One"; }
focus_main
shot jobs-bar
# Links are written for the editor's Mac: "/Volumes/<disk>/…".
broll="$corporate/Event/Original Media/b-roll.mov"
until_true '[ "$(readlink "$broll")" = "/Volumes/Walk One/Moravela Archive/Walk Corporate/b-roll.mov" ]' || \
  fail "the b-roll link does not lead to the moved archive: $(ls -l "$broll"; ls -la "$moved")"
until_true 'grep -q "Walk One/Moravela Archive/Walk Corporate" "$support/archives.json"' || \
  fail "the archive index does not list the moved folder"
cmp -s "$moved/test_1080p.mov" "$sample/Event/Original Media/test_1080p.mov" || fail "the moved rush differs"
sleep 2
shot archive-moved

echo "== Ctrl+, then Dark"
key ctrl+comma
settings=""
for _ in $(seq 50); do
  settings=$(x xdotool search --onlyvisible --name '^Settings$' 2>/dev/null | head -n1) && \
    [ -n "$settings" ] && break
  sleep 0.1
done
[ -n "$settings" ] || fail "the settings window did not open"
x xdotool windowfocus --sync "$settings"
shot settings
# The language picker has the focus; Tab reaches the chosen appearance, arrows the others.
key Tab Right Right space
sleep 0.5; grep -q "\"appearance\": *\"dark\"" "$home/.config/Moravela/Moravela.json" || { cat "$home/.config/Moravela/Moravela.json" >&2; shot not-dark; fail "Dark was not stored"; }
shot dark
key Escape
x xdotool windowfocus --sync "$window"

echo "== Ctrl+Shift+E, Return"
key ctrl+shift+e
focus_other '.'
shot save-panel
key Return
sleep 1
csv=$(ls "$home"/Documents/Moravela\ Catalog\ *.csv 2>/dev/null | head -n1)
[ -n "$csv" ] || fail "no catalog CSV in $home/Documents"
for name in "Walk Wedding" "Walk Trip" "Walk Corporate"; do
  grep -q "^$name," "$csv" || fail "$name is not in the CSV"
done
shot exported

echo "== Ctrl+Shift+Backspace, Escape (nothing), Return (Done)"
focus_main
key ctrl+shift+BackSpace
focus_other '^Moravela Trash$'
shot trash-sheet
key Escape
x xdotool search --onlyvisible --name '^Moravela Trash$' >/dev/null || fail "Escape closed the trash"
key Return
shot trash-closed

echo "== Ctrl+Q, Escape: still running"
focus_main
key ctrl+q
focus_other '^Moravela$'
shot quit-prompt
key Escape
sleep 0.5
running || fail "Cancel quit the application"
shot quit-cancelled

echo "== Ctrl+Q, Return: emptied into the disk's Trash, and gone"
focus_main
key ctrl+q
focus_other '^Moravela$'
key Return
for _ in $(seq 100); do
  running || break
  sleep 0.1
done
running && fail "the application did not quit"
app_pid=""
[ -e "$item" ] && fail "the prepared item is still in the Moravela trash"
ls "$one"/.Trash-0/files/old-render.mov >/dev/null || fail "the item is not in the disk's Trash"
grep -q old-render "$home/.local/share/Moravela/trash.json" && fail "the item is still listed"
echo "walk passed; screenshots in $shots"
