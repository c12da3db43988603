#!/bin/sh
# with-mariadb.sh CMD [ARG...]: runs CMD next to a throwaway MariaDB server
# holding the software library (sql/software_lib.sql), and stops the server
# afterwards, also when CMD fails. CMD finds the server through:
#   MAINTD_TEST_DB_HOST, MAINTD_TEST_DB_PORT
#   MAINTD_TEST_DB_READER_USER / _PASSWORD     (SELECT only)
#   MAINTD_TEST_DB_PUBLISHER_USER / _PASSWORD  (reads and writes the tables)
#   MAINTD_TEST_DB_ADMIN_USER / _PASSWORD      (everything; for test fixtures)
#   MAINTD_TEST_DB_SSL_CA                      (the CA of the server's certificate, made here;
#                                               the certificate names 127.0.0.1)
#   MAINTD_TEST_DB_REQUIRED=1                  (the library tests fail without a server)
# The data directory lives in /dev/shm (else in TMPDIR or /tmp) and is removed
# at the end.
set -eu
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || { echo "usage: $0 CMD [ARG...]" >&2; exit 2; }

for tool in mariadb-install-db mariadbd mariadb mariadb-admin; do
  command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] || {
    echo "with-mariadb.sh: $tool not found (install mariadb-server and mariadb-client)" >&2; exit 1; }
done
PATH="$PATH:/usr/sbin"

# Memory is fastest; a small /dev/shm (containers often have 64 MiB) would
# fill up with the tests' uploads, so it is used only with 1 GiB free.
base=/dev/shm
free_kb=$(df -Pk "$base" 2>/dev/null | awk 'NR == 2 { print $4 }')
[ -d "$base" ] && [ -w "$base" ] && [ "${free_kb:-0}" -ge 1048576 ] || base=${TMPDIR:-/tmp}
dir=$(mktemp -d "$base/maintd-db.XXXXXX")
server_pid=""

stop_server() {
  if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
    mariadb-admin --no-defaults --socket="$dir/sock" -uroot shutdown >/dev/null 2>&1 || kill "$server_pid" 2>/dev/null || true
    # Bounded wait for the server's end.
    i=0
    while kill -0 "$server_pid" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
    kill -9 "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap stop_server EXIT
trap 'exit 130' INT TERM

secret() { tr -dc 'a-z' </dev/urandom | head -c 16; }

user_option=""
[ "$(id -u)" -eq 0 ] && user_option="--user=root"

mariadb-install-db --no-defaults $user_option --datadir="$dir/data" --skip-test-db --skip-name-resolve \
  --innodb-log-file-size=8M >"$dir/install.log" 2>&1 || { cat "$dir/install.log" >&2; exit 1; }

# A CA of this run and the server's certificate for 127.0.0.1, so that TLS
# with a verified certificate can be tried.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=maintd test CA" \
  -keyout "$dir/ca-key.pem" -out "$dir/ca.pem" >"$dir/tls.log" 2>&1 &&
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$dir/server-key.pem" \
  -out "$dir/server.csr" >>"$dir/tls.log" 2>&1 &&
printf 'subjectAltName=IP:127.0.0.1\n' >"$dir/san.ext" &&
openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca-key.pem" -CAcreateserial -days 2 \
  -extfile "$dir/san.ext" -out "$dir/server.pem" >>"$dir/tls.log" 2>&1 ||
  { echo "with-mariadb.sh: cannot make the test certificates:" >&2; cat "$dir/tls.log" >&2; exit 1; }

# A port nobody uses: a few random tries.
started=""
for attempt in 1 2 3 4 5; do
  port=$(( 20000 + $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 20000 ))
  mariadbd --no-defaults $user_option --datadir="$dir/data" --socket="$dir/sock" --port="$port" \
    --bind-address=127.0.0.1 --pid-file="$dir/pid" --log-error="$dir/err.log" --skip-name-resolve \
    --skip-log-bin --innodb-buffer-pool-size=64M --innodb-log-file-size=8M --max-allowed-packet=16M \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
    --ssl-ca="$dir/ca.pem" --ssl-cert="$dir/server.pem" --ssl-key="$dir/server-key.pem" 2>"$dir/stderr.log" &
  server_pid=$!
  i=0
  while [ $i -lt 300 ]; do
    if mariadb-admin --no-defaults --socket="$dir/sock" -uroot ping >/dev/null 2>&1; then started=1; break; fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1; i=$((i + 1))
  done
  [ -n "$started" ] && break
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
done
[ -n "$started" ] || { echo "with-mariadb.sh: the server did not start:" >&2; cat "$dir/err.log" >&2; exit 1; }

reader_password=$(secret)
publisher_password=$(secret)
admin_password=$(secret)
{
  printf "SET @reader_password = '%s';\nSET @publisher_password = '%s';\n" "$reader_password" "$publisher_password"
  cat sql/software_lib.sql
  printf "CREATE USER 'maintd_admin'@'127.0.0.1' IDENTIFIED BY '%s';\n" "$admin_password"
  printf "GRANT ALL PRIVILEGES ON *.* TO 'maintd_admin'@'127.0.0.1' WITH GRANT OPTION;\n"
} | mariadb --no-defaults --socket="$dir/sock" -uroot

export MAINTD_TEST_DB_HOST=127.0.0.1
export MAINTD_TEST_DB_PORT="$port"
export MAINTD_TEST_DB_READER_USER=maintd_reader
export MAINTD_TEST_DB_READER_PASSWORD="$reader_password"
export MAINTD_TEST_DB_PUBLISHER_USER=maintd_publisher
export MAINTD_TEST_DB_PUBLISHER_PASSWORD="$publisher_password"
export MAINTD_TEST_DB_ADMIN_USER=maintd_admin
export MAINTD_TEST_DB_ADMIN_PASSWORD="$admin_password"
export MAINTD_TEST_DB_SSL_CA="$dir/ca.pem"
export MAINTD_TEST_DB_REQUIRED=1

status=0
"$@" || status=$?
exit $status
