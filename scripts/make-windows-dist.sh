#!/bin/sh
# Builds the Windows package dist/maintd-<version>-win64.zip: maintd.exe,
# maintctl.exe, swap_launcher.exe (cross-built with mingw-w64, linked
# statically, so no DLL goes with them) and the administrators' read-me.
#   scripts/make-windows-dist.sh [build directory, default build-win]
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build-win}

command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || {
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends g++-mingw-w64-x86-64
}

cmake -S . -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake -DMAINTD_BUILD_GUI=OFF >/dev/null
cmake --build "$BUILD" -j2 --target maintd maintctl swap_launcher

# The build stamp "yyyy-mm-dd hh:nn:ss" as a file name: yyyy-mm-dd_hhnnss.
stamp=$(sed -n 's/^MAINTD_BUILD_VERSION:STRING=//p' "$BUILD/CMakeCache.txt")
version=$(printf '%s' "$stamp" | sed 's/ /_/; s/://g')
name="maintd-$version-win64"

stage="$BUILD/dist/$name"
rm -rf "$stage"
mkdir -p "$stage" dist
for exe in maintd maintctl swap_launcher; do
  x86_64-w64-mingw32-strip -o "$stage/$exe.exe" "$BUILD/bin/$exe.exe"
done
# Notepad of older Windows reads UTF-8 only with its byte-order mark, and
# wants CR LF line ends.
{
  printf '\357\273\277'
  sed "s/@VERSION@/$stamp/; s/\$/\r/" packaging/windows/readme-zh.txt
} >"$stage/readme-zh.txt"

rm -f "dist/$name.zip"
(cd "$stage/.." && cmake -E tar cf "$OLDPWD/dist/$name.zip" --format=zip "$name")

# What the package must hold, read back from the archive.
listing=$(cmake -E tar tf "dist/$name.zip")
for file in maintd.exe maintctl.exe swap_launcher.exe readme-zh.txt; do
  printf '%s\n' "$listing" | grep -qx "$name/$file" || { echo "dist/$name.zip lacks $file" >&2; exit 1; }
done
echo "dist/$name.zip"
