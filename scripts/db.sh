#!/usr/bin/env bash
# A private MariaDB server for development and tests. It lives entirely in DIR (data,
# socket, pid file, log) and touches no system service.
#
#   scripts/db.sh start DIR        initialise DIR if needed, start the server, wait until it
#                                  answers, create the user and the database with the schema;
#                                  writes DIR/urn (quarn over TCP) and DIR/admin-urn.
#                                  A no-op when the server already runs.
#   scripts/db.sh stop DIR         stop the server and wait until it is gone.
#   scripts/db.sh fresh DIR NAME   (re)create database NAME with the schema; prints its urn.
#   scripts/db.sh status DIR       exit status 0 when the server answers.
#
# Environment: PORT (TCP port, default: DIR/port from an earlier start, else a free one),
# QUARN_DB_PASSWORD (password of user quarn, default "quarn"), QUARN_DB_NAME (default
# "quarn"), QUARN_DB_TLS=1 (on first start: also serve TLS with a self-signed certificate
# for 127.0.0.1 made in DIR; kept for later starts).
set -euo pipefail

script_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
schema="${script_dir}/../db/schema.sql"
password="${QUARN_DB_PASSWORD:-quarn}"
db_name="${QUARN_DB_NAME:-quarn}"

die() {
  echo "db.sh: $*" >&2
  exit 1
}

usage() {
  die "usage: db.sh start DIR | stop DIR | fresh DIR NAME | status DIR"
}

# The OS user administers the server through the socket (unix_socket authentication).
admin_user="$(id -un)"

set_paths() {
  [ -n "${1:-}" ] || usage
  mkdir -p "$1"
  dir="$(cd "$1" && pwd)"
  data="${dir}/data"
  sock="${dir}/mysqld.sock"
  pidfile="${dir}/mysqld.pid"
  logfile="${dir}/mysqld.log"
  # sun_path holds 108 bytes with its terminating NUL.
  if [ "${#sock}" -gt 107 ]; then
    die "socket path too long for a unix socket: ${sock}"
  fi
}

admin() {
  mariadb --no-defaults --protocol=socket -S "$sock" -u "$admin_user" "$@"
}

server_pid() {
  [ -f "$pidfile" ] || return 1
  local pid
  pid="$(cat "$pidfile" 2>/dev/null)" || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 1
  echo "$pid"
}

answers() {
  mariadb-admin --no-defaults --protocol=socket -S "$sock" -u "$admin_user" \
    --connect-timeout=2 ping >/dev/null 2>&1
}

port_free() {
  /usr/bin/python3 - "$1" <<'PY'
import socket, sys
s = socket.socket()
try:
    s.bind(("127.0.0.1", int(sys.argv[1])))
except OSError:
    sys.exit(1)
finally:
    s.close()
PY
}

free_port() {
  /usr/bin/python3 - <<'PY'
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])
s.close()
PY
}

sql_string() {
  # A single-quoted SQL literal.
  local s="${1//\\/\\\\}"
  s="${s//\'/\'\'}"
  printf "'%s'" "$s"
}

check_name() {
  [[ "$1" =~ ^[A-Za-z0-9_]{1,64}$ ]] || die "database name must be letters, digits and _: $1"
}

urn_for() {
  # The password of the running setup, not of this call's environment.
  echo "$(cat "${dir}/urn-base")$1?parseTime=true"
}

create_database() {
  local name="$1" fresh="$2"
  check_name "$name"
  if [ "$fresh" = 1 ]; then
    admin -e "DROP DATABASE IF EXISTS \`${name}\`"
  fi
  admin -e "CREATE DATABASE IF NOT EXISTS \`${name}\` CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci"
  admin "$name" <"$schema"
}

start() {
  set_paths "${1:-}"
  [ -f "$schema" ] || die "schema not found: ${schema}"
  if server_pid >/dev/null && answers; then
    # Already running: nothing to do once it has been set up.
    [ -f "${dir}/urn" ] || setup
    return 0
  fi

  if [ ! -d "${data}/mysql" ]; then
    rm -rf "$data"
    local user_args=()
    if [ "$(id -u)" -eq 0 ]; then user_args=(--user=root); fi
    mariadb-install-db --no-defaults --datadir="$data" --auth-root-authentication-method=socket \
      --auth-root-socket-user="$admin_user" \
      --skip-test-db "${user_args[@]}" >"${dir}/install.log" 2>&1 ||
      { cat "${dir}/install.log" >&2; die "mariadb-install-db failed"; }
  fi

  local port="${PORT:-}"
  if [ -z "$port" ]; then
    if [ -f "${dir}/port" ] && port_free "$(cat "${dir}/port")"; then
      port="$(cat "${dir}/port")"
    else
      port="$(free_port)"
    fi
  fi
  echo "$port" >"${dir}/port"

  local tls_args=()
  if [ "${QUARN_DB_TLS:-0}" = 1 ] && [ ! -f "${dir}/server-cert.pem" ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 365 -subj "/CN=127.0.0.1" \
      -addext "subjectAltName=IP:127.0.0.1" -keyout "${dir}/server-key.pem" \
      -out "${dir}/server-cert.pem" >/dev/null 2>&1 || die "openssl could not make a certificate"
  fi
  if [ -f "${dir}/server-cert.pem" ]; then
    tls_args=(--ssl-cert="${dir}/server-cert.pem" --ssl-key="${dir}/server-key.pem")
  fi

  local user_args=()
  if [ "$(id -u)" -eq 0 ]; then user_args=(--user=root); fi
  rm -f "$sock" "$pidfile"
  setsid -f mariadbd --no-defaults --datadir="$data" --socket="$sock" --pid-file="$pidfile" \
    --port="$port" --bind-address=127.0.0.1 --skip-name-resolve --log-error="$logfile" \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --innodb-buffer-pool-size=64M --innodb-log-file-size=48M --innodb-flush-log-at-trx-commit=2 \
    --max-connections=500 --skip-log-bin "${tls_args[@]}" "${user_args[@]}" \
    </dev/null >/dev/null 2>&1

  local i
  for ((i = 0; i < 600; i++)); do
    if answers; then break; fi
    if ((i > 20)) && ! server_pid >/dev/null; then
      tail -n 30 "$logfile" >&2 || true
      die "mariadbd did not start (log: ${logfile})"
    fi
    sleep 0.1
  done
  answers || { tail -n 30 "$logfile" >&2 || true; die "mariadbd does not answer"; }
  setup
}

setup() {
  local pw
  pw="$(sql_string "$password")"
  admin <<SQL
CREATE USER IF NOT EXISTS 'quarn'@'localhost' IDENTIFIED BY ${pw};
CREATE USER IF NOT EXISTS 'quarn'@'127.0.0.1' IDENTIFIED BY ${pw};
ALTER USER 'quarn'@'localhost' IDENTIFIED BY ${pw};
ALTER USER 'quarn'@'127.0.0.1' IDENTIFIED BY ${pw};
GRANT ALL PRIVILEGES ON *.* TO 'quarn'@'localhost';
GRANT ALL PRIVILEGES ON *.* TO 'quarn'@'127.0.0.1';
SQL
  echo "quarn:${password}@tcp(127.0.0.1:$(cat "${dir}/port"))/" >"${dir}/urn-base"
  create_database "$db_name" 0
  urn_for "$db_name" >"${dir}/urn"
  echo "${admin_user}@unix(${sock})/?parseTime=true" >"${dir}/admin-urn"
}

stop() {
  set_paths "${1:-}"
  local pid
  pid="$(server_pid)" || return 0
  kill -TERM "$pid" 2>/dev/null || true
  local i
  for ((i = 0; i < 1200; i++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  die "mariadbd (pid ${pid}) did not stop"
}

fresh() {
  set_paths "${1:-}"
  local name="${2:-}"
  [ -n "$name" ] || usage
  answers || die "no server runs in ${dir}; run: db.sh start ${dir}"
  create_database "$name" 1
  urn_for "$name"
}

status() {
  set_paths "${1:-}"
  answers
}

case "${1:-}" in
  start) start "${2:-}" ;;
  stop) stop "${2:-}" ;;
  fresh) fresh "${2:-}" "${3:-}" ;;
  status) status "${2:-}" ;;
  *) usage ;;
esac
