#!/usr/bin/env bash
# Installs the Debian packages the build, the application and the tests need, only when
# some are missing, non-interactively, as root or through sudo.
set -euo pipefail
packages=(
  build-essential cmake pkg-config git
  qt6-base-dev qt6-base-dev-tools libgl-dev libxkbcommon-dev
  libsqlite3-dev libssl-dev libplist-dev libavformat-dev libavcodec-dev libavutil-dev
  libexiv2-dev libblkid-dev libgtest-dev libgmock-dev libbenchmark-dev
  woff2 npm ffmpeg libxml2-utils xvfb xauth
  e2fsprogs btrfs-progs xfsprogs util-linux
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
