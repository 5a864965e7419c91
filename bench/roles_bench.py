"""Driver of the roles part of bench/api.sh: GET /api/groups/501/roles (5 stored roles) over
HTTP/2 and HTTP/1.1, beside mysqlslap running the same SELECT at the same concurrency
against the same MariaDB, in one run. Prints requests (queries) per second and the ratio
API/database."""

import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE_DIR = os.environ["QUARN_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "integration"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import api_bench  # noqa: E402  (start_quarn, h2load)
import harness  # noqa: E402
from standin import CanvasStandIn  # noqa: E402

REQUESTS = api_bench.REQUESTS
CLIENTS = api_bench.CLIENTS
STREAMS = api_bench.STREAMS
GROUP, LEADER, MEMBER_IDS, COURSE = 501, 1201, range(1201, 1206), 101
# The statement the datastore runs for the route.
ROLES_SELECT = "SELECT id,groupid,roledefid,userid FROM roles WHERE groupid=%d;" % GROUP


def seed_roles(q, session):
    """Five role definitions and five roles for the group, through the API as its leader."""
    for i, user in enumerate(MEMBER_IDS, start=1):
        reply = q.api("POST", "/groups/%d/roleDefinitions" % GROUP, session,
                      body={"name": "Role %d" % i, "desc": "Role number %d" % i, "weight": i})
        assert reply.status == 201, reply
        roledef = reply.json()["id"]
        reply = q.api("POST", "/groups/%d/roles" % GROUP, session,
                      body={"user_id": user, "role_definition_id": roledef})
        assert reply.status == 201, reply
    reply = q.api("GET", "/groups/%d/roles" % GROUP, session)
    assert reply.status == 200 and len(reply.json()) == 5, reply
    return reply.text


def mysqlslap(urn, concurrency, queries):
    """The roles SELECT from `concurrency` clients over TCP; returns (queries/s, total)."""
    m = re.fullmatch(r"([^:]+):(.*)@tcp\(([^:]+):(\d+)\)/([^?]+)(\?.*)?", urn)
    user, password, host, port, db = m.group(1, 2, 3, 4, 5)
    per_client = max(1, queries // concurrency)
    out = subprocess.run(
        ["mysqlslap", "--no-defaults", "--protocol=tcp", "-h", host, "-P", port, "-u", user,
         "--password=" + password, "--create-schema=" + db, "--no-drop",
         "--query=" + ROLES_SELECT, "--concurrency=%d" % concurrency, "--iterations=1",
         "--number-of-queries=%d" % (per_client * concurrency)],
        capture_output=True, text=True, check=True).stdout
    seconds = float(re.search(r"Average number of seconds to run all queries: ([0-9.]+)",
                              out).group(1))
    per = int(re.search(r"Average number of queries per client: (\d+)", out).group(1))
    total = per * concurrency
    return (total / seconds if seconds else 0.0), total


def main():
    standin = CanvasStandIn().start()
    q = harness.Quarn(standin=standin)
    work = tempfile.mkdtemp(prefix="quarn-roles-bench-")
    try:
        api_bench.start_quarn(q)
        session = q.launch(LEADER, COURSE)
        body = seed_roles(q, session)
        url = q.url("/api/groups/%d/roles" % GROUP)
        subprocess.run(["h2load", "-n", "2000", "-c", "10", "-m", "10",
                        "-H", "Authorization: QUARN " + session, url], capture_output=True)
        mysqlslap(q.config["db"]["urn"], 10, 2000)  # warm-up

        print("GET /api/groups/%d/roles: %d bytes, 5 roles; %d requests per run, %d clients"
              % (GROUP, len(body), REQUESTS, CLIENTS))
        print("%-22s %12s %9s %9s %7s %7s" % ("run", "req/s", "p50 ms", "p99 ms", "failed",
                                              "non-2xx"))
        log = os.path.join(work, "h2load.log")
        runs = [("quarn h2 -m 1", ["-m", "1"]), ("quarn h1", ["--h1", "-m", "1"]),
                ("quarn h2 -m %d" % STREAMS, ["-m", str(STREAMS)])]
        results = {}
        for name, args in runs[:2]:
            results[name] = api_bench.h2load(url, session, args, log)
            print("%-22s %12.1f %9.2f %9.2f %7d %7d" % ((name,) + results[name]))
        db_rate, db_total = mysqlslap(q.config["db"]["urn"], CLIENTS, REQUESTS)
        print("%-22s %12.1f %9s %9s %7s %7s   (%d queries, %d clients)"
              % ("mysqlslap same SELECT", db_rate, "-", "-", "-", "-", db_total, CLIENTS))
        name, args = runs[2]
        results[name] = api_bench.h2load(url, session, args, log)
        print("%-22s %12.1f %9.2f %9.2f %7d %7d" % ((name,) + results[name]))
        for name in results:
            print("ratio %-16s / mysqlslap = %.2f (target >= 0.50)"
                  % (name, results[name][0] / db_rate if db_rate else 0))
    finally:
        q.stop()
        standin.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
