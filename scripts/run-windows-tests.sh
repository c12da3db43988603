#!/bin/sh
# Cross-builds the core, the tools and the tests for 64-bit Windows with
# mingw-w64 and runs the tests under wine (no GUI: Qt is not available for
# the cross compiler here). libsodium and the MySQL client DLL are first
# cross-built from Debian's source packages (once; kept in the build
# directory).
#   scripts/run-windows-tests.sh [build directory, default build-win]
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build-win}

scripts/install-deps.sh test

# Started first: the two libraries build while wine sets up its prefix.
# Each script prints the folder of its result last.
mkdir -p "$BUILD"
scripts/build-win-libsodium.sh "$BUILD" >"$BUILD/libsodium.log" 2>&1 &
sodium_job=$!
scripts/build-win-mysql-client.sh "$BUILD" >"$BUILD/mysql-client.log" 2>&1 &
client_job=$!

# The tests run in a wine prefix of this build directory, created here on
# first use. A prefix shared with other runs (the default ~/.wine) was the
# cause of test programs that ended at once with no output: another run's
# "wineserver -k" below kills every wine process of the prefix it names.
WINEPREFIX=${WINEPREFIX:-$(pwd)/$BUILD/wine-prefix}
export WINEPREFIX WINEDEBUG=${WINEDEBUG:--all}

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

wait $sodium_job || { cat "$BUILD/libsodium.log"; exit 1; }
wait $client_job || { cat "$BUILD/mysql-client.log"; exit 1; }
sodium_prefix=$(tail -1 "$BUILD/libsodium.log")
client_dir=$(tail -1 "$BUILD/mysql-client.log")

launcher=""
command -v ccache >/dev/null 2>&1 && launcher="-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache"
# A second maintd.exe, stamped newer, for the self-upgrade end to end.
# The presets windows-second and windows of CMakePresets.json, in the folders
# this script was given.
cmake --preset windows-second -B "$BUILD-second" $launcher -DMAINTD_SODIUM_PREFIX="$sodium_prefix" >/dev/null
cmake --build "$BUILD-second" -j2 --target maintd
cmake --preset windows -B "$BUILD" $launcher \
  -DMAINTD_SODIUM_PREFIX="$sodium_prefix" -DMAINTD_MYSQL_CLIENT_DIR="$client_dir" \
  -DMAINTD_E2E_NEW_BUILD="$(cd "$BUILD-second" && pwd)/bin/maintd.exe"
cmake --build "$BUILD" -j2

status=0
# Beside a real MariaDB server, which the client DLL reaches on 127.0.0.1.
scripts/with-mariadb.sh ctest --test-dir "$BUILD" -j2 --output-on-failure >"$BUILD/ctest.log" 2>&1 || status=$?
# ctest's summary: the pass count, then the lists of skipped and failed tests.
sed -n '/tests passed/,$p' "$BUILD/ctest.log"
# The package administrators get, from the programs just tested.
scripts/make-windows-dist.sh "$BUILD" >"$BUILD/dist.log" 2>&1 || { cat "$BUILD/dist.log"; status=1; }
tail -1 "$BUILD/dist.log"
exit $status
