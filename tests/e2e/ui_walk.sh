#!/usr/bin/env bash
# A walk through the main window by a person, keyboard only, not run by ./test.
#
# Makes two small ext4 disks holding copies of the sample library, puts one prepared item in
# Moravela's trash on the first disk, starts build/moravela under Xvfb with a throwaway home and
# then, with a screenshot after each step:
#   Ctrl+R (scan all disks) → Ctrl+, (settings) → Tab Right Right Space ("Dark") → Escape →
#   Ctrl+Shift+E and Return (export the catalog as CSV; the file must list the libraries) →
#   Ctrl+Shift+Backspace (Moravela trash) → Escape → Ctrl+Q → Escape (Cancel: still running) →
#   Ctrl+Q → Return ("Move to Each Disk's Trash": the prepared item goes to the disk's Trash and
#   the application quits).
# Everything it made is removed at the end, also after a failure.
#
# Needs root, Xvfb, xdotool, ImageMagick's import and e2fsprogs; build the application first.
# Usage: tests/e2e/ui_walk.sh [folder for the screenshots]   (default /tmp/moravela-walk)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
app=$root/build/moravela
sample="$root/../shared/testdata/fcp-library/Test Library.fcpbundle"
shots=${1:-/tmp/moravela-walk}
display=:96

for tool in Xvfb xdotool import mkfs.ext4 losetup; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ "$(id -u)" -eq 0 ] || { echo "run as root (loop devices and mounts)" >&2; exit 2; }
[ -x "$app" ] || { echo "build the application first: $app" >&2; exit 2; }
[ -d "$sample" ] || { echo "sample library missing: $sample" >&2; exit 2; }

work=$(mktemp -d /tmp/moravela-walk.XXXXXX)
media=/media/moravela-walk-$$
home=$work/home
mkdir -p "$shots" "$media"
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
running() { kill -0 "$app_pid" 2>/dev/null; }
# Without a window manager nobody hands the focus over: give it to the window named $1 that is
# not the main window (a sheet or an alert), or to the main window.
focus_other() {
  local found=""
  for _ in $(seq 50); do
    found=$(x xdotool search --onlyvisible --name "$1" 2>/dev/null | grep -vx "$window" | head -n1) && \
      [ -n "$found" ] && break
    sleep 0.1
  done
  [ -n "$found" ] || fail "no window named $1 besides the main window"
  x xdotool windowfocus --sync "$found"
}
focus_main() { x xdotool windowfocus --sync "$window"; sleep 0.2; }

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

echo "== disks and a prepared trash item"
make_disk "Walk One"
make_disk "Walk Two"
one="$media/Walk One"
two="$media/Walk Two"
cp -a "$sample" "$one/Wedding.fcpbundle"
cp -a "$sample" "$one/Trip.fcpbundle"
cp -a "$sample" "$two/Corporate.fcpbundle"
mkdir -p "$one/.Moravela Trash/A1B2C3D4" "$home/.local/share/Moravela" "$home/.config" \
  "$home/Documents" "$work/runtime"
chmod 700 "$work/runtime"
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

Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
sleep 1

echo "== start"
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
shot start

echo "== Ctrl+R"
key ctrl+r
catalog=$home/.local/share/Moravela/catalog.json
for _ in $(seq 300); do
  [ "$(grep -c '"relativePath"' "$catalog" 2>/dev/null || echo 0)" -ge 3 ] && break
  sleep 0.1
done
[ "$(grep -c '"relativePath"' "$catalog")" -ge 3 ] || fail "the scan did not catalog 3 libraries"
shot scanned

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
for name in Wedding Trip Corporate; do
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
