#!/usr/bin/env bash
# Runs quarn locally with everything it needs, on a fresh Debian 12 machine: installs what is
# missing, builds the service and the front end, starts a private MariaDB with the schema and
# a standard contract, makes a throwaway certificate, starts the Canvas sandbox (a stand-in
# Canvas with demo people, consent page and REST API) and the service, and prints the URL to
# open. Ctrl-C stops everything. Running it again reuses the database and certificate.
#
# Environment: QUARN_PORT (default 8443), SANDBOX_PORT (default 8900), QUARN_RUN_DIR
# (default build/run), QUARN_SKIP_BUILD (set: use what is built already).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
port="${QUARN_PORT:-8443}"
sandbox_port="${SANDBOX_PORT:-8900}"
run_dir="${QUARN_RUN_DIR:-$root/build/run}"
python=/usr/bin/python3

if [ -z "${QUARN_SKIP_BUILD:-}" ]; then
  bash scripts/install-deps.sh

  echo "== building the service"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build -j"$(nproc)" --target quarn

  echo "== building the front end"
  (cd web && npm ci --no-audit --no-fund --loglevel=error && npm run build)
fi

mkdir -p "$run_dir/app"
run_dir="$(cd "$run_dir" && pwd)"
app="$run_dir/app"

pids=()
cleanup() {
  trap - INT TERM EXIT
  echo
  echo "== stopping"
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  bash scripts/db.sh stop "$run_dir/db" >/dev/null 2>&1 || true
}
trap cleanup INT TERM EXIT

echo "== starting MariaDB"
bash scripts/db.sh start "$run_dir/db" >/dev/null
sock="$run_dir/db/mysqld.sock"
mariadb --no-defaults --protocol=socket -S "$sock" -u "$(id -un)" quarn <<'SQL'
INSERT INTO stdcontracts (body, created)
SELECT 'Group contract

1. Goals: what we want to achieve together, and by when.
2. Meetings: when and where we meet, and how we let each other know if we cannot come.
3. Communication: the channel we use and how quickly we answer.
4. Roles: who does what (see the roles below), and how we share the work fairly.
5. Quality: how we review each other''s work before it is handed in.
6. Conflicts: how we raise a problem, and when we ask the teacher for help.

Signed by approving this contract in the tool.', NOW(6)
FROM DUAL WHERE NOT EXISTS (SELECT 1 FROM stdcontracts);
SQL

if [ ! -f "$run_dir/cert.pem" ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 30 \
    -subj /CN=localhost -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
    -keyout "$run_dir/key.pem" -out "$run_dir/cert.pem" 2>/dev/null
fi
if [ ! -f "$run_dir/token_key" ]; then
  (umask 077 && openssl rand -base64 32 >"$run_dir/token_key")
fi

consumer_key="quarn-sandbox"
consumer_secret="$(cat "$run_dir/consumer_secret" 2>/dev/null || true)"
if [ -z "$consumer_secret" ]; then
  consumer_secret="$(openssl rand -hex 16)"
  (umask 077 && echo "$consumer_secret" >"$run_dir/consumer_secret")
fi
client_id="10000000000007"
client_secret="sandbox-client-secret"
tool="https://127.0.0.1:$port"
canvas="http://127.0.0.1:$sandbox_port"

ln -sfn "$root/web" "$app/web"
ln -sfn "$run_dir/cert.pem" "$app/cert.pem"
ln -sfn "$run_dir/key.pem" "$app/key.pem"
"$python" - "$app/quarn.json" <<PY
import json, sys
config = {
    "oauth": {"consumer_key": "$consumer_key", "consumer_secret": "$consumer_secret"},
    "https": {"cert_path": "cert.pem", "key_path": "key.pem", "addr": "127.0.0.1:$port"},
    "canvas": {
        "base_url": "$canvas/api/v1",
        "client_id": "$client_id",
        "client_secret": "$client_secret",
        "auth_url": "$canvas/login/oauth2/auth",
        "token_url": "$canvas/login/oauth2/token",
        "redirect_url": "$tool/lti/checkOAuth2",
    },
    "db": {"urn": open("$run_dir/db/urn").read().strip(),
           "token_key": open("$run_dir/token_key").read().strip()},
    "educational_resources": {"course_id": 202},
    "session": {"salt": "sandbox-salt"},
}
with open(sys.argv[1], "w") as f:
    json.dump(config, f, indent=2)
PY

echo "== starting the Canvas sandbox"
"$python" tests/canvas_standin/standin.py --port "$sandbox_port" --sandbox --consent page \
  --fixture tests/canvas_standin/fixture_demo.json --tool-url "$tool" \
  --consumer-key "$consumer_key" --consumer-secret "$consumer_secret" \
  --client-id "$client_id" --client-secret "$client_secret" \
  --redirect-uri "$tool/lti/checkOAuth2" &
pids+=($!)

echo "== starting quarn"
(cd "$app" && exec "$root/build/quarn") &
pids+=($!)

for _ in $(seq 100); do
  if curl -sk -o /dev/null "$tool/" && curl -s -o /dev/null "$canvas/"; then break; fi
  sleep 0.1
done

cat <<MSG

  quarn is running at $tool (self-signed certificate: accept it once in the browser).
  Open the Canvas sandbox and launch as any demo person:

      $canvas/

  Ctrl-C stops everything.

MSG
wait -n "${pids[@]}" || true
