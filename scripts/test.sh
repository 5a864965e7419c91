#!/usr/bin/env bash
# Runs every test of quarn on a fresh Debian 12 machine: installs what is missing, builds the
# service and the front end, starts a private MariaDB, and runs the unit tests, the
# integration tests (real binary, real database, real HTTP/1.1 and HTTP/2 clients, Canvas
# stand-in) and the browser tests through CTest; then the unit tests once more under
# AddressSanitizer and UndefinedBehaviorSanitizer. Exits non-zero on any failure.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="$(nproc)"

bash scripts/install-deps.sh

echo "== front end"
(cd web && npm ci --no-audit --no-fund --loglevel=error && npm run build && npm test)

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$jobs"

echo "== sanitizer build of the unit tests"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUARN_SANITIZE=ON \
  -DQUARN_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs" --target unit_tests

db_dir="$(mktemp -d /tmp/quarn-db.XXXXXX)"
cleanup() {
  bash scripts/db.sh stop "$db_dir" >/dev/null 2>&1 || true
  rm -rf "$db_dir"
}
trap cleanup EXIT
echo "== private MariaDB in $db_dir"
bash scripts/db.sh start "$db_dir" >/dev/null
export QUARN_TEST_DB_DIR="$db_dir"

status=0
echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -L unit --output-on-failure -j2 || status=1

echo "== all tests"
ctest --test-dir build --output-on-failure -j2 || status=1
exit "$status"
