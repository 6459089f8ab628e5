# Set-up shared by the by-hand walks under Xvfb. A walk sets e2e_name (its folders' names),
# e2e_display (empty: the first free one), e2e_disk (the label of the loop disk it mounts under
# $media; or none, making its disks with make_disk) and shots, and e2e_fresh=1 to start at the
# first-launch welcome, then sources this file; everything made here is removed at the end,
# also after a failure.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
app=$root/build/moravela
# The shared test data beside the checkout, or where MORAVELA_TESTDATA names it.
testdata=${MORAVELA_TESTDATA:-$root/../shared/testdata}
sample="$testdata/fcp-library/Test Library.fcpbundle"
display=$e2e_display

[ "$(id -u)" -eq 0 ] || { echo "run as root (loop devices and mounts)" >&2; exit 2; }
# The walks' own tools (scripts/setup.sh installs them; ./run needs none) come from Debian, installed here
# when missing so a walk runs on a fresh machine too.
declare -A e2e_package=([Xvfb]=xvfb [xdotool]=xdotool [import]=imagemagick [display]=imagemagick
  [xclip]=xclip [tesseract]=tesseract-ocr [mkfs.ext4]=e2fsprogs [mkfs.btrfs]=btrfs-progs
  [losetup]=mount [python3]=python3)
e2e_missing=()
for tool in "${!e2e_package[@]}"; do
  command -v "$tool" >/dev/null || e2e_missing+=("${e2e_package[$tool]}")
done
if ((${#e2e_missing[@]})); then
  mapfile -t e2e_missing < <(printf '%s\n' "${e2e_missing[@]}" | sort -u)
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    --no-install-recommends "${e2e_missing[@]}"
fi
for tool in "${!e2e_package[@]}"; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$app" ] || { echo "build the application first: $app" >&2; exit 2; }
[ -d "$sample" ] || { echo "sample library missing: $sample" >&2; exit 2; }

work=$(mktemp -d "/tmp/moravela-$e2e_name.XXXXXX")
media=/media/moravela-$e2e_name-$$
home=$work/home
support=$home/.local/share/Moravela
mkdir -p "$shots" "$media" "$support" "$home/.config" "$home/Videos" "$work/runtime"
chmod 700 "$work/runtime"
# The first-launch welcome would take the walk's keys: walks start past it unless they walk
# through it.
mkdir -p "$home/.config/Moravela"
if [ "${e2e_fresh:-0}" != 1 ]; then
  echo '{"welcomeShown": true}' >"$home/.config/Moravela/Moravela.json"
fi
xvfb_pid=""
wm_pid=""
app_pid=""
device=""
devices=()
mounts=()
step=0

cleanup() {
  set +e
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  [ -n "${e2e_disk:-}" ] && mountpoint -q "$media/$e2e_disk" && umount "$media/$e2e_disk"
  [ -n "$device" ] && losetup -d "$device"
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
# not the main window (a sheet or an alert).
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
# The id of a visible window of the application titled exactly $1 that is neither the main
# window nor one of the windows given after it (a sheet and its alert share the main window's
# title; an alert sets only the window manager's UTF-8 name, which xdotool's name search skips).
wait_window() {
  local title=$1 id
  shift
  for _ in $(seq 600); do
    for id in $(x xdotool search --onlyvisible --class moravela 2>/dev/null); do
      case " $window $* " in *" $id "*) continue ;; esac
      [ "$(x xdotool getwindowname "$id" 2>/dev/null)" = "$title" ] && { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
gone() {  # waits until the application's window $1 is no longer visible
  for _ in $(seq 100); do
    x xdotool search --onlyvisible --class moravela 2>/dev/null | grep -qx "$1" || return 0
    sleep 0.1
  done
  return 1
}
# An ext4 disk labelled $1 of $2 (default 64M), mounted at $media/$1.
make_disk() {
  local label=$1 image=$work/$1.img mount=$media/$1 made
  truncate -s "${2:-64M}" "$image"
  mkfs.ext4 -q -L "$label" "$image"
  made=$(losetup --find --show "$image")
  devices+=("$made")
  mkdir -p "$mount"
  mount "$made" "$mount"
  mounts+=("$mount")
}
catalog=$support/catalog.json
# The number of libraries of the walk's disk ($one) in the catalog (Ctrl+R scans every disk).
catalogued() {
  python3 - "$catalog" "$one/" <<'PY' 2>/dev/null || echo 0
import json, sys
libraries = json.load(open(sys.argv[1]))["libraries"]
print(sum(1 for l in libraries if l.get("lastKnownPath", "").startswith(sys.argv[2])))
PY
}
wait_catalogued() {  # the scan walks every disk first, which can take a while on a busy machine
  for _ in $(seq 1800); do
    [ "$(catalogued)" -eq "$1" ] && return 0
    sleep 0.1
  done
  fail "the catalog holds $(catalogued) libraries, not $1"
}

# Starts Xvfb (of e2e_screen, 1400x900 unless the walk sets another) and the application with
# the throwaway home; sets $window to its main window, focused.
start_app() {
  start_display
  launch_app
}
start_display() {
  # Xvfb takes the display the walk names (e2e_display), or else the first free one, and
  # writes its number once it accepts clients; walks running side by side take different ones.
  local chosen=()
  [ -n "$display" ] && chosen=("$display")
  : >"$work/display"
  Xvfb "${chosen[@]}" -displayfd 3 -screen 0 "${e2e_screen:-1400x900}x24" -nolisten tcp \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
  display=:$(tr -dc 0-9 <"$work/display")
  echo "  display $display"
  # A small window manager, as a person has: it places windows and gives them focus.
  # MORAVELA_E2E_WM=none leaves it out.
  if [ "${MORAVELA_E2E_WM:-openbox}" = openbox ] && { [ -z "$wm_pid" ] || ! kill -0 "$wm_pid" 2>/dev/null; } &&
    command -v openbox >/dev/null; then
    # Frames left out: xdotool would place the walks' clicks a title bar too low.
    cat >"$work/openbox.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <applications><application class="*"><decor>no</decor></application></applications>
</openbox_config>
XML
    DISPLAY=$display openbox --config-file "$work/openbox.xml" >"$work/wm.log" 2>&1 &
    wm_pid=$!
    sleep 0.5
  fi
}
# Starts the application on the running display (again after a quit: a restart). The main
# window is found by its title, "Moravela" unless a pattern is given (the advanced window shows
# the chosen list's).
launch_app() {
  HOME=$home XDG_DATA_HOME=$home/.local/share XDG_CONFIG_HOME=$home/.config \
    XDG_RUNTIME_DIR=$work/runtime DISPLAY=$display QT_QPA_PLATFORM=xcb LANGUAGE=en \
    "$app" >>"$work/app.log" 2>&1 &
  app_pid=$!
  window=""
  for _ in $(seq 300); do
    window=$(x xdotool search --onlyvisible --name "${1:-^Moravela\$}" 2>/dev/null | head -n1) && \
      [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || fail "the main window did not open"
  x xdotool windowfocus --sync "$window"
}

# The y of a catalogued disk's row in the advanced window's sidebar, from the window's top: the
# mounted disks first, then the others, each by name (letter case ignored, numbers by value),
# 40 pixels apart from the first at 261. Other walks' disks may be catalogued too.
disk_row_y() {
  python3 - "$catalog" "$1" <<'PY'
import json, os, re, sys
volumes = json.load(open(sys.argv[1]))["volumes"]
def key(v):
    words = [int(t) if t.isdigit() else t.casefold() for t in re.split(r"(\d+)", v["name"])]
    return (not os.path.ismount(v.get("lastMountPath", "")), words)
print(261 + 40 * [v["name"] for v in sorted(volumes, key=key)].index(sys.argv[2]))
PY
}

# What finished jobs told the user, as the application keeps it: "jobs.log" in its data folder,
# a line per job (the time, the title and the result text, tab-separated, the text's lines
# joined by " | ").
jobs_log=$support/jobs.log
# The result text of the $2-th job (1 unless given) whose title matches the regular expression
# $1, waiting up to a minute for it to be written; fails when it is not.
job_logged() {  # the text of the $2-th job whose title matches $1, if jobs.log holds it yet
  python3 - "$jobs_log" "$1" "$2" <<'PY' 2>/dev/null
import re, sys
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1], encoding="utf-8")]
hits = [r[2] for r in rows if len(r) == 3 and re.search(sys.argv[2], r[1])]
if len(hits) < int(sys.argv[3]):
    sys.exit(1)
print(hits[int(sys.argv[3]) - 1])
PY
}
job_result() {
  local text
  for _ in $(seq 600); do
    text=$(job_logged "$1" "${2:-1}") && { echo "$text"; return 0; }
    sleep 0.1
  done
  fail "jobs.log holds no result of a job titled like “$1” (#${2:-1}): $(cat "$jobs_log" 2>/dev/null)"
}
# The number the regular expression $2 captures in the result text $1 (its first group); 0
# when $3 is "or0" and the text does not say it; fails otherwise.
count_in() {
  python3 - "$1" "$2" "${3:-}" <<'PY' || fail "“$2” is not in the result “$1”"
import re, sys
m = re.search(sys.argv[2], sys.argv[1])
if not m and sys.argv[3] != "or0":
    sys.exit(1)
print(m.group(1) if m else 0)
PY
}
# The total size of the regular files under $1 (0 when it is missing), written as the
# application writes sizes in English ("900 kB", "3.1 MB", "1.25 GB").
size_text() {
  python3 - "$1" <<'PY'
import os, sys
total = 0
for folder, _, files in os.walk(sys.argv[1]):
    for name in files:
        path = os.path.join(folder, name)
        if os.path.isfile(path) and not os.path.islink(path):
            total += os.path.getsize(path)
units = ["bytes", "kB", "MB", "GB", "TB", "PB", "EB"]
power = 0
while power < 6 and total >= 1000 ** (power + 1):
    power += 1
precision = 0 if power <= 1 else 1 if power == 2 else 2
if 0 < power < 6 and float(f"{total / 1000 ** power:.{precision}f}") >= 1000:
    power += 1
    total = 1000 ** power
    precision = 0 if power <= 1 else 1 if power == 2 else 2
number = f"{total / 1000 ** power:.{precision}f}"
if "." in number:
    number = number.rstrip("0").rstrip(".")
print(f"{number} {units[power]}")
PY
}
