#!/bin/sh
# Starts the daemon on a private X display (Xvfb, with a notification area)
# for a throwaway user that has a few plans and a backup log, opens its
# window and saves it as docs/screenshot-linux.png.
#   scripts/screenshot-linux.sh [build directory, default build]
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build}
OUT=docs/screenshot-linux.png
for tool in Xvfb trayer import xdotool; do
  command -v $tool >/dev/null 2>&1 || {
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends xvfb trayer imagemagick xdotool fonts-wqy-microhei
    break
  }
done
[ -x "$BUILD/bin/maintd" ] || cmake --preset release -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j2 --target maintd maintctl >/dev/null

# A short fixed folder: the plans' folders show in the picture.
work=/tmp/maintd-demo
rm -rf "$work"
mkdir -p "$work"
pids=""
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  for p in $pids; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
export XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/tmp"
unset TEMP TMP
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 700 "$XDG_RUNTIME_DIR" "$TMPDIR"
data="$XDG_DATA_HOME/岚舟实业有限公司/岚舟智慧生产系统/电脑维护工具/data"
mkdir -p "$HOME/文档/张三" "$HOME/文档/李四" "$HOME/文档/王五"
scripts/demo-data.sh "$BUILD/bin/maintctl" "$data" "$HOME/文档/张三" "$HOME/文档/李四" "$HOME/文档/王五"

display=:$((70 + $$ % 20))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids="$pids $!"
export DISPLAY=$display
for i in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
trayer --edge top --align right --widthtype pixel --width 120 --height 24 >/dev/null 2>&1 &
pids="$pids $!"
sleep 1

"$BUILD/bin/maintd" >"$work/maintd.log" 2>&1 &
daemon=$!
pids="$pids $daemon"
sleep 2
# A second start shows the running copy's window and ends.
timeout 20 "$BUILD/bin/maintd" >/dev/null 2>&1 || true
caption=岚舟电脑维护精灵发行版
for i in $(seq 100); do
  window=$(xdotool search --onlyvisible --name "$caption" 2>/dev/null | head -1) || true
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "${window:-}" ] || { echo "the window did not show" >&2; cat "$work/maintd.log" >&2; exit 1; }
sleep 1
import -window "$window" "$OUT"
echo "$OUT"
