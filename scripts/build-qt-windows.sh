#!/usr/bin/env bash
# Builds Qt's base module for Windows x64 (MinGW-w64) from Debian's own qt6-base source,
# cross-compiled with the host's Qt tools of the same version, into a cache folder outside
# the tree. Skipped when that folder is already complete. Prints the prefix on its last line.
#
#   ZEPHYRION_QT_CACHE   where the builds are kept (default: ~/.cache/zephyrion)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

version=$(dpkg-query -W -f='${Version}' qt6-base-dev)   # e.g. 6.4.2+dfsg-10
upstream=${version%%+*}
upstream=${upstream%%-*}

# The options decide the key: a change of them builds anew beside the old build.
options=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=ON
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DQT_GENERATE_SBOM=OFF
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no
  -DFEATURE_vulkan=OFF -DFEATURE_icu=OFF -DFEATURE_openssl=OFF
  -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF -DFEATURE_tabletevent=OFF
  -DFEATURE_freetype=ON -DFEATURE_system_freetype=OFF -DFEATURE_fontconfig=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_png=OFF -DFEATURE_jpeg=OFF -DFEATURE_system_jpeg=OFF -DFEATURE_gif=OFF
  -DFEATURE_sql_sqlite=OFF -DFEATURE_system_sqlite=OFF
)
key=$(printf '%s\n' "$version" "${options[@]}" "$(cat "$here/cmake/mingw-w64-x86_64.cmake")" \
      | sha256sum | cut -c1-12)
cache=${ZEPHYRION_QT_CACHE:-$HOME/.cache/zephyrion}
prefix=$cache/qt-$upstream-mingw64-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work=$cache/work-$key
mkdir -p "$work"
cd "$work"

# Debian's source of the very version the host tools come from.
if [ ! -d "qtbase" ]; then
  if ! apt-get source --print-uris qt6-base="$version" >/dev/null 2>&1 \
     || [ -z "$(apt-get source --print-uris qt6-base="$version" 2>/dev/null | grep -F .dsc)" ]; then
    echo "Adding the source entries of the archives this machine uses" >&2
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
        | "${as_root[@]}" tee /etc/apt/sources.list.d/zephyrion-deb-src.sources >/dev/null
    else
      grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
        | "${as_root[@]}" tee /etc/apt/sources.list.d/zephyrion-deb-src.list >/dev/null
    fi
    "${as_root[@]}" apt-get update -qq
  fi
  rm -rf src && mkdir src && cd src
  apt-get source --download-only qt6-base="$version" >&2
  dpkg-source --no-check -x ./*.dsc qtbase >&2
  mv qtbase ../qtbase
  cd .. && rm -rf src
fi

rm -rf build
cmake -S qtbase -B build -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake \
  -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  "${options[@]}" >&2
cmake --build build -j "$(nproc)" >&2
cmake --install build >&2
touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
