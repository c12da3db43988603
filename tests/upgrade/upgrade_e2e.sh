#!/bin/sh
# Self-upgrade end to end, with two real builds and the throwaway library
# server of scripts/with-mariadb.sh:
#   upgrade_e2e.sh OLD_MAINTD NEW_MAINTD MAINTCTL SWAP_LAUNCHER
# OLD_MAINTD is this build, NEW_MAINTD one stamped 2021-06-10 08:00:00.
# Scenarios, each in a sandbox of its own (home, data, temporary and runtime
# folders), the daemon hidden on the offscreen platform:
#   upgrade     the old build finds the newer signed build, logs, starts
#               swap_launcher and ends; the new build runs from the same path
#   wrong-key   the build is signed by a key the daemon does not trust
#   no-key      no trusted key: a warning, nothing fetched
#   crash       a signed build that ends at once is rolled back, the old
#               build runs again and the version is not tried again
# Exit 77 (skipped) without a server, unless MAINTD_TEST_DB_REQUIRED=1.
set -eu
OLD=$1 NEW=$2 MAINTCTL=$3 SWAP=$4
if [ -z "${MAINTD_TEST_DB_HOST:-}" ]; then
  [ "${MAINTD_TEST_DB_REQUIRED:-}" = 1 ] && { echo "no library server" >&2; exit 1; }
  echo "no library server: skipped"; exit 77
fi

export QT_QPA_PLATFORM=offscreen TZ=Asia/Shanghai LC_ALL=C.UTF-8
NEW_VERSION="2021-06-10 08:00:00"
CRASH_VERSION="2021-06-11 00:00:00"
TITLE="岚舟电脑维护精灵发行版"
PLATFORM=Linux64
CFG_SUB="岚舟实业有限公司/岚舟智慧生产系统/电脑维护工具"

work=$(mktemp -d /tmp/maintd-e2e.XXXXXX)
cleanup() {
  for s in "$work"/*/; do
    [ -d "$s/run" ] && XDG_RUNTIME_DIR="$s/run" "$MAINTCTL" ipc send req:close --channel-dir "$s/run" >/dev/null 2>&1 || true
  done
  sleep 1
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL [$scenario]: $*" >&2; exit 1; }

# sandbox NAME [public_key] [extra cfg line]: folders and settings of one user.
sandbox() {
  s="$work/$1"
  mkdir -p "$s/home" "$s/data/$CFG_SUB" "$s/temp" "$s/run" "$s/app"
  chmod 700 "$s/temp" "$s/run"
  cp "$OLD" "$s/app/maintd"
  chmod 755 "$s/app/maintd"
  {
    printf '[software_lib]\nhost=%s\nport=%s\nuser=%s\npassword=%s\n' "$MAINTD_TEST_DB_HOST" \
      "$MAINTD_TEST_DB_PORT" "$MAINTD_TEST_DB_READER_USER" "$MAINTD_TEST_DB_READER_PASSWORD"
    [ -n "${2:-}" ] && printf '[upgrade]\npublic_key=%s\n' "$2"
  } >"$s/data/$CFG_SUB/software_lib.cnf"
  chmod 600 "$s/data/$CFG_SUB/software_lib.cnf"
  [ -n "${3:-}" ] && printf '%s\r\n' "$3" >"$s/data/$CFG_SUB/电脑维护工具.cfg"
  return 0
}

# in NAME CMD...: runs CMD as the sandbox's user.
in_sandbox() {
  s="$work/$1"; shift
  HOME="$s/home" XDG_DATA_HOME="$s/data" TEMP="$s/temp" TMP="$s/temp" XDG_RUNTIME_DIR="$s/run" "$@"
}

log_of() { in_sandbox "$1" "$MAINTCTL" log; }

# wait_for SECONDS CONDITION...: polls the condition twice a second.
wait_for() {
  limit=$(( $1 * 2 )); shift
  i=0
  while ! "$@" >/dev/null 2>&1; do
    i=$((i + 1)); [ $i -ge $limit ] && return 1
    sleep 0.5
  done
}
log_has() { log_of "$1" | grep -qF "$2"; }
running() { kill -0 "$1"; }
not_running() { ! kill -0 "$1"; }
daemon_serves() { in_sandbox "$1" "$MAINTCTL" ipc send "" --channel-dir "$work/$1/run"; }
not_serving() { ! daemon_serves "$1"; }

# Publishing: keys, the upgrade tool and the new build with their manifests.
scenario=publish
mkdir -p "$work/publisher/data/$CFG_SUB" "$work/keys" "$work/files"
printf '[software_lib]\nhost=%s\nport=%s\nuser=%s\npassword=%s\n' "$MAINTD_TEST_DB_HOST" "$MAINTD_TEST_DB_PORT" \
  "$MAINTD_TEST_DB_PUBLISHER_USER" "$MAINTD_TEST_DB_PUBLISHER_PASSWORD" >"$work/publisher/data/$CFG_SUB/software_lib.cnf"
chmod 600 "$work/publisher/data/$CFG_SUB/software_lib.cnf"
publish() { XDG_DATA_HOME="$work/publisher/data" HOME="$work/publisher" "$MAINTCTL" lib publish "$@" >/dev/null; }
KEY=$("$MAINTCTL" lib keygen "$work/keys/release" | awk '{ print $NF }')
OTHER_KEY=$("$MAINTCTL" lib keygen "$work/keys/other" | awk '{ print $NF }')
cp "$SWAP" "$work/files/swap_launcher"
cp "$NEW" "$work/files/maintd"
sign() { "$MAINTCTL" lib sign "$work/keys/release" "$@" >/dev/null; }
sign "$work/files/swap_launcher" --title swap_launcher --platform "$PLATFORM" --version "2021-01-01 00:00:00"
sign "$work/files/maintd" --title "$TITLE" --platform "$PLATFORM" --version "$NEW_VERSION"
publish --title swap_launcher --platform "$PLATFORM" --version "2021-01-01 00:00:00" "$work/files/swap_launcher"
publish --title "$TITLE" --platform "$PLATFORM" --version "$NEW_VERSION" "$work/files/maintd"

# The three daemons of the first round run side by side.
sandbox upgrade "$KEY"
sandbox wrong-key "$OTHER_KEY"
sandbox no-key ""
for name in upgrade wrong-key no-key; do
  (cd "$work/$name/home" && in_sandbox "$name" "$work/$name/app/maintd" >"$work/$name/out" 2>&1 &
   echo $! >"$work/$name/pid")
done
sleep 1

scenario=upgrade
pid=$(cat "$work/upgrade/pid")
wait_for 20 test -f "$work/upgrade/app/maintd.version" || fail "no .version"
OLD_VERSION=$(sed -n 's/^version_str=\(.*\)\r$/\1/p' "$work/upgrade/app/maintd.version")
# The default stamp read as the time of UTC+8.
[ "$OLD_VERSION" != "2021-06-09 13:12:28" ] || grep -q "^version_num=1623215548$(printf '\r')\$" "$work/upgrade/app/maintd.version" ||
  fail ".version of the old build: $(cat "$work/upgrade/app/maintd.version")"
wait_for 90 log_has upgrade "下载完毕，开始升级" || fail "no upgrade started: $(log_of upgrade)"
wait_for 20 not_running "$pid" || fail "the old build did not end"
wait_for 60 grep -q "^version_str=$NEW_VERSION" "$work/upgrade/app/maintd.version" ||
  fail "the new build did not come up: $(cat "$work/upgrade/app/maintd.version" 2>/dev/null)"
cmp -s "$NEW" "$work/upgrade/app/maintd" || fail "the program is not the new build"
wait_for 20 daemon_serves upgrade || fail "the new build does not serve the control channel"
log_of upgrade | grep -F "岚舟电脑维护精灵> " | sed 's/^[^>]*> //' >"$work/upgrade/texts"
printf '%s\n' "当前版本：$OLD_VERSION; 服务器上发现新版本：$NEW_VERSION。开始下载。" "下载完毕，开始升级" \
  "已升级到版本$NEW_VERSION" >"$work/upgrade/expected"
grep -vF "收到IPCCLient消息" "$work/upgrade/texts" | diff "$work/upgrade/expected" - || fail "log lines"
[ ! -e "$work/upgrade/app/maintd.old" ] || fail "the old program was left behind"
[ "$(in_sandbox upgrade "$MAINTCTL" upgrade status)" = none ] || fail "the upgrade is not confirmed"

scenario=wrong-key
wait_for 60 log_has wrong-key "签名校验失败" || fail "no signature error: $(log_of wrong-key)"
log_has wrong-key "下载完毕" && fail "started an upgrade"
cmp -s "$OLD" "$work/wrong-key/app/maintd" || fail "the program changed"
running "$(cat "$work/wrong-key/pid")" || fail "the daemon ended"
[ "$(log_of wrong-key | grep -c '\[错误\]')" = 1 ] || fail "errors: $(log_of wrong-key)"

scenario=no-key
wait_for 60 log_has no-key "没有配置可信的升级公钥，不进行自动升级" || fail "no warning: $(log_of no-key)"
running "$(cat "$work/no-key/pid")" || fail "the daemon ended"
[ -z "$(ls "$work/no-key/temp" | grep -v '^SI_' || true)" ] || fail "fetched: $(ls "$work/no-key/temp")"
cmp -s "$OLD" "$work/no-key/app/maintd" || fail "the program changed"

# The first round ends before the library changes again.
for name in upgrade wrong-key no-key; do
  in_sandbox "$name" "$MAINTCTL" ipc send req:close --channel-dir "$work/$name/run" >/dev/null 2>&1 || true
  wait_for 20 not_serving "$name" || fail "$name did not end"
done

# A newer build that ends at once: rolled back within the configured bound.
scenario=crash
printf '#!/bin/sh\nexit 1\n' >"$work/files/maintd"
sign "$work/files/maintd" --title "$TITLE" --platform "$PLATFORM" --version "$CRASH_VERSION"
publish --title "$TITLE" --platform "$PLATFORM" --version "$CRASH_VERSION" "$work/files/maintd"
sandbox crash "$KEY" "UpgradeConfirmSeconds=3"
(cd "$work/crash/home" && in_sandbox crash "$work/crash/app/maintd" >"$work/crash/out" 2>&1 & echo $! >"$work/crash/pid")
wait_for 90 log_has crash "升级到版本${CRASH_VERSION}失败，已恢复原来的版本" || fail "no rollback: $(log_of crash)"
cmp -s "$OLD" "$work/crash/app/maintd" || fail "the old program is not back"
wait_for 20 daemon_serves crash || fail "the old build does not run again"
grep -qx "$CRASH_VERSION" "$work/crash/data/$CFG_SUB/data/rolled_back_versions.txt" || fail "not recorded"
[ "$(log_of crash | grep -c '\[错误\]')" = 1 ] || fail "errors: $(log_of crash)"
[ "$(in_sandbox crash "$MAINTCTL" upgrade status)" = none ] || fail "an upgrade left unsettled"
echo "all scenarios passed"
