#!/bin/sh
# Installs the Debian packages the project needs.
#   install-deps.sh run    what building and running the daemon needs
#   install-deps.sh test   that plus everything the test suite needs
set -eu
RUN_PACKAGES="cmake g++ make pkg-config qt6-base-dev fonts-wqy-microhei git nlohmann-json3-dev libsodium-dev libmariadb3"
TEST_PACKAGES="$RUN_PACKAGES libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev clang libclang-rt-14-dev xvfb xauth mariadb-server mariadb-client openssl chromium imagemagick g++-mingw-w64-x86-64 wine wine64 autoconf automake libtool dpkg-dev debian-archive-keyring ca-certificates ccache"

case "${1:-run}" in
  run) packages=$RUN_PACKAGES ;;
  test) packages=$TEST_PACKAGES ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
