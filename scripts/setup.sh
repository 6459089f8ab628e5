#!/usr/bin/env bash
# Installs the Debian packages the build, the application and the tests need, only when
# some are missing, non-interactively, as root or through sudo.
# With --fuzz it also installs what ./fuzz needs (clang, its sanitizer runtimes, the sqlite3 shell), which the
# build and the tests do not.
set -euo pipefail
# Qt's own translations put its standard buttons and file dialogs in the interface language.
# DejaVu Sans draws the marks some texts start with (⚠, ✓) where the interface fonts have none.
# The walks of tests/e2e (run by ./test as root) drive the application under Xvfb and openbox
# with xdotool, take screenshots with ImageMagick and read them with tesseract.
fuzz_packages=(clang libclang-rt-14-dev sqlite3)
packages=(
  build-essential cmake pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev
  libsqlite3-dev libssl-dev libplist-dev libavformat-dev libavcodec-dev libavutil-dev
  libexiv2-dev libblkid-dev libgtest-dev libgmock-dev libbenchmark-dev
  woff2 ffmpeg libxml2-utils xvfb xauth
  e2fsprogs btrfs-progs xfsprogs util-linux
  jdupes rdfind bc rsync openssl time
  qt6-translations-l10n
  fonts-dejavu-core
  xdotool imagemagick xclip tesseract-ocr tesseract-ocr-fra python3 openbox
)
if [ "${1:-}" = "--fuzz" ]; then
  packages+=("${fuzz_packages[@]}")
fi
# plocate answers file-name searches where its database covers a disk; without it the
# per-disk file index answers and its tests skip. It is opt-in because on a machine run by
# systemd its installation starts a full updatedb of every mounted file system.
if [ "${MORAVELA_WITH_PLOCATE:-0}" = 1 ]; then
  packages+=(plocate)
fi
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# npm only fetches the fonts; the machine's own Node.js may already bring it, and the build
# falls back to system fonts without it.
want_npm=0
if ! command -v npm >/dev/null 2>&1; then
  want_npm=1
fi
if [ ${#missing[@]} -eq 0 ] && [ $want_npm -eq 0 ]; then
  exit 0
fi
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ $want_npm -eq 1 ]; then
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends npm ||
    echo "npm could not be installed: the system fonts will stand in for Fredoka and Figtree"
fi
