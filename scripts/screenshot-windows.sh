#!/bin/sh
# Starts maintd.exe under wine on a private X display (Xvfb) for a user that
# has a few plans and a backup log, opens its window with a second start and
# saves it: docs/screenshot-windows.png as it first appears, and with the
# administrator panel (-admin) and at 144 DPI (150 %) beside it:
# docs/screenshot-windows-admin.png, docs/screenshot-windows-144dpi.png,
# docs/screenshot-windows-admin-144dpi.png.
#   scripts/screenshot-windows.sh [cross build directory, default build-win]
set -eu
cd "$(dirname "$0")/.."
BUILD=${1:-build-win}
need=""
for tool in Xvfb import xdotool wine x86_64-w64-mingw32-g++-posix; do
  command -v $tool >/dev/null 2>&1 || need=1
done
[ -f /usr/share/fonts/truetype/wqy/wqy-microhei.ttc ] || need=1
if [ -n "$need" ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends xvfb imagemagick xdotool \
    fonts-wqy-microhei wine wine64 g++-mingw-w64-x86-64
fi
[ -f "$BUILD/CMakeCache.txt" ] ||
  cmake --preset windows -B "$BUILD" >/dev/null
cmake --build "$BUILD" -j2 --target maintd maintctl >/dev/null
bin=$(cd "$BUILD/bin" && pwd)

# A prefix of its own with a real graphics driver (the tests' prefix has the
# null one).
export WINEPREFIX="$(pwd)/$BUILD/wine-screenshot-prefix" WINEDEBUG=-all LC_ALL=C.UTF-8
work=$(mktemp -d /tmp/maintd-winshot.XXXXXX)
pids=""
cleanup() {
  wineserver -k 2>/dev/null || true
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  for p in $pids; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wine cmd /c exit </dev/null >/dev/null 2>&1
fi
wineserver -k 2>/dev/null || true
wineserver -w

display=:$((90 + $$ % 9))
# Room for the window at 150 %.
Xvfb "$display" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
pids="$pids $!"
export DISPLAY=$display
for i in $(seq 50); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1

# The plans, results and log of the prefix user, written by maintctl.exe
# (its arguments with Unix paths turned into wine's drive Z:).
drive_c="$WINEPREFIX/drive_c"
data="$drive_c/users/$(id -un)/AppData/Local/岚舟实业有限公司/岚舟智慧生产系统/电脑维护工具/data"
rm -rf "$data"
mkdir -p "$data" "$drive_c/备份/张三" "$drive_c/备份/李四" "$drive_c/备份/王五"
export MAINTCTL_EXE="$bin/maintctl.exe"
cat >"$work/maintctl" <<'EOS'
#!/bin/sh
for a; do shift; case $a in /*) a="Z:$(printf '%s' "$a" | tr / '\\')";; esac; set -- "$@" "$a"; done
exec wine "$MAINTCTL_EXE" "$@"
EOS
chmod +x "$work/maintctl"
scripts/demo-data.sh "$work/maintctl" "$data" 'C:\\备份\\张三' 'C:\\备份\\李四' 'C:\\备份\\王五'
# Each picture starts from these tables (a daemon adds its start to the log).
cp -r "$data" "$work/data"

# Chinese fonts in place of the Windows ones the prefix lacks: the dialog
# font, and the log's Courier New linked to a CJK font for the characters it
# has not (as Chinese Windows does). Wine writes its own defaults for the
# dialog font whenever a program with another ANSI code page ran before (as
# maintctl.exe, whose code page is UTF-8): they are set after the last such
# program, by a program of the usual code page.
wine cmd /c exit </dev/null >/dev/null 2>&1
for font in 'MS Shell Dlg' 'MS Shell Dlg 2' Tahoma 'Microsoft Sans Serif' 'Segoe UI' SimSun; do
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' /v "$font" \
    /d 'WenQuanYi Micro Hei' /f </dev/null >/dev/null 2>&1
done
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v 'Courier New' \
  /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei Mono' /f </dev/null >/dev/null 2>&1

# One picture: the daemon started with the given arguments at a DPI (the
# screen's setting is read when wine starts), its window opened by a second
# start, the daemon ended again.
shoot() { # DPI OUT [ARGUMENT...]
  dpi=$1 out=$2
  shift 2
  wineserver -k 2>/dev/null || true
  wineserver -w
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f </dev/null >/dev/null 2>&1
  wineserver -w
  wineserver -p </dev/null >/dev/null 2>&1
  rm -rf "$data"
  cp -r "$work/data" "$data"
  # Ready once it has made its single-instance lock in TEMP (a loaded
  # machine may take far longer than usual); the one left by the last
  # picture's daemon, ended by force, goes first.
  lock="$drive_c/users/$(id -un)/Temp/SI_maintd_exe"
  rm -f "$lock"
  wine "$bin/maintd.exe" "$@" </dev/null >"$work/maintd.log" 2>&1 &
  daemon=$!
  for i in $(seq 300); do
    [ -e "$lock" ] && break
    sleep 0.1
  done
  sleep 1
  # A second start shows the running copy's window and ends.
  timeout 30 wine "$bin/maintd.exe" </dev/null >/dev/null 2>&1 || true
  caption=岚舟电脑维护精灵发行版
  window=""
  for i in $(seq 100); do
    window=$(xdotool search --onlyvisible --name "$caption" 2>/dev/null | head -1) || true
    [ -n "$window" ] && break
    sleep 0.1
  done
  [ -n "$window" ] || { echo "the window did not show" >&2; cat "$work/maintd.log" >&2; exit 1; }
  sleep 2
  import -window "$window" "$out"
  echo "$out"
  wineserver -k 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
}

shoot 96 docs/screenshot-windows.png
shoot 96 docs/screenshot-windows-admin.png -admin
shoot 144 docs/screenshot-windows-144dpi.png
shoot 144 docs/screenshot-windows-admin-144dpi.png -admin
