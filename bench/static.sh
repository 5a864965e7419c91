#!/usr/bin/env bash
# Static-file throughput of quarn against nginx on the same machine, certificate and file.
#
#   bench/static.sh [QUARN_BINARY]
#
# Starts quarn (default: build/quarn) in a temporary working directory with a generated
# quarn.json, a throwaway certificate, web/static/bench.txt (2 KB) and a private MariaDB
# (scripts/db.sh); starts Debian's nginx as the current user with its own prefix and
# configuration; both listen on loopback ephemeral ports. Then h2load fetches the file over
# HTTP/2 (-c 50 -m 10) and HTTP/1.1 keep-alive (--h1 -c 50) from each, and the script prints
# requests per second, p50/p99 latency and the ratio quarn/nginx. Everything started is
# stopped at the end.
#
# Environment:
#   QUARN_CMD   start this command instead of quarn (no database is started). It runs in the
#               temporary directory with PORT, CERT, KEY and DOCROOT exported, and must serve
#               DOCROOT over HTTPS on 127.0.0.1:$PORT. Example:
#               QUARN_CMD='build-http/rel/static_server 127.0.0.1:$PORT $CERT $KEY $DOCROOT'
#   REQUESTS    requests per run (default 100000)
#   CLIENTS     concurrent clients (default 50)
#   STREAMS     concurrent streams per HTTP/2 client (default 10)
#   H2LOAD_THREADS  h2load threads (default 1)
#   BENCH_DEBUG     when set, print the raw h2load output and the first nginx answer
set -euo pipefail

script_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(cd "${script_dir}/.." && pwd)"
quarn_binary="${1:-${QUARN_BINARY:-${source_dir}/build/quarn}}"
requests="${REQUESTS:-100000}"
clients="${CLIENTS:-50}"
streams="${STREAMS:-10}"
h2threads="${H2LOAD_THREADS:-1}"
python=/usr/bin/python3

die() {
  echo "static.sh: $*" >&2
  exit 1
}

for tool in h2load openssl curl; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps.sh)"
done
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
[ -x "$nginx_bin" ] || die "nginx is missing (nginx-light, scripts/install-deps.sh)"

work="$(mktemp -d /tmp/quarn-static-bench.XXXXXX)"
quarn_pid=""
nginx_pid=""
db_dir=""

cleanup() {
  set +e
  if [ -n "$quarn_pid" ]; then
    kill "$quarn_pid" 2>/dev/null
    wait "$quarn_pid" 2>/dev/null
  fi
  if [ -f "${work}/nginx/nginx.pid" ]; then
    "$nginx_bin" -p "${work}/nginx" -c "${work}/nginx/nginx.conf" -e stderr -s quit 2>/dev/null
    for _ in $(seq 50); do
      [ -n "$nginx_pid" ] && kill -0 "$nginx_pid" 2>/dev/null || break
      sleep 0.1
    done
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null
  fi
  if [ -n "$db_dir" ]; then
    "${source_dir}/scripts/db.sh" stop "$db_dir" >/dev/null 2>&1
  fi
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  "$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

wait_https() {  # port name
  for _ in $(seq 100); do
    if curl -sk -o /dev/null "https://127.0.0.1:$1/bench.txt"; then return 0; fi
    sleep 0.1
  done
  die "$2 did not answer on port $1"
}

# Certificate and the file both servers serve.
cert="${work}/cert.pem"
key="${work}/key.pem"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj /CN=localhost -keyout "$key" -out "$cert" >/dev/null 2>&1
docroot="${work}/web/static"
mkdir -p "$docroot"
"$python" -c 'import sys; sys.stdout.write(("quarn static bench " * 200)[:2048])' >"${docroot}/bench.txt"
echo '<html><body>bench</body></html>' >"${docroot}/index.html"

# quarn (or the command given).
quarn_port="$(free_port)"
if [ -n "${QUARN_CMD:-}" ]; then
  quarn_name="server"
  (
    cd "$work"
    export PORT="$quarn_port" CERT="$cert" KEY="$key" DOCROOT="$docroot"
    exec bash -c "exec ${QUARN_CMD}" 2>"${work}/quarn.log"
  ) &
  quarn_pid=$!
else
  quarn_name="quarn"
  [ -x "$quarn_binary" ] || die "no quarn binary at $quarn_binary (build it, or set QUARN_CMD)"
  db_dir="${work}/db"
  "${source_dir}/scripts/db.sh" start "$db_dir" >/dev/null
  urn="$(cat "${db_dir}/urn")"
  cat >"${work}/quarn.json" <<JSON
{
  "oauth": {"consumer_key": "bench", "consumer_secret": "bench"},
  "https": {"addr": "127.0.0.1:${quarn_port}", "cert_path": "${cert}", "key_path": "${key}"},
  "canvas": {"base_url": "https://127.0.0.1:1", "client_id": "1", "client_secret": "x",
             "auth_url": "https://127.0.0.1:1/login/oauth2/auth",
             "token_url": "https://127.0.0.1:1/login/oauth2/token",
             "redirect_url": "https://127.0.0.1:${quarn_port}/lti/checkOAuth2"},
  "db": {"urn": "${urn}"},
  "educational_resources": {"course_id": 1},
  "session": {"salt": "bench"}
}
JSON
  (cd "$work" && exec "$quarn_binary" 2>"${work}/quarn.log") &
  quarn_pid=$!
fi
wait_https "$quarn_port" "$quarn_name"

# nginx as the current user, everything under its own prefix.
nginx_port="$(free_port)"
mkdir -p "${work}/nginx/logs" "${work}/nginx/tmp"
# Started by root, nginx would hand its workers to "nobody"; keep them as this user.
user_line=""
if [ "$(id -u)" -eq 0 ]; then user_line="user $(id -un) $(id -gn);"; fi
cat >"${work}/nginx/nginx.conf" <<CONF
${user_line}
worker_processes 2;
pid ${work}/nginx/nginx.pid;
error_log ${work}/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
  types { text/plain txt; text/html html; }
  default_type application/octet-stream;
  access_log ${work}/nginx/logs/access.log;
  client_body_temp_path ${work}/nginx/tmp/body;
  proxy_temp_path ${work}/nginx/tmp/proxy;
  fastcgi_temp_path ${work}/nginx/tmp/fastcgi;
  uwsgi_temp_path ${work}/nginx/tmp/uwsgi;
  scgi_temp_path ${work}/nginx/tmp/scgi;
  keepalive_requests 1000000;
  keepalive_timeout 120s;
  server {
    listen 127.0.0.1:${nginx_port} ssl http2;
    ssl_certificate ${cert};
    ssl_certificate_key ${key};
    ssl_protocols TLSv1.2 TLSv1.3;
    root ${docroot};
  }
}
CONF
"$nginx_bin" -p "${work}/nginx" -c "${work}/nginx/nginx.conf" -e stderr -g 'daemon off;' \
  2>>"${work}/nginx/logs/stderr.log" &
nginx_pid=$!
wait_https "$nginx_port" nginx
[ -n "${BENCH_DEBUG:-}" ] && curl -sk -i "https://127.0.0.1:${nginx_port}/bench.txt" | head -3 >&2 && tail -3 "${work}/nginx/logs/error.log" >&2

# One h2load run: prints "req/s p50_ms p99_ms failed".
run() {  # port h2load-args...
  local port="$1"
  shift
  local log="${work}/h2load.log"
  local out
  rm -f "$log"
  out="$(h2load -t "$h2threads" -n "$requests" -c "$clients" "$@" --log-file="$log" \
    "https://127.0.0.1:${port}/bench.txt" 2>&1)" || true
  local rps failed
  [ -n "${BENCH_DEBUG:-}" ] && echo "$out" >&2
  rps="$(sed -n 's/^finished in [^,]*, \([0-9.]*\) req\/s.*/\1/p' <<<"$out")"
  failed="$(sed -n 's/^requests: .* \([0-9]*\) failed.*/\1/p' <<<"$out")"
  "$python" - "$log" "${rps:-0}" "${failed:-?}" <<'PY'
import sys
path, rps, failed = sys.argv[1], sys.argv[2], sys.argv[3]
durations = []
try:
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 3:
                durations.append(int(parts[2]))
except FileNotFoundError:
    pass
durations.sort()
def pct(p):
    if not durations:
        return 0.0
    return durations[min(len(durations) - 1, int(len(durations) * p))] / 1000.0
print("%s %.2f %.2f %s" % (rps, pct(0.50), pct(0.99), failed))
PY
}

# Warm both up (TLS session setup, page cache).
h2load -n 2000 -c 10 -m 10 "https://127.0.0.1:${quarn_port}/bench.txt" >/dev/null 2>&1 || true
h2load -n 2000 -c 10 -m 10 "https://127.0.0.1:${nginx_port}/bench.txt" >/dev/null 2>&1 || true

printf '%-9s %-8s %12s %9s %9s %7s\n' protocol server "req/s" "p50 ms" "p99 ms" failed
for proto in h2 h1; do
  if [ "$proto" = h2 ]; then args=(-m "$streams"); else args=(--h1 -m 1); fi
  read -r q_rps q_p50 q_p99 q_failed <<<"$(run "$quarn_port" "${args[@]}")"
  read -r n_rps n_p50 n_p99 n_failed <<<"$(run "$nginx_port" "${args[@]}")"
  printf '%-9s %-8s %12s %9s %9s %7s\n' "$proto" "$quarn_name" "$q_rps" "$q_p50" "$q_p99" "$q_failed"
  printf '%-9s %-8s %12s %9s %9s %7s\n' "$proto" nginx "$n_rps" "$n_p50" "$n_p99" "$n_failed"
  "$python" -c "import sys; q,n=float(sys.argv[1] or 0),float(sys.argv[2] or 0); print('%-9s ratio %s/nginx = %.2f' % (sys.argv[3], sys.argv[4], q/n if n else 0))" \
    "$q_rps" "$n_rps" "$proto" "$quarn_name"
done
