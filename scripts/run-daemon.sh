#!/bin/sh
# Installs what is missing, builds in Release into build/ and starts the daemon.
# Without a display the daemon runs on Qt's offscreen platform, so backups and
# the control channel still work headless.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh run
cmake --preset release
cmake --build build -j"$(nproc)"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi
exec build/bin/maintd "$@"
