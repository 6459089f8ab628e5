#!/usr/bin/env bash
# Runs one walk of this folder as a ctest test (label e2e). A machine that cannot run it (not
# root, no free loop device, a tool of the walks missing) skips it with the reason, exit 77.
# Screenshots go to build/ui-walk/<walk>/.
# Usage: tests/e2e/run_walk.sh WALK.sh BUILD_FOLDER
set -uo pipefail
walk=$1
build=$2
name=$(basename "$walk" .sh)
skip() {
  echo "SKIPPED $name: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root (loop devices and mounts)"
losetup -f >/dev/null 2>&1 || skip "no free loop device"
for tool in Xvfb openbox xdotool import xclip tesseract mkfs.ext4 mkfs.btrfs python3 unshare; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing (scripts/setup.sh installs it)"
done
[ -x "$build/moravela" ] || skip "the application is not built: $build/moravela"
testdata=${MORAVELA_TESTDATA:-$(dirname "$0")/../../../shared/testdata}
[ -d "$testdata/fcp-library/Test Library.fcpbundle" ] ||
  skip "the shared test data is missing: $testdata (MORAVELA_TESTDATA names another place)"
shots=$build/ui-walk/$name
rm -rf "$shots"
mkdir -p "$shots"
start=$(date +%s)
# Each walk runs in a mount namespace of its own, so walks run side by side: a walk's scans
# (Ctrl+R catalogues every mounted disk) see its own loop disks only, neither another walk's
# nor those the unit tests plug in and pull out beside it. Disks that were mounted under /media
# or /run/media when it started are unmounted in its namespace only (outside, they stay).
# shellcheck disable=SC2016
unshare --mount --propagation private -- bash -c '
  python3 - <<"PY"
import re, subprocess
def unescape(field):
    return re.sub(r"\\([0-7]{3})", lambda m: chr(int(m.group(1), 8)), field)
points = {unescape(line.split()[4]) for line in open("/proc/self/mountinfo")}
for point in sorted(points, key=len, reverse=True):
    if point.startswith(("/media/", "/run/media/")):
        subprocess.run(["umount", "-l", point], check=False)
PY
  exec bash "$0" "$1"' "$walk" "$shots"
code=$?
echo "$name took $(($(date +%s) - start)) s (screenshots in $shots)"
# A walk's own "cannot run here" (its exit 2) is a failure under ctest: the checks above
# should have caught it.
exit "$code"
