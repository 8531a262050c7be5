#!/usr/bin/env bash
# Installs the Debian packages the project needs; a no-op when they are all present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build clang libclang-rt-dev llvm
  qt6-base-dev qt6-base-dev-tools libgl-dev libudev-dev
  libgtest-dev googletest
  xvfb xauth xdotool imagemagick openbox x11-utils
  fonts-dejavu-core fonts-liberation2
  unrtf umockdev libumockdev-dev
  librsvg2-bin lintian desktop-file-utils appstream tesseract-ocr tesseract-ocr-rus
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
