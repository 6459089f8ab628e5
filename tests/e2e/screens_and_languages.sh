#!/usr/bin/env bash
# Every sheet on a 1600×1000 screen, in light, dark and French; run by ./test as a ctest test (label e2e) where it can.
#
# Makes one ext4 disk "Fit One" holding "Fit Trip" (a copy of the sample library with render
# files and a second rush inside) and "Fit Wedding" (the sample with a link to a file that is
# gone), starts build/moravela in the advanced window under Xvfb at 1600×1000, plugs the disk in
# (scanned on mount) and then, with a screenshot of every window:
#   light: every sheet and window the menus and the row menu open (settings, about, archive
#   everything, export panel, orphans, the archive panel, the Moravela trash; clean, relink,
#   rushes, move, copies elsewhere, delete) lies wholly on the screen, so its buttons show;
#   Dark in the settings: the inspector's area turns dark; the same sheets in dark; Light again:
#   it turns light;
#   French in the settings (a runtime switch): the advanced window and its inspector, three
#   sheets and a running copy of rushes show no English text of the translation table
#   (tesseract, fra); the same sheets in French;
#   the copy's result screen is checked the same way;
#   French after a restart: Ctrl+Q, the application started again with the same settings: the
#   advanced window and its inspector, the clean sheet and the check-up's home page show no
#   English text of the translation table either.
# Everything it made is removed at the end, also after a failure.
#
# Needs root, Xvfb, openbox, xdotool, ImageMagick, tesseract with French, python3 and
# e2fsprogs; build first.
# Usage: tests/e2e/screens_and_languages.sh [folder for the screenshots]
set -euo pipefail

e2e_name=screens
e2e_display=${MORAVELA_E2E_DISPLAY:-}
e2e_disk=""
e2e_screen=1600x1000
shots=${1:-/tmp/moravela-screens}
# shellcheck source=tests/e2e/common.sh
source "$(dirname "$0")/common.sh"
ocr() { python3 "$root/tests/e2e/ocr.py" "$@"; }
tesseract --list-langs 2>/dev/null | grep -qx fra || { echo "tesseract's French is missing (tesseract-ocr-fra)" >&2; exit 2; }
screen_w=1600
screen_h=1000
config=$home/.config/Moravela/Moravela.json
cat >"$config" <<'JSON'
{"welcomeShown": true, "appMode": "advanced", "appLanguage": "en", "appearance": "light",
 "heavyTaskSilenced.verifyAll": true}
JSON

echo "== a disk with Fit Trip and Fit Wedding"
truncate -s 1200M "$work/one.img"
mkfs.ext4 -q -L "Fit One" "$work/one.img"
device=$(losetup --find --show "$work/one.img")
one="$media/Fit One"
trip="$one/Fit Trip.fcpbundle"
wedding="$one/Fit Wedding.fcpbundle"
mkdir -p "$work/staging"
mount "$device" "$work/staging"
cp -a "$sample" "$work/staging/Fit Trip.fcpbundle"
cp -a "$sample" "$work/staging/Fit Wedding.fcpbundle"
chmod -R u+w "$work/staging/Fit Trip.fcpbundle" "$work/staging/Fit Wedding.fcpbundle"
head -c 120000000 /dev/urandom >"$work/staging/Fit Trip.fcpbundle/Event/Original Media/Interview.mov"
render_folder="Fit Trip.fcpbundle/Event/Render Files/FFRender A"
mkdir -p "$work/staging/$render_folder"
for i in 1 2 3; do head -c 1000000 /dev/urandom >"$work/staging/$render_folder/frame-$i.bin"; done
ln -s "/home/nobody/Card B/gone.mov" "$work/staging/Fit Wedding.fcpbundle/Event/Original Media/gone.mov"
umount "$work/staging"

echo "== start at 1600×1000, plug the disk in"
start_display
launch_app ' — '
mkdir -p "$one"
mount "$device" "$one"
mounts+=("$one")
wait_catalogued 2
sleep 1
shot plugged

# The visible top-level windows of the application.
app_windows() { x xdotool search --onlyvisible --class moravela 2>/dev/null || true; }
# Fails unless every visible window of the application lies wholly on the screen.
on_screen() {  # $1: what is open
  local id
  for id in $(app_windows); do
    eval "$(x xdotool getwindowgeometry --shell "$id")"
    if ((X < 0 || Y < 0 || X + WIDTH > screen_w || Y + HEIGHT > screen_h)); then
      shot "off-screen-$1"
      fail "$1: the window “$(x xdotool getwindowname "$id")” lies at ${X},${Y} ${WIDTH}×${HEIGHT}, off the ${screen_w}×${screen_h} screen"
    fi
  done
}
# Waits for a visible window of the application besides the main window and those given, whose
# size has settled (a sheet grows once loaded); echoes its id.
new_window() {
  local id before=""
  for _ in $(seq 300); do
    for id in $(app_windows); do
      case " $window $* " in *" $id "*) continue ;; esac
      [ -n "$(x xdotool getwindowname "$id" 2>/dev/null)" ] || continue
      for _ in $(seq 40); do
        sleep 0.25
        local now
        now=$(x xdotool getwindowgeometry "$id" 2>/dev/null | tail -n +2 | tr -d '\n') || break
        [ "$now" = "$before" ] && { echo "$id"; return 0; }
        before=$now
      done
      [ -n "$before" ] && { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
click_in() {  # clicks at ($1, $2) in window $3 (button $4, the left one unless given)
  eval "$(x xdotool getwindowgeometry --shell "$3")"
  x xdotool mousemove "$((X + $1))" "$((Y + $2))" click "${4:-1}"
  sleep 0.3
}
# Keys typed in one go: menus take them as fast as a person's fingers.
keys() { x xdotool key --clearmodifiers --delay 60 "$@"; sleep 0.3; }
# A screenshot without waiting: the window it shows has settled already.
snap() {
  step=$((step + 1))
  x import -window root "$shots/$(printf %02d "$step")-$1.png"
}
# Clicks the phrase $1 read in window $2 (in language $3, eng unless given; only in its bottom
# $4 pixels when given, which reads faster).
click_text() {
  local at image=$work/find.png
  x xdotool windowfocus --sync "$2" 2>/dev/null || true
  sleep 0.3
  x import -window root "$image"
  eval "$(x xdotool getwindowgeometry --shell "$2")"
  if [ -n "${4:-}" ]; then Y=$((Y + HEIGHT - $4)); HEIGHT=$4; fi
  at=$(ocr find "$image" "${3:-eng}" "$1" "${WIDTH}x${HEIGHT}+${X}+${Y}") || return 1
  x xdotool mousemove ${at% *} ${at#* } click 1
  sleep 0.5
}
wait_for() {  # waits up to a minute until the command succeeds
  for _ in $(seq 600); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
# The search narrowed to "Fit": the table lists the walk's two libraries, Fit Trip then Fit
# Wedding (the other disks of this machine are catalogued too when they are plugged in).
show_disk() {
  focus_main
  # Where the search field lies in every language (the toolbar's buttons are wider in French).
  click_in 1040 33 "$window"
  key ctrl+a
  x xdotool type --delay 40 "Fit"
  sleep 0.8
}
trip_y=165
wedding_y=191
# Opens the row menu of the library at y $1 and picks its entry $2 Downs away. Entries of an
# online library with one selected: Open in Final Cut Pro, Show in File Manager, Clean…,
# (Find & Relink, only with a missing file), Export Rushes…, Rescan, Remove from Catalog,
# Move…, Copies elsewhere, Delete the Library….
row_entry() {
  focus_main
  click_in 330 "$1" "$window"
  click_in 330 "$1" "$window" 3
  # shellcheck disable=SC2046
  keys $(printf 'Down %.0s' $(seq "$2")) Return
}
# Opens the menu bar's menu $1 (0 File, 1 Catalog, 2 Help) and picks its row $2 (from 0,
# dividers not counted). The first menu opens with a click; the arrows reach the others.
menu_entry() {
  focus_main
  click_in 12 10 "$window"
  local downs=$2
  [ "$1" -gt 0 ] || downs=$((downs + 1))
  # shellcheck disable=SC2046
  keys $(printf 'Right %.0s' $(seq "$1")) $(printf 'Down %.0s' $(seq "$downs")) Return
}
# Opens a sheet with the command given, checks every window on the screen, screenshots it as
# $1-$2 and closes it with Escape (then Return, for sheets whose Escape does nothing).
sheet_on_screen() {
  local theme=$1 name=$2 id
  shift 2
  "$@"
  id=$(new_window) || { shot "no-$name-$theme"; fail "$name ($theme) did not open"; }
  on_screen "$name-$theme"
  snap "$theme-$name"
  opened=$id
  if [ "${keep_open:-0}" = 1 ]; then return 0; fi
  close_window "$id" ${close_keys:-}
}
gone_within() {  # waits $1 tenths of a second for window $2 to go
  for _ in $(seq "$1"); do
    app_windows | grep -qx "$2" || return 0
    sleep 0.1
  done
  return 1
}
# Closes window $1 with the keys given (Escape, twice, unless given): never Return by default,
# which may be a sheet's default action.
close_window() {
  local id=$1 k
  shift
  for k in ${*:-Escape Escape}; do
    x xdotool windowfocus --sync "$id" 2>/dev/null || true
    if [ "$k" = done-corner ]; then
      # "Done", the last button of the bottom row.
      eval "$(x xdotool getwindowgeometry --shell "$id")"
      x xdotool mousemove "$((X + WIDTH - 62))" "$((Y + HEIGHT - 33))" click 1
      gone_within 30 "$id" && { sleep 0.2; return 0; }
      continue
    fi
    x xdotool key --clearmodifiers "$k"
    gone_within 20 "$id" && { sleep 0.2; return 0; }
  done
  # Sheets that close only through their button.
  for k in Done Terminé; do
    click_text "$k" "$id" "eng+fra" 70 && gone_within 50 "$id" && { sleep 0.2; return 0; }
  done
  shot stayed-open
  fail "$(x xdotool getwindowname "$id") stayed open"
}
every_sheet() {  # $1: light, dark or fr
  local t=$1
  sheet_on_screen "$t" settings key ctrl+comma
  sheet_on_screen "$t" about menu_entry 2 0
  sheet_on_screen "$t" archive-everything menu_entry 1 3
  sheet_on_screen "$t" export-panel menu_entry 1 4
  close_keys=done-corner sheet_on_screen "$t" orphans menu_entry 1 7
  sheet_on_screen "$t" archive-panel menu_entry 1 8
  close_keys=done-corner sheet_on_screen "$t" trash menu_entry 1 9
  show_disk
  sheet_on_screen "$t" clean row_entry "$trip_y" 3
  sheet_on_screen "$t" rushes row_entry "$trip_y" 4
  sheet_on_screen "$t" move row_entry "$trip_y" 7
  sheet_on_screen "$t" copies row_entry "$trip_y" 8
  sheet_on_screen "$t" delete row_entry "$trip_y" 9
  sheet_on_screen "$t" relink row_entry "$wedding_y" 4
}
# The mean luminance (0 to 1) of the inspector's area: the right of the main window below its
# toolbar.
inspector_luminance() {
  x import -window root "$work/lum.png"
  eval "$(x xdotool getwindowgeometry --shell "$window")"
  convert "$work/lum.png" -crop "200x300+$((X + WIDTH - 240))+$((Y + 160))" +repage \
    -colorspace Gray -format '%[fx:mean]' info:
}
open_settings() {  # sets $settings
  focus_main
  key ctrl+comma
  settings=$(new_window) || fail "the settings did not open"
  x xdotool windowfocus --sync "$settings"
}
appearance_in_settings() {  # $1: the appearance's button, Dark or Light
  open_settings
  click_text "$1" "$settings" || { shot "no-$1"; fail "no “$1” in the settings"; }
  sleep 0.3
  close_window "$settings"
}
# Picks the language $3 Downs ($3 < 0: Ups) from the one shown as $1 (read in $2).
language_in_settings() {
  open_settings
  click_text "$1" "$settings" "$2" || { shot no-language; fail "no “$1” in the settings"; }
  sleep 0.5
  if [ "$3" -gt 0 ]; then keys $(printf 'Down %.0s' $(seq "$3")) Return
  else keys $(printf 'Up %.0s' $(seq "$((-$3))")) Return; fi
  sleep 0.5
  close_window "$settings"
}

echo "== light: every sheet on the screen"
every_sheet light

echo "== Dark: the inspector turns dark"
show_disk
click_in 330 "$trip_y" "$window"
sleep 1
light_before=$(inspector_luminance)
shot inspector-light
appearance_in_settings Dark
grep -q '"appearance": *"dark"' "$config" || fail "Dark was not stored"
focus_main
sleep 1
dark=$(inspector_luminance)
shot inspector-dark
python3 -c "import sys; sys.exit(0 if float('$light_before') > 0.6 and float('$dark') < 0.35 else 1)" ||
  fail "the inspector did not turn dark: luminance $light_before before, $dark after"
every_sheet dark
echo "== Light again: the inspector turns light"
show_disk
click_in 330 "$trip_y" "$window"
appearance_in_settings Light
grep -q '"appearance": *"light"' "$config" || fail "Light was not stored"
focus_main
sleep 1
light_after=$(inspector_luminance)
shot inspector-light-again
python3 -c "import sys; sys.exit(0 if float('$light_after') > 0.6 else 1)" ||
  fail "the inspector did not turn light again: luminance $light_after"

# Fails when the screen (or the window $2) shows English texts of the translation table.
all_french() {  # $1: what is on the screen
  local image=$shots/$(printf %02d "$step")-$1-ocr.png crop=""
  sleep 0.5
  x import -window root "$image"
  if [ -n "${2:-}" ]; then
    eval "$(x xdotool getwindowgeometry --shell "$2")"
    crop="${WIDTH}x${HEIGHT}+${X}+${Y}"
  fi
  ocr english "$image" $crop || fail "$1 shows English in French (screenshot $image)"
}

echo "== Français in the settings: no English in the advanced window and the inspector"
# The languages: Système, English, Français, …
language_in_settings English eng 1
grep -q '"appLanguage": *"fr"' "$config" || fail "French was not stored"
show_disk
click_in 330 "$trip_y" "$window"
sleep 1
shot fr-advanced
all_french advanced-and-inspector "$window"
for entry in "clean 3" "rushes 4" "move 7"; do
  keep_open=1 sheet_on_screen fr-ocr "${entry% *}" row_entry "$trip_y" "${entry#* }"
  all_french "sheet-${entry% *}" "$opened"
  close_window "$opened"
done
every_sheet fr

echo "== a running copy of rushes in French"
keep_open=1 sheet_on_screen fr running-rushes row_entry "$trip_y" 4
rushes=$opened
x xdotool windowfocus --sync "$rushes"
key Return
archive="$one/Moravela Archive/Fit Trip"
x import -window root "$shots/running-copy.png"
ocr english "$shots/running-copy.png" || fail "the running copy shows English in French"
copied() { [ -f "$archive/Interview.mov" ] && cmp -s "$archive/Interview.mov" "$trip/Event/Original Media/Interview.mov"; }
wait_for copied || { shot not-copied; fail "the rushes were not copied"; }
sleep 2
shot fr-copied
all_french copy-result "$rushes"
close_window "$rushes" done-corner

echo "== French after a restart: Ctrl+Q, start again with the same settings"
focus_main
key ctrl+q
# Items of the Moravela trash (other disks of this machine may hold some) bring the reminder
# first: "Garder pour plus tard" keeps them as they are.
for _ in $(seq 150); do
  running || break
  prompt=""
  for id in $(app_windows); do
    [ "$id" != "$window" ] && [ "$(x xdotool getwindowname "$id" 2>/dev/null)" = Moravela ] && prompt=$id
  done
  if [ -n "$prompt" ]; then
    click_text "Garder pour plus tard" "$prompt" fra || { shot quit-prompt; fail "no “Garder pour plus tard” in the reminder"; }
  fi
  sleep 0.1
done
running && { shot not-quit; fail "Ctrl+Q did not quit the application"; }
wait "$app_pid" 2>/dev/null || true
app_pid=""
launch_app ' — '
grep -q '"appLanguage": *"fr"' "$config" || fail "the restart lost the chosen language"
show_disk
click_in 330 "$trip_y" "$window"
sleep 1
all_french restart-advanced-and-inspector "$window"
keep_open=1 sheet_on_screen fr-restart clean row_entry "$trip_y" 3
all_french restart-sheet-clean "$opened"
close_window "$opened"
# The check-up's home page: "Bilan", the mode picker's first segment, read in the toolbar.
focus_main
x import -window root "$work/toolbar.png"
eval "$(x xdotool getwindowgeometry --shell "$window")"
at=$(ocr find "$work/toolbar.png" fra Bilan "${WIDTH}x70+${X}+${Y}") || { shot no-bilan; fail "no “Bilan” in the toolbar"; }
x xdotool mousemove ${at% *} ${at#* } click 1
wait_for grep -q '"appMode": *"checkup"' "$config" || { shot not-checkup; fail "the check-up did not open"; }
sleep 1
all_french restart-checkup "$window"

echo "screens and languages walk passed; screenshots in $shots"
