#!/bin/sh
# Self-upgrade of the Windows build end to end under wine, with two real
# builds and the throwaway library server of scripts/with-mariadb.sh:
#   upgrade_e2e_windows.sh OLD_MAINTD NEW_MAINTD MAINTCTL SWAP_LAUNCHER CLIENT_DLL
# OLD_MAINTD is this build, NEW_MAINTD one stamped 2021-06-10 08:00:00, both
# maintd.exe; CLIENT_DLL the cross-built libmysql64.dll. Everything runs in a
# wine prefix of its own; the programs live in a folder with Chinese in its
# name. Scenarios, one after the other (one user, one daemon at a time):
#   upgrade     the old build finds the newer signed build, logs, starts
#               swap_launcher.exe and ends; the new build runs from the same
#               path and writes its .version (os_arch=Win64)
#   wrong-key   the build is signed by a key the daemon does not trust
#   no-key      no trusted key: a warning, nothing fetched
#   crash       a signed build that ends at once is rolled back and the old
#               build runs again
# Keys, signed manifests and publishing are done by maintctl.exe under wine.
# Exit 77 (skipped) without a server, unless MAINTD_TEST_DB_REQUIRED=1.
set -eu
OLD=$1 NEW=$2 MAINTCTL=$3 SWAP=$4 CLIENT_DLL=$5
if [ -z "${MAINTD_TEST_DB_HOST:-}" ]; then
  [ "${MAINTD_TEST_DB_REQUIRED:-}" = 1 ] && { echo "no library server" >&2; exit 1; }
  echo "no library server: skipped"; exit 77
fi

NEW_VERSION="2021-06-10 08:00:00"
CRASH_VERSION="2021-06-11 00:00:00"
TITLE="岚舟电脑维护精灵发行版"
CR=$(printf '\r')

work=$(mktemp -d /tmp/maintd-e2e-win.XXXXXX)
export WINEPREFIX="$work/prefix" WINEDEBUG=-all TZ=Asia/Shanghai
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() { echo "FAIL [$scenario]: $*" >&2; exit 1; }

# A headless prefix of this test: null graphics driver, a server kept warm.
scenario=prefix
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
wineserver -k 2>/dev/null || true
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1
user_dir=$(ls -d "$WINEPREFIX/drive_c/users/"* | grep -v '/Public$' | head -1)
local_dir="$user_dir/AppData/Local"
family="$local_dir/岚舟实业有限公司/岚舟智慧生产系统"
config="$family/电脑维护工具"
temp="$user_dir/Temp"
[ -d "$local_dir" ] && [ -d "$temp" ] || fail "no user folders in the prefix"
app="$local_dir/Programs/岚舟 电脑维护精灵"
tools="$work/tools"
mkdir -p "$tools" "$work/files"
cp "$MAINTCTL" "$tools/maintctl.exe"

win() { winepath -w "$1" 2>/dev/null; }
# maintctl ARG...: maintctl.exe's output without CR, and its exit status.
maintctl() {
  rc=0
  wine "$tools/maintctl.exe" "$@" </dev/null >"$work/maintctl.out" 2>"$work/maintctl.err" || rc=$?
  tr -d '\r' <"$work/maintctl.out"
  return $rc
}
log_of() { maintctl log; }
log_has() { log_of | grep -qF "$1"; }
running() { kill -0 "$1" 2>/dev/null; }
not_running() { ! running "$1"; }
daemon_serves() { maintctl ipc send ""; }
not_serving() { ! daemon_serves; }
version_is() { grep -q "^version_str=$1$CR\$" "$app/maintd.version"; }
wait_for() {
  limit=$(( $1 * 2 )); shift
  i=0
  while ! "$@" >/dev/null 2>&1; do
    i=$((i + 1)); [ $i -ge $limit ] && return 1
    sleep 0.5
  done
}

# settings ACCOUNT [public_key]: the user's software_lib.cnf, private.
settings() {
  mkdir -p "$config"
  {
    printf '[software_lib]\nhost=%s\nport=%s\n' "$MAINTD_TEST_DB_HOST" "$MAINTD_TEST_DB_PORT"
    eval "printf 'user=%s\npassword=%s\n' \"\$MAINTD_TEST_DB_${1}_USER\" \"\$MAINTD_TEST_DB_${1}_PASSWORD\""
    [ -n "${2:-}" ] && printf '[upgrade]\npublic_key=%s\n' "$2"
  } >"$config/software_lib.cnf"
  chmod 600 "$config/software_lib.cnf"
}

# fresh_user [public_key] [cfg line]: the user as on a new computer, with
# the old build installed and the client DLL where the daemon loads it.
fresh_user() {
  rm -rf "$local_dir/岚舟实业有限公司" "$app"
  find "$temp" -mindepth 1 -delete
  mkdir -p "$family/DBClient" "$app"
  cp "$CLIENT_DLL" "$family/DBClient/libmysql64.dll"
  cp "$OLD" "$app/maintd.exe"
  settings READER "${1:-}"
  [ -n "${2:-}" ] && printf '%s\r\n' "$2" >"$config/电脑维护工具.cfg"
  return 0
}

start_daemon() {
  (cd "$work" && wine "$app/maintd.exe" </dev/null >"$work/daemon.out" 2>&1 & echo $! >"$work/pid")
  sleep 1
}
# Between scenarios every program of the prefix ends (the user logs off).
stop_daemon() {
  wineserver -k 2>/dev/null || true
  wineserver -w
  wineserver -p </dev/null >/dev/null 2>&1
  not_serving || fail "the daemon did not end"
}

# Publishing from Windows: keys, the upgrade tool and the new build.
scenario=publish
mkdir -p "$family/DBClient"
cp "$CLIENT_DLL" "$family/DBClient/libmysql64.dll"
settings PUBLISHER
KEY=$(maintctl lib keygen "$(win "$work/release.key")" | awk 'END { print $NF }')
OTHER_KEY=$(maintctl lib keygen "$(win "$work/other.key")" | awk 'END { print $NF }')
[ ${#KEY} = 44 ] && [ ${#OTHER_KEY} = 44 ] || fail "keygen: $KEY $(cat "$work/maintctl.err")"
cp "$SWAP" "$work/files/swap_launcher.exe"
cp "$NEW" "$work/files/maintd.exe"
# sign FILE TITLE PLATFORM VERSION: the signed manifest FILE.sig.
sign() {
  maintctl lib sign "$(win "$work/release.key")" "$(win "$1")" --title "$2" --platform "$3" --version "$4" \
    >/dev/null || fail "sign $1: $(cat "$work/maintctl.err")"
}
sign "$work/files/swap_launcher.exe" swap_launcher Win32 "2021-01-01 00:00:00"
sign "$work/files/maintd.exe" "$TITLE" Win64 "$NEW_VERSION"
maintctl lib publish --title swap_launcher --platform Win32 --version "2021-01-01 00:00:00" \
  "$(win "$work/files/swap_launcher.exe")" >/dev/null || fail "publish the tool: $(cat "$work/maintctl.err")"
maintctl lib publish --title "$TITLE" --platform Win64 --version "$NEW_VERSION" \
  "$(win "$work/files/maintd.exe")" >/dev/null || fail "publish the build: $(cat "$work/maintctl.err")"
[ "$(maintctl lib newest "$TITLE" Win64)" = "$NEW_VERSION" ] || fail "newest: $(cat "$work/maintctl.err")"

scenario=upgrade
fresh_user "$KEY"
start_daemon
pid=$(cat "$work/pid")
wait_for 30 test -f "$app/maintd.version" || fail "no .version: $(cat "$work/daemon.out")"
OLD_VERSION=$(sed -n "s/^version_str=\(.*\)$CR\$/\1/p" "$app/maintd.version")
wait_for 120 log_has "下载完毕，开始升级" || fail "no upgrade started: $(log_of)"
wait_for 30 not_running "$pid" || fail "the old build did not end"
wait_for 90 version_is "$NEW_VERSION" || fail "the new build did not come up: $(cat "$app/maintd.version" 2>/dev/null)"
grep -q "^os_arch=Win64$CR\$" "$app/maintd.version" || fail ".version: $(cat "$app/maintd.version")"
cmp -s "$NEW" "$app/maintd.exe" || fail "the program is not the new build"
wait_for 30 daemon_serves || fail "the new build does not serve the control channel"
log_of | grep -F "岚舟电脑维护精灵> " | sed 's/^[^>]*> //' | grep -vF "收到IPCCLient消息" >"$work/texts"
# The lines of the check first, in order (the new build may add its own).
printf '%s\n' "当前版本：$OLD_VERSION; 服务器上发现新版本：$NEW_VERSION。开始下载。" "下载完毕，开始升级" >"$work/expected"
head -2 "$work/texts" | diff "$work/expected" - || fail "log lines"
wait_for 30 test ! -e "$app/maintd.exe.old" || fail "the old program was left behind"
stop_daemon

scenario=wrong-key
fresh_user "$OTHER_KEY"
start_daemon
wait_for 90 log_has "签名校验失败" || fail "no signature error: $(log_of)"
log_has "下载完毕" && fail "started an upgrade"
cmp -s "$OLD" "$app/maintd.exe" || fail "the program changed"
running "$(cat "$work/pid")" || fail "the daemon ended"
[ "$(log_of | grep -c '\[错误\]')" = 1 ] || fail "errors: $(log_of)"
stop_daemon

scenario=no-key
fresh_user ""
start_daemon
wait_for 90 log_has "没有配置可信的升级公钥，不进行自动升级" || fail "no warning: $(log_of)"
running "$(cat "$work/pid")" || fail "the daemon ended"
[ -z "$(ls "$temp" | grep -iv '^SI_' || true)" ] || fail "fetched: $(ls "$temp")"
cmp -s "$OLD" "$app/maintd.exe" || fail "the program changed"
stop_daemon

# A newer build that ends at once: rolled back within the configured bound.
scenario=crash
settings PUBLISHER
cp "$MAINTCTL" "$work/files/maintd.exe"
sign "$work/files/maintd.exe" "$TITLE" Win64 "$CRASH_VERSION"
maintctl lib publish --title "$TITLE" --platform Win64 --version "$CRASH_VERSION" "$(win "$work/files/maintd.exe")" \
  >/dev/null || fail "publish: $(cat "$work/maintctl.err")"
fresh_user "$KEY" "UpgradeConfirmSeconds=5"
start_daemon
wait_for 150 log_has "升级到版本${CRASH_VERSION}失败，已恢复原来的版本" || fail "no rollback: $(log_of)"
cmp -s "$OLD" "$app/maintd.exe" || fail "the old program is not back"
wait_for 30 daemon_serves || fail "the old build does not run again"
grep -qx "$CRASH_VERSION$CR\?" "$config/data/rolled_back_versions.txt" || fail "not recorded"
stop_daemon
echo "all scenarios passed"
