#!/bin/sh
# Cross-builds libsodium for 64-bit Windows (static library) from Debian's
# own source package, Debian's patches applied. The result is kept in the
# build tree by version, so a second run does nothing.
#   scripts/build-win-libsodium.sh BUILD_DIR
# Prints the install prefix (with lib/pkgconfig/libsodium.pc) last.
set -eu
version=1.0.18-1+deb12u1
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "$1" && cd "$1" && pwd)
work=$build/cross-deps/libsodium-$version
prefix=$work/prefix

if [ ! -f "$work/built" ]; then
  rm -rf "$work"
  "$root/scripts/debian-source.sh" libsodium "$version" "$work"
  (cd "$work" && dpkg-source --no-check -x source/libsodium_"$version".dsc src >/dev/null)
  cd "$work/src"
  # The release tarball has no configure script.
  autoreconf -fi >"$work/autoreconf.log" 2>&1 || { tail -20 "$work/autoreconf.log" >&2; exit 1; }
  ./configure --host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix \
    --disable-shared --enable-static --prefix="$prefix" >"$work/configure.log" 2>&1 ||
    { tail -20 "$work/configure.log" >&2; exit 1; }
  make -j2 install >"$work/make.log" 2>&1 || { tail -30 "$work/make.log" >&2; exit 1; }
  # Its licence goes into the Windows package.
  mkdir -p "$prefix/share/doc/libsodium"
  cp LICENSE "$prefix/share/doc/libsodium/LICENSE"
  cd "$work"
  rm -rf src source apt ./*.tar.*
  touch "$work/built"
fi
echo "$prefix"
