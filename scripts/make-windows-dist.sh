#!/bin/sh
# Builds the Windows package dist/maintd-<version>-win64.zip: maintd.exe,
# maintctl.exe, swap_launcher.exe (cross-built with mingw-w64, linked
# statically), the MySQL client DLL under DBClient\ with its licence, the
# third-party licences and the administrators' read-me; beside it
# dist/maintd-<version>-win64.sha256 with the SHA-256 sums of the zip and of
# every file in it.
#   scripts/make-windows-dist.sh [--stamp "yyyy-mm-dd hh:nn:ss"|now] [--secret-key FILE] [BUILD]
# --stamp builds the programs with that release stamp (now: the current
#   local time); without it the package holds the build of BUILD as it is
#   (default build-win, as the Windows tests left it).
# --secret-key signs each program's manifest with that key (maintctl lib
#   sign, run under wine): the .sig files go into the package beside the
#   programs, ready for maintctl lib publish. Their version_num is the stamp
#   read as local time, as the daemons number their own build: run with the
#   fleet's TZ (e.g. TZ=Asia/Shanghai).
# The build directory must have been configured by scripts/run-windows-tests.sh
# (or with the same libraries); the DLL comes from its MAINTD_MYSQL_CLIENT_DIR.
set -eu
cd "$(dirname "$0")/.."
stamp="" secret_key=""
while [ $# -gt 0 ]; do
  case $1 in
    --stamp) stamp=$2; shift 2 ;;
    --secret-key) secret_key=$2; shift 2 ;;
    -*) echo "usage: $0 [--stamp STAMP|now] [--secret-key FILE] [BUILD]" >&2; exit 2 ;;
    *) break ;;
  esac
done
BUILD=${1:-build-win}
[ -f "$BUILD/CMakeCache.txt" ] || { echo "$0: $BUILD is not configured (run scripts/run-windows-tests.sh $BUILD)" >&2; exit 1; }
[ -z "$secret_key" ] || [ -r "$secret_key" ] || { echo "$0: cannot read the secret key $secret_key" >&2; exit 1; }

if [ -n "$stamp" ]; then
  [ "$stamp" = now ] && stamp=$(date '+%Y-%m-%d %H:%M:%S')
  cmake -S . -B "$BUILD" -DMAINTD_BUILD_VERSION="$stamp" >/dev/null
fi
cmake --build "$BUILD" -j2 --target maintd maintctl swap_launcher

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$BUILD/CMakeCache.txt"; }
# The build stamp "yyyy-mm-dd hh:nn:ss" as a file name: yyyy-mm-dd_hhnnss.
stamp=$(cache_value MAINTD_BUILD_VERSION)
version=$(printf '%s' "$stamp" | sed 's/ /_/; s/://g')
name="maintd-$version-win64"
client_dir=$(cache_value MAINTD_MYSQL_CLIENT_DIR)
sodium_prefix=$(cache_value MAINTD_SODIUM_PREFIX)
[ -f "$client_dir/libmysql64.dll" ] || { echo "$0: no client DLL in '$client_dir' (MAINTD_MYSQL_CLIENT_DIR)" >&2; exit 1; }

stage="$(cd "$BUILD" && pwd)/dist/$name"
rm -rf "$stage"
mkdir -p "$stage/DBClient" "$stage/licenses" dist
for exe in maintd maintctl swap_launcher; do
  x86_64-w64-mingw32-strip -o "$stage/$exe.exe" "$BUILD/bin/$exe.exe"
done
cp "$client_dir/libmysql64.dll" "$client_dir/COPYING.LIB" "$stage/DBClient/"
# Notepad of older Windows reads UTF-8 only with its byte-order mark, and
# wants CR LF line ends.
as_windows_text() { printf '\357\273\277'; sed 's/$/\r/' "$1"; }
as_windows_text "$sodium_prefix/share/doc/libsodium/LICENSE" >"$stage/licenses/libsodium.txt"
as_windows_text /usr/share/doc/nlohmann-json3-dev/copyright >"$stage/licenses/nlohmann-json.txt"
as_windows_text /usr/share/doc/mingw-w64-x86-64-dev/copyright >"$stage/licenses/mingw-w64.txt"
as_windows_text /usr/share/doc/gcc-mingw-w64-base/copyright >"$stage/licenses/gcc-runtime.txt"
{
  printf '\357\273\277'
  sed "s/@VERSION@/$stamp/g; s/\$/\r/" packaging/windows/readme-zh.txt
} >"$stage/readme-zh.txt"

if [ -n "$secret_key" ]; then
  # Signed by the tool of this very build, as an administrator would on Windows.
  key_copy=$(cd "$(dirname "$secret_key")" && pwd)/$(basename "$secret_key")
  export WINEDEBUG=-all
  # Each manifest names the title and platform the program is published
  # under and this release's stamp.
  for entry in "maintd|岚舟电脑维护精灵发行版|Win64" "swap_launcher|swap_launcher|Win32" "maintctl|maintctl|Win64"; do
    exe=${entry%%|*} rest=${entry#*|}
    title=${rest%|*} platform=${rest#*|}
    wine "$BUILD/bin/maintctl.exe" lib sign "$(winepath -w "$key_copy")" \
      "$(winepath -w "$stage/$exe.exe")" \
      --title "$title" --platform "$platform" --version "$stamp" </dev/null >/dev/null
    [ -s "$stage/$exe.exe.sig" ] || { echo "$0: signing $exe.exe failed" >&2; exit 1; }
  done
fi

rm -f "dist/$name.zip"
(cd "$stage/.." && cmake -E tar cf "$OLDPWD/dist/$name.zip" --format=zip "$name")
# Sums of the zip and of every file in it, in the format of sha256sum -c.
(cd "$stage/.." && find "$name" -type f | LC_ALL=C sort | xargs sha256sum) >"dist/$name.sha256"
(cd dist && sha256sum "$name.zip") >>"dist/$name.sha256"

# What the package must hold, read back from the archive.
listing=$(cmake -E tar tf "dist/$name.zip")
required="maintd.exe maintctl.exe swap_launcher.exe readme-zh.txt DBClient/libmysql64.dll DBClient/COPYING.LIB
  licenses/libsodium.txt licenses/nlohmann-json.txt licenses/mingw-w64.txt licenses/gcc-runtime.txt"
[ -z "$secret_key" ] || required="$required maintd.exe.sig maintctl.exe.sig swap_launcher.exe.sig"
for file in $required; do
  printf '%s\n' "$listing" | grep -qx "$name/$file" || { echo "dist/$name.zip lacks $file" >&2; exit 1; }
done
echo "dist/$name.zip"
