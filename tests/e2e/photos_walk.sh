#!/usr/bin/env bash
# Choosing a Photos library copied from a Mac, by hand, under Xvfb, not run by ./test.
#
# Makes a small ext4 disk holding a copy of the sample library whose "Original Media" also
# holds copies of three originals of the test Photos library, starts build/moravela with a
# throwaway home, opens the settings (Ctrl+,), presses "Choose…" beside "Photos library", types
# the test library's path into the folder panel, and checks that the setting names it and that
# the settings window shows it; then scans (Ctrl+R). The Photos deletion sheet has no entry
# point in a window yet (it comes with the inspector's Photos row), so the walk stops there;
# its whole flow is covered offscreen by the sheet's tests. The Photos package is checked
# unchanged at the end (sizes and dates of every file).
# Everything it made is removed at the end, also after a failure.
#
# Needs root, Xvfb, xdotool, ImageMagick's import, python3 and e2fsprogs; build first.
# Usage: tests/e2e/photos_walk.sh [folder for the screenshots]   (default /tmp/moravela-photos)
set -euo pipefail

e2e_name=photos
e2e_display=${E2E_DISPLAY:-:73}
e2e_disk="Photos One"
shots=${1:-/tmp/moravela-photos}
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"

photos_library=$(realpath "$root/../shared/testdata/photos/Test-26.1.photoslibrary")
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
key Escape

echo "== Ctrl+R"
x xdotool windowfocus --sync "$window"
key ctrl+r
wait_catalogued 1
shot scanned

[ "$(stamp)" = "$before" ] || fail "the Photos package changed"
echo "photos walk passed (up to the sheet's missing entry point); screenshots in $shots"
