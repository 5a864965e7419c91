#!/usr/bin/env bash
# Throughput of an authenticated API route, GET /api/ltiinfo with a valid session, against
# nginx answering a constant JSON body of the same size with the same certificate.
#
#   bench/api.sh [QUARN_BINARY]
#
# Starts the Canvas stand-in, a private MariaDB and quarn (default: build/quarn) through
# tests/integration/harness.py, opens a session with a full launch, starts Debian's nginx as
# the current user with its own prefix, then runs h2load against both over HTTP/2
# (-c 50 -m 10) and HTTP/1.1 keep-alive (--h1 -c 50), with the header
# "Authorization: QUARN <session>". Prints requests per second, p50/p99 latency and the
# ratio quarn/nginx. Then GET /api/groups/501/roles (5 stored roles) over HTTP/2 and
# HTTP/1.1 beside mysqlslap running the route's SELECT with CLIENTS clients against the same
# MariaDB (bench/roles_bench.py); prints both rates and the ratio API/database.
# Everything started is stopped at the end.
#
# Environment:
#   REQUESTS        requests per run (default 100000)
#   CLIENTS         concurrent clients (default 50)
#   STREAMS         concurrent streams per HTTP/2 client (default 10)
#   H2LOAD_THREADS  h2load threads (default 1)
set -euo pipefail

script_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(cd "${script_dir}/.." && pwd)"
export QUARN_BINARY="$(realpath -m "${1:-${QUARN_BINARY:-${source_dir}/build/quarn}}")"
export QUARN_SOURCE_DIR="${source_dir}"
export PYTHONDONTWRITEBYTECODE=1

for tool in h2load openssl curl mysqlslap; do
  command -v "$tool" >/dev/null || {
    echo "api.sh: $tool is missing (scripts/install-deps.sh)" >&2
    exit 1
  }
done
[ -x "$QUARN_BINARY" ] || {
  echo "api.sh: no quarn binary at $QUARN_BINARY" >&2
  exit 1
}
/usr/bin/python3 "${script_dir}/api_bench.py"
echo
# GET /api/groups/{id}/roles with 5 stored roles against mysqlslap running the same SELECT
# at the same concurrency on the same MariaDB.
exec /usr/bin/python3 "${script_dir}/roles_bench.py"
