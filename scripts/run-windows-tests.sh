#!/bin/sh
# Cross-builds the core, the tools and the tests for 64-bit Windows with
# mingw-w64 and runs the tests under wine (no GUI: Qt is not available for
# the cross compiler here).
#   scripts/run-windows-tests.sh [build directory, default build-win]
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build-win}

need=""
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || need="$need g++-mingw-w64-x86-64"
command -v wine >/dev/null 2>&1 || need="$need wine64 wine"
if [ -n "$need" ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $need
fi

# The tests run in a wine prefix of this build directory, created here on
# first use. A prefix shared with other runs (the default ~/.wine) was the
# cause of test programs that ended at once with no output: another run's
# "wineserver -k" below kills every wine process of the prefix it names.
WINEPREFIX=${WINEPREFIX:-$(pwd)/$BUILD/wine-prefix}
export WINEPREFIX WINEDEBUG=${WINEDEBUG:--all}
mkdir -p "$BUILD"

# A headless wine creates windows only with the null graphics driver (read
# when its server starts). A server kept warm until the end of this script
# spares every test program the start of a new one (a bounded persistence
# could run out during a long build). Wine's server and helper programs are started with no
# output attached, or they would hold open the pipes of whoever reads this
# script's output (and of test discovery) until they end.
if ! wine reg query 'HKCU\Software\Wine\Drivers' /v Graphics </dev/null 2>/dev/null | grep -qi null; then
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
fi
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT
trap 'exit 130' INT TERM
wine cmd /c exit </dev/null >/dev/null 2>&1

cmake -S . -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake -DMAINTD_BUILD_GUI=OFF
cmake --build "$BUILD" -j2

status=0
ctest --test-dir "$BUILD" -j2 --output-on-failure >"$BUILD/ctest.log" 2>&1 || status=$?
# ctest's summary: the pass count, then the lists of skipped and failed tests.
sed -n '/tests passed/,$p' "$BUILD/ctest.log"
# The package administrators get, from the programs just tested.
scripts/make-windows-dist.sh "$BUILD" >"$BUILD/dist.log" 2>&1 || { cat "$BUILD/dist.log"; status=1; }
tail -1 "$BUILD/dist.log"
exit $status
