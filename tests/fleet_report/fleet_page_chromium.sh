#!/bin/sh
# fleet_page_chromium.sh MAINTCTL [SCREENSHOT]: writes the fleet page of a
# few computers with "maintctl fleet report --html" and renders it in a real
# headless Chromium; the screenshot must show the totals at the top (their
# coloured boxes). Needs the server of scripts/with-mariadb.sh; SCREENSHOT
# keeps the picture. Exit 77: skipped (no server, no Chromium).
set -eu
maintctl=$1
keep=${2:-}

skip() {
  if [ "${MAINTD_TEST_DB_REQUIRED:-}" = 1 ]; then echo "fleet_page_chromium: $1" >&2; exit 1; fi
  echo "skipped: $1"; exit 77
}
[ -n "${MAINTD_TEST_DB_HOST:-}" ] || skip "no test server (run through scripts/with-mariadb.sh)"
command -v chromium >/dev/null 2>&1 || skip "chromium is not installed (scripts/install-deps.sh test)"
[ -x /usr/bin/convert ] || skip "imagemagick is not installed (scripts/install-deps.sh test)"

dir=$(mktemp -d "${TMPDIR:-/tmp}/maintd-fleet-page.XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/data"
umask 077
cat >"$dir/software_lib.cnf" <<CNF
[software_lib]
host=$MAINTD_TEST_DB_HOST
port=$MAINTD_TEST_DB_PORT
user=$MAINTD_TEST_DB_PUBLISHER_USER
password=$MAINTD_TEST_DB_PUBLISHER_PASSWORD
CNF

# Rows as daemons write them (the admin account sets the report times).
MYSQL_PWD=$MAINTD_TEST_DB_ADMIN_PASSWORD mariadb --no-defaults -h "$MAINTD_TEST_DB_HOST" -P "$MAINTD_TEST_DB_PORT" \
  -u "$MAINTD_TEST_DB_ADMIN_USER" software_lib <<'SQL'
delete from fleet_report where computer_name like 'page-pc-%';
insert into fleet_report(computer_name, os_user, plan_no, plan_user, folder, state, last_run, last_result,
  last_success, last_error, daemon_version, platform, received_at) values
 ('page-pc-01', 'wang', 1, '王工', 'D:\\图纸', 'ok', utc_timestamp() - interval 2 hour, 'succeeded',
  utc_timestamp() - interval 2 hour, '', '2026-12-01 10:00:00', 'Win64', now()),
 ('page-pc-02', 'li', 1, '李工', 'D:\\工艺', 'failed', utc_timestamp() - interval 3 hour, 'failed',
  utc_timestamp() - interval 27 hour, '把本地备份库推送到服务器失败：fatal: unable to access', '2026-12-01 10:00:00',
  'Win64', now()),
 ('page-pc-03', 'zhao', 1, '赵工', 'D:\\质检', 'ok', utc_timestamp() - interval 80 hour, 'succeeded',
  utc_timestamp() - interval 80 hour, '', '2026-11-01 09:00:00', 'Win64', now() - interval 75 hour),
 ('page-pc-04', 'chen', 1, '陈工', 'E:\\采购', 'stale', utc_timestamp() - interval 50 hour, 'succeeded',
  utc_timestamp() - interval 50 hour, '', '2026-12-01 10:00:00', 'Win64', now());
SQL

"$maintctl" fleet report --html "$dir/fleet.html" --data-dir "$dir/data" ||
  { echo "fleet_page_chromium: maintctl fleet report failed" >&2; exit 1; }
grep -q 'page-pc-02' "$dir/fleet.html" || { echo "fleet_page_chromium: the page lacks a computer" >&2; exit 1; }

# A private profile; no sandbox as root (containers); bounded.
timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --hide-scrollbars \
  --user-data-dir="$dir/profile" --window-size=1100,900 --screenshot="$dir/shot.png" \
  "file://$dir/fleet.html" >"$dir/chromium.log" 2>&1 || { cat "$dir/chromium.log" >&2; exit 1; }
[ -s "$dir/shot.png" ] || { echo "fleet_page_chromium: no screenshot" >&2; cat "$dir/chromium.log" >&2; exit 1; }
[ -z "$keep" ] || cp "$dir/shot.png" "$keep"

# The share of the top 190 pixel rows (the totals; the version bar lies below) drawn in a colour.
share() {
  /usr/bin/convert "$dir/shot.png" -crop 1100x190+0+0 +repage -alpha off -fuzz 6% \
    -fill black -opaque "$1" -fill white +opaque black -format '%[fx:1-mean]' info:
}
failed=0
for colour in '#1d4f91' '#2e7d32' '#c62828' '#ef6c00' '#6a1b9a'; do
  s=$(share "$colour")
  echo "totals box $colour: $s of the top"
  awk -v s="$s" 'BEGIN { exit !(s > 0.01) }' || { echo "fleet_page_chromium: no $colour box at the top" >&2; failed=1; }
done
exit $failed
