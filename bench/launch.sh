#!/usr/bin/env bash
# Launch throughput of quarn through the real route: signed LTI launches POSTed to
# /lti/launch over HTTP/1.1 keep-alive (TLS), each with a nonce of its own, for a user whose
# Canvas token is already stored, so every answer is the 303 to the front end.
#
#   bench/launch.sh [QUARN_BINARY]
#
# Starts the Canvas stand-in, a private MariaDB (scripts/db.sh) and quarn (default:
# build/quarn) on loopback ephemeral ports through tests/integration/harness.py, runs one
# full launch with consent to store the token, pre-signs the launches with python3-oauthlib,
# then sends them from CLIENTS processes, each on one keep-alive connection. Prints launches
# per second and p50/p99 latency. Everything started is stopped at the end.
#
# Environment:
#   LAUNCHES  launches in the measured run (default 20000; all must be signed within the
#             five-minute timestamp window, so keep it below ~100000)
#   CLIENTS   concurrent connections (default 8)
#   WARMUP    launches sent first and not measured (default 500)
set -euo pipefail

script_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source_dir="$(cd "${script_dir}/.." && pwd)"
export QUARN_BINARY="${1:-${QUARN_BINARY:-${source_dir}/build/quarn}}"
export QUARN_SOURCE_DIR="${source_dir}"
export PYTHONDONTWRITEBYTECODE=1

[ -x "$QUARN_BINARY" ] || {
  echo "launch.sh: no quarn binary at $QUARN_BINARY" >&2
  exit 1
}
exec /usr/bin/python3 "${script_dir}/launch_bench.py"
