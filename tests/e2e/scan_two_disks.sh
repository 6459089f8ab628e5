#!/usr/bin/env bash
# A check by a person, run by ./test as a ctest test (label e2e) where it can: "Scan All Disks" on two real disks.
#
# Makes two small ext4 disk images holding Final Cut Pro libraries (copies of the sample
# library of the shared test data, and one library whose media are links to a footage folder),
# loop-mounts them under /media, starts build/moravela under Xvfb with a throwaway home, presses
# Ctrl+R and takes a screenshot once the catalog holds the four libraries. Then it unplugs the
# second disk, starts the application again and takes a second screenshot, in which that
# disk's library must still be listed as "Disk offline". Everything it made is removed at the
# end, also after a failure.
#
# Needs root, Xvfb, xdotool, ImageMagick's import and e2fsprogs; build the application first.
# Usage: tests/e2e/scan_two_disks.sh [folder for the screenshots]   (default /tmp/moravela-e2e)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
app=$root/build/moravela
# The shared test data beside the checkout, or where MORAVELA_TESTDATA names it.
testdata=${MORAVELA_TESTDATA:-$root/../shared/testdata}
sample="$testdata/fcp-library/Test Library.fcpbundle"
shots=${1:-/tmp/moravela-e2e}
display=""

for tool in Xvfb xdotool import mkfs.ext4 losetup; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ "$(id -u)" -eq 0 ] || { echo "run as root (loop devices and mounts)" >&2; exit 2; }
[ -x "$app" ] || { echo "build the application first: $app" >&2; exit 2; }
[ -d "$sample" ] || { echo "sample library missing: $sample" >&2; exit 2; }

work=$(mktemp -d /tmp/moravela-e2e.XXXXXX)
media=/media/moravela-e2e-$$
mkdir -p "$shots" "$media"
xvfb_pid=""
app_pid=""
devices=()
mounts=()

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

# make_disk <label> -> prints the mount folder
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

# A library whose one clip is a link to a file of the same disk's footage folder.
make_linked_library() {
  local disk=$1 name=$2 package=$1/Clients/$2.fcpbundle
  mkdir -p "$package/Day 1/Original Media" "$disk/Footage"
  cp "$sample/CurrentVersion.flexolibrary" "$sample/CurrentVersion.plist" \
    "$sample/Settings.plist" "$package/"
  cp "$sample/Event/CurrentVersion.fcpevent" "$package/Day 1/"
  cp "$sample/Event/Original Media/test_1080p.mov" "$disk/Footage/A001C003.mov"
  ln -s "$disk/Footage/A001C003.mov" "$package/Day 1/Original Media/A001C003.mov"
}

start_app() {
  HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config \
    XDG_RUNTIME_DIR=$work/runtime DISPLAY=$display QT_QPA_PLATFORM=xcb LANGUAGE=en \
    "$app" >>"$work/app.log" 2>&1 &
  app_pid=$!
  local window=""
  for _ in $(seq 100); do
    window=$(DISPLAY=$display xdotool search --onlyvisible --name '^Moravela$' 2>/dev/null | head -n1) && \
      [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "the main window did not open; log:" >&2; cat "$work/app.log" >&2; exit 1; }
  DISPLAY=$display xdotool windowfocus "$window"
  sleep 1  # let it draw
  echo "$window"
}

stop_app() {
  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}

catalogued() {
  grep -c '"relativePath"' "$work/home/.local/share/Moravela/catalog.json" 2>/dev/null || echo 0
}

echo "== disks"
make_disk "Rushes One"
make_disk "Rushes Two"
one=$media/Rushes\ One
two=$media/Rushes\ Two
mkdir -p "$one/Projects"
cp -a "$sample" "$one/Projects/Wedding.fcpbundle"
cp -a "$sample" "$one/Trip.fcpbundle"
cp -a "$sample" "$two/Corporate.fcpbundle"
make_linked_library "$two" "Launch Film"

mkdir -p "$work/home/.local/share" "$work/home/.config" "$work/runtime"
chmod 700 "$work/runtime"
# The first free display, whose number Xvfb writes once it accepts clients.
: >"$work/display"
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
display=:$(tr -dc 0-9 <"$work/display")

echo "== first start: Ctrl+R"
start_app >/dev/null
DISPLAY=$display xdotool key ctrl+r
for _ in $(seq 300); do
  [ "$(catalogued)" -ge 4 ] && break
  sleep 0.1
done
echo "catalogued libraries: $(catalogued)"
sleep 1
DISPLAY=$display import -window root "$shots/1-after-scan.png"
stop_app

echo "== second start, Rushes Two unplugged"
umount "$two"
start_app >/dev/null
DISPLAY=$display import -window root "$shots/2-disk-unplugged.png"
stop_app

echo "screenshots: $shots/1-after-scan.png $shots/2-disk-unplugged.png"
echo "catalog kept: $(catalogued) libraries"
