"""Driver of bench/launch.sh: pre-signed launches over HTTP/1.1 keep-alive, timed."""

import http.client
import multiprocessing
import os
import ssl
import statistics
import sys
import time

SOURCE_DIR = os.environ["QUARN_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "integration"))

import harness  # noqa: E402
import lti  # noqa: E402
from standin import CanvasStandIn  # noqa: E402

LAUNCHES = int(os.environ.get("LAUNCHES", "20000"))
CLIENTS = int(os.environ.get("CLIENTS", "8"))
WARMUP = int(os.environ.get("WARMUP", "500"))
USER, COURSE = 1201, 101


def sign_all(q, count, prefix):
    params = q.launch_params(USER, COURSE)
    url = q.url("/lti/launch")
    bodies = []
    for i in range(count):
        body, _ = lti.signed_launch(url, harness.CONSUMER_KEY, harness.CONSUMER_SECRET, params,
                                    nonce="%s-%d-%d" % (prefix, os.getpid(), i))
        bodies.append(body.encode())
    return bodies


def client(port, bodies, expected_location, out):
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    conn = http.client.HTTPSConnection("127.0.0.1", port, context=ctx)
    headers = {"Content-Type": "application/x-www-form-urlencoded"}
    latencies = []
    bad = 0
    for body in bodies:
        t0 = time.perf_counter()
        conn.request("POST", "/lti/launch", body=body, headers=headers)
        reply = conn.getresponse()
        reply.read()
        latencies.append(time.perf_counter() - t0)
        if reply.status != 303 or reply.getheader("Location") != expected_location:
            bad += 1
    conn.close()
    out.put((latencies, bad))


def run(q, bodies, expected_location):
    out = multiprocessing.Queue()
    shares = [bodies[i::CLIENTS] for i in range(CLIENTS)]
    procs = [multiprocessing.Process(target=client, args=(q.port, s, expected_location, out))
             for s in shares]
    t0 = time.perf_counter()
    for p in procs:
        p.start()
    results = [out.get() for _ in procs]
    wall = time.perf_counter() - t0
    for p in procs:
        p.join()
    latencies = sorted(x for r in results for x in r[0])
    bad = sum(r[1] for r in results)
    return wall, latencies, bad


def main():
    standin = CanvasStandIn().start()
    q = harness.Quarn(standin=standin)
    try:
        q.start()
        session = q.launch(USER, COURSE)  # consent once: the token is stored from here on
        expected = "/?session=" + session
        print("signing %d launches with python3-oauthlib ..." % (LAUNCHES + WARMUP), flush=True)
        warm = sign_all(q, WARMUP, "warm")
        bodies = sign_all(q, LAUNCHES, "run")
        if WARMUP:
            run(q, warm, expected)
        wall, lat, bad = run(q, bodies, expected)
        pct = lambda p: lat[min(len(lat) - 1, int(p * len(lat)))] * 1000  # noqa: E731
        print("launches: %d over %d keep-alive HTTP/1.1 connections, %d not answered 303 to "
              "the front end" % (len(lat), CLIENTS, bad))
        print("throughput: %.0f launches/s (%.2f s)" % (len(lat) / wall, wall))
        print("latency: p50 %.2f ms, p99 %.2f ms, mean %.2f ms, max %.2f ms" % (
            pct(0.50), pct(0.99), statistics.mean(lat) * 1000, lat[-1] * 1000))
        if bad:
            sys.exit(1)
    finally:
        q.stop()
        standin.stop()


if __name__ == "__main__":
    main()
