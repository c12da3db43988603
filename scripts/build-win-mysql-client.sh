#!/bin/sh
# Cross-builds the MySQL client library for 64-bit Windows (one
# self-contained DLL, TLS through the system's SChannel, every
# authentication plugin built in) from the folder libmariadb/ of Debian's
# source package mariadb. The result is kept in the build tree by version,
# so a second run does nothing and needs no network.
#   scripts/build-win-mysql-client.sh BUILD_DIR
# Prints the folder holding libmysql64.dll and its licence COPYING.LIB last.
# MAINTD_MARIADB_SOURCE_VERSION picks a version of the source package; by
# default the newest of bookworm and its updates (older security releases
# leave the archive).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "$1" && cd "$1" && pwd)
deps=$build/cross-deps

for done_stamp in "$deps"/mysql-client-*/built; do
  if [ -f "$done_stamp" ] && [ -z "${MAINTD_MARIADB_SOURCE_VERSION:-}" ]; then
    dirname "$done_stamp"
    exit 0
  fi
done
if [ -n "${MAINTD_MARIADB_SOURCE_VERSION:-}" ] && [ -f "$deps/mysql-client-$MAINTD_MARIADB_SOURCE_VERSION/built" ]; then
  echo "$deps/mysql-client-$MAINTD_MARIADB_SOURCE_VERSION"
  exit 0
fi

fetch=$deps/mysql-client-fetch
rm -rf "$fetch"
"$root/scripts/debian-source.sh" mariadb "${MAINTD_MARIADB_SOURCE_VERSION:-}" "$fetch"
dsc=$(ls "$fetch"/source/mariadb_*.dsc)
version=$(sed -n 's/^Version: *//p' "$dsc" | head -1)
version=${version#*:}
work=$deps/mysql-client-$version
rm -rf "$work"
mkdir -p "$work/src"
# Only the client library's folder of the 115 MB tarball (Debian's patches
# leave it alone).
tar -xzf "$fetch"/source/mariadb_*.orig.tar.gz -C "$work/src" --strip-components=1 --wildcards '*/libmariadb/*'
rm -rf "$fetch"

cmake -S "$work/src/libmariadb" -B "$work/obj" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_SHARED_LINKER_FLAGS="-static-libgcc -s" \
  -DWITH_SSL=SCHANNEL -DWITH_UNIT_TESTS=OFF -DWITH_CURL=OFF \
  -DCLIENT_PLUGIN_DIALOG=STATIC -DCLIENT_PLUGIN_CLIENT_ED25519=STATIC \
  -DCLIENT_PLUGIN_CACHING_SHA2_PASSWORD=STATIC -DCLIENT_PLUGIN_SHA256_PASSWORD=STATIC \
  -DCLIENT_PLUGIN_AUTH_GSSAPI_CLIENT=STATIC -DCLIENT_PLUGIN_MYSQL_CLEAR_PASSWORD=STATIC \
  -DCLIENT_PLUGIN_PVIO_SHMEM=STATIC >"$work/cmake.log" 2>&1 || { tail -30 "$work/cmake.log" >&2; exit 1; }
cmake --build "$work/obj" --target libmariadb -j2 >"$work/make.log" 2>&1 || { tail -30 "$work/make.log" >&2; exit 1; }
cp "$work/obj/libmariadb/libmariadb.dll" "$work/libmysql64.dll"
cp "$work/src/libmariadb/COPYING.LIB" "$work/COPYING.LIB"
echo "$version" >"$work/VERSION"
rm -rf "$work/src" "$work/obj"
touch "$work/built"
echo "$work"
