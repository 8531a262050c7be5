#!/usr/bin/env bash
# Installs the Debian packages the project needs; a no-op when they are all present.
#   install-deps.sh            the Linux build, its tests and packages
#   install-deps.sh windows    the Windows cross build, Wine for its tests, its packages
set -euo pipefail

packages=(
  build-essential cmake ninja-build clang libclang-rt-dev llvm
  qt6-base-dev qt6-base-dev-tools libpcre2-dev qt6-translations-l10n libgl-dev libudev-dev
  libgtest-dev googletest
  xvfb xauth xdotool imagemagick openbox x11-utils
  fonts-dejavu-core fonts-liberation2
  unrtf umockdev libumockdev-dev tio ripgrep
  librsvg2-bin lintian desktop-file-utils appstream tesseract-ocr tesseract-ocr-rus
)
if [ "${1:-}" = "windows" ]; then
  packages=(
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
    wine64 fonts-wine nsis dpkg-dev googletest qt6-translations-l10n
    librsvg2-bin imagemagick unzip xvfb xauth xdotool
  )
fi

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
