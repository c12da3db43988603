#!/bin/sh
# Fetches one source package of Debian 12 into a folder, checked against
# Debian's signed index, through an apt configuration of its own (the
# machine's sources, lists and cache stay untouched).
#   scripts/debian-source.sh PACKAGE VERSION WORK_DIR
# VERSION empty: the newest the suites hold that the mirror still serves
# (an index can name a security release the mirror has already dropped).
# Leaves the package's files (.dsc, tarballs) in WORK_DIR/source.
set -eu
package=$1 version=$2 work=$3

mirror=http://deb.debian.org
# The mirror the machine already uses, when it names one.
if [ -r /etc/apt/sources.list.d/debian.sources ]; then
  m=$(sed -n 's|^URIs: *\(https\?://[^ ]*\)/debian/*$|\1|p' /etc/apt/sources.list.d/debian.sources | head -1)
  [ -n "$m" ] && mirror=$m
fi
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[ -r "$keyring" ] || { echo "$0: missing $keyring (package debian-archive-keyring)" >&2; exit 1; }

apt_dir=$work/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/none" "$work/source"
cat >"$apt_dir/sources.list" <<LIST
deb-src [signed-by=$keyring] $mirror/debian bookworm main
deb-src [signed-by=$keyring] $mirror/debian bookworm-updates main
deb-src [signed-by=$keyring] $mirror/debian-security bookworm-security main
LIST
set -- -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/none" \
  -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root
apt-get "$@" -qq update
cd "$work/source"
if [ -n "$version" ]; then
  apt-get "$@" -qq source --download-only "$package=$version"
else
  for v in $(apt-cache "$@" showsrc "$package" | sed -n 's/^Version: *//p' | sort -Vru); do
    rm -f ./*
    apt-get "$@" -qq source --download-only "$package=$v" 2>"$apt_dir/source.err" && exit 0
    echo "$0: $package $v not available, trying an older version" >&2
  done
  cat "$apt_dir/source.err" >&2
  exit 1
fi
