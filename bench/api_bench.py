"""Driver of bench/api.sh: GET /api/ltiinfo with a valid session, quarn against nginx."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.environ["QUARN_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "integration"))

import harness  # noqa: E402
from standin import CanvasStandIn  # noqa: E402

REQUESTS = int(os.environ.get("REQUESTS", "100000"))
CLIENTS = int(os.environ.get("CLIENTS", "50"))
STREAMS = int(os.environ.get("STREAMS", "10"))
THREADS = int(os.environ.get("H2LOAD_THREADS", "1"))
USER, COURSE = 1100, 101
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"

COMMON_HEADERS = [
    ("Access-Control-Allow-Origin", "*"),
    ("Cache-Control", "no-cache, no-store, must-revalidate"),
    ("Pragma", "no-cache"),
    ("Expires", "0"),
]


def start_quarn(q):
    """Starts quarn with its log going to a file (a pipe read by Python would slow it)."""
    log = open(os.path.join(q.workdir, "quarn.log"), "wb")
    q.proc = subprocess.Popen([harness.BINARY], cwd=q.workdir, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=log)
    log.close()
    q.wait_ready()


def start_nginx(workdir, cert, key, body):
    """nginx answering every request with `body` as application/json; returns (proc, port)."""
    port = harness.free_port()
    prefix = os.path.join(workdir, "nginx")
    os.makedirs(os.path.join(prefix, "logs"))
    os.makedirs(os.path.join(prefix, "tmp"))
    user_line = ""
    if os.getuid() == 0:
        import grp
        import pwd
        user_line = "user %s %s;" % (pwd.getpwuid(0).pw_name, grp.getgrgid(0).gr_name)
    escaped = body.replace("\\", "\\\\").replace("'", "\\'")
    headers = "\n".join("      add_header %s '%s' always;" % h for h in COMMON_HEADERS)
    conf = """%(user)s
worker_processes 2;
pid %(prefix)s/nginx.pid;
error_log %(prefix)s/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path %(prefix)s/tmp/body;
  proxy_temp_path %(prefix)s/tmp/proxy;
  fastcgi_temp_path %(prefix)s/tmp/fastcgi;
  uwsgi_temp_path %(prefix)s/tmp/uwsgi;
  scgi_temp_path %(prefix)s/tmp/scgi;
  keepalive_requests 1000000;
  keepalive_timeout 120s;
  server {
    listen 127.0.0.1:%(port)d ssl http2;
    ssl_certificate %(cert)s;
    ssl_certificate_key %(key)s;
    ssl_protocols TLSv1.2 TLSv1.3;
    location / {
      default_type application/json;
%(headers)s
      return 200 '%(body)s';
    }
  }
}
""" % {"user": user_line, "prefix": prefix, "port": port, "cert": cert, "key": key,
       "headers": headers, "body": escaped}
    conf_path = os.path.join(prefix, "nginx.conf")
    with open(conf_path, "w") as f:
        f.write(conf)
    proc = subprocess.Popen([NGINX, "-p", prefix, "-c", conf_path, "-e", "stderr",
                             "-g", "daemon off;"], stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(prefix, "logs", "stderr.log"), "wb"))
    deadline = time.time() + 10
    while time.time() < deadline:
        try:
            reply = harness.curl("GET", "https://127.0.0.1:%d/api/ltiinfo" % port, timeout=2)
            if reply.status == 200:
                return proc, port
        except (ConnectionError, ValueError):
            pass
        time.sleep(0.1)
    proc.terminate()
    raise RuntimeError("nginx did not start: see %s" % prefix)


def h2load(url, session, args, log_path):
    """One run; returns (req/s, p50 ms, p99 ms, failed, non-2xx)."""
    cmd = ["h2load", "-t", str(THREADS), "-n", str(REQUESTS), "-c", str(CLIENTS),
           "-H", "Authorization: QUARN " + session, "--log-file=" + log_path] + args + [url]
    out = subprocess.run(cmd, capture_output=True, text=True).stdout
    rps = re.search(r"finished in [^,]*, ([0-9.]+) req/s", out)
    status = re.search(r"requests: .* (\d+) failed, (\d+) errored", out)
    codes = re.search(r"status codes: (\d+) 2xx, (\d+) 3xx, (\d+) 4xx, (\d+) 5xx", out)
    durations = []
    with open(log_path) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 3:
                durations.append(int(parts[2]))
    durations.sort()

    def pct(p):
        return durations[min(len(durations) - 1, int(len(durations) * p))] / 1000.0 \
            if durations else 0.0
    non2xx = sum(int(codes.group(i)) for i in (2, 3, 4)) if codes else -1
    return (float(rps.group(1)) if rps else 0.0, pct(0.5), pct(0.99),
            int(status.group(1)) if status else -1, non2xx)


def main():
    standin = CanvasStandIn().start()
    q = harness.Quarn(standin=standin)
    work = tempfile.mkdtemp(prefix="quarn-api-bench-")
    nginx = None
    try:
        start_quarn(q)
        session = q.launch(USER, COURSE)
        reply = q.api("GET", "/ltiinfo", session)
        assert reply.status == 200, reply
        body = reply.text
        # A constant JSON text of the same length for nginx.
        filler = len(body) - len('{"pad":""}')
        constant = '{"pad":"%s"}' % ("x" * filler)
        assert len(constant) == len(body)
        nginx, nginx_port = start_nginx(work, q.cert, q.key, constant)
        targets = [("quarn", q.url("/api/ltiinfo")),
                   ("nginx", "https://127.0.0.1:%d/api/ltiinfo" % nginx_port)]
        for _, url in targets:  # warm-up
            subprocess.run(["h2load", "-n", "2000", "-c", "10", "-m", "10",
                            "-H", "Authorization: QUARN " + session, url],
                           capture_output=True)
        print("body: %d bytes; %d requests per run, %d clients" % (len(body), REQUESTS, CLIENTS))
        print("%-6s %-6s %12s %9s %9s %7s %7s" % ("proto", "server", "req/s", "p50 ms", "p99 ms",
                                                  "failed", "non-2xx"))
        for proto, args in (("h2", ["-m", str(STREAMS)]), ("h1", ["--h1", "-m", "1"])):
            results = {}
            for name, url in targets:
                r = h2load(url, session, args, os.path.join(work, "h2load.log"))
                results[name] = r
                print("%-6s %-6s %12.1f %9.2f %9.2f %7d %7d" % ((proto, name) + r))
            ratio = results["quarn"][0] / results["nginx"][0] if results["nginx"][0] else 0
            print("%-6s ratio quarn/nginx = %.2f" % (proto, ratio))
    finally:
        if nginx is not None:
            nginx.terminate()
            nginx.wait(timeout=10)
        q.stop()
        standin.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
