#!/bin/sh
# Installs what is missing, builds and runs the whole test suite:
#   1. the core's tests with AddressSanitizer and UndefinedBehaviorSanitizer,
#   2. the fuzz targets for a bounded time (clang/libFuzzer),
#   3. the Windows cross build (core, tools, tests) with mingw-w64, its tests
#      under wine (scripts/run-windows-tests.sh),
#   4. everything (core, GUI, tools) in a normal build; its CTest summary
#      is the last thing printed.
# The test runs of 1 and 4 have a throwaway MariaDB server with the software
# library beside them (scripts/with-mariadb.sh); its tests fail without it.
# Each build is a configure preset of CMakePresets.json, in the folder it names.
set -eu
cd "$(dirname "$0")/.."
JOBS=$(nproc)

./scripts/install-deps.sh test

echo "== core tests under ASan/UBSan"
cmake --preset asan
cmake --build build-asan -j"$JOBS"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ./scripts/with-mariadb.sh ctest --test-dir build-asan -j"$JOBS" --output-on-failure

echo "== fuzz targets"
cmake --preset fuzz
cmake --build build-fuzz -j"$JOBS" --target fuzz_targets
ctest --test-dir build-fuzz -L fuzz --output-on-failure

echo "== Windows build, tests under wine"
./scripts/run-windows-tests.sh build-win

echo "== a second build, stamped newer, for the self-upgrade test"
cmake --preset second-build
cmake --build build-v2 --target maintd -j"$JOBS"

echo "== full test suite"
cmake --preset tests -DMAINTD_E2E_NEW_BUILD="$PWD/build-v2/bin/maintd"
cmake --build build-tests -j"$JOBS"
QT_QPA_PLATFORM=offscreen ./scripts/with-mariadb.sh ctest --test-dir build-tests -j"$JOBS" --output-on-failure
