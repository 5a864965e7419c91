"""Shared pieces of the integration tests.

They run the real quarn binary on an ephemeral port with a throwaway certificate, in a
working directory made for the test, against a private MariaDB (scripts/db.sh) and the
Canvas stand-in (tests/canvas_standin). Requests go through real clients: curl for HTTP/1.1
and HTTP/2.

Environment (set by CTest): QUARN_BINARY, QUARN_SOURCE_DIR; optionally QUARN_TEST_DB_DIR,
the directory of a MariaDB already started with `scripts/db.sh start` (scripts/test.sh starts
one for the whole run); without it the first test that needs a database starts its own.
"""

import atexit
import hashlib
import itertools
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("QUARN_SOURCE_DIR") or os.path.abspath(os.path.join(HERE, "..", ".."))
BINARY = os.environ.get("QUARN_BINARY") or os.path.join(SOURCE_DIR, "build", "quarn")
DB_SCRIPT = os.path.join(SOURCE_DIR, "scripts", "db.sh")

sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "canvas_standin"))
import lti  # noqa: E402  (python3-oauthlib signer)
from standin import CanvasStandIn  # noqa: E402

CONSUMER_KEY = "quarn-test-consumer-key"
CONSUMER_SECRET = "quarn-test-consumer-secret"
SALT = "quarn-test-salt"

_counter = itertools.count(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def md5_hex(text):
    return hashlib.md5(text.encode()).hexdigest()


def make_cert(directory):
    """A throwaway self-signed certificate for 127.0.0.1 and localhost: (cert, key)."""
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", "/CN=localhost", "-keyout", key, "-out", cert,
         "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
        check=True, capture_output=True)
    return cert, key


# ----- database ---------------------------------------------------------------------------

class Database:
    """The MariaDB server of this test run, shared by all tests of the process."""

    _instance = None
    _lock = threading.Lock()

    def __init__(self):
        self.dir = os.environ.get("QUARN_TEST_DB_DIR")
        self.owned = False
        if not self.dir:
            # A short path: unix socket paths are limited to 107 bytes.
            self.dir = tempfile.mkdtemp(prefix="qdb-", dir="/tmp")
            self.owned = True
            atexit.register(self.stop)  # also when the start fails half-way
            subprocess.run(["bash", DB_SCRIPT, "start", self.dir], check=True,
                           capture_output=True, timeout=300)

    @classmethod
    def get(cls):
        with cls._lock:
            if cls._instance is None:
                cls._instance = Database()
            return cls._instance

    def stop(self):
        if self.owned:
            subprocess.run(["bash", DB_SCRIPT, "stop", self.dir], capture_output=True)
            shutil.rmtree(self.dir, ignore_errors=True)
            self.owned = False

    def fresh(self, name=None):
        """Creates an empty database with the schema; returns (name, urn)."""
        name = name or "qt_%d_%d" % (os.getpid(), next(_counter))
        out = subprocess.run(["bash", DB_SCRIPT, "fresh", self.dir, name], check=True,
                             capture_output=True, text=True, timeout=120)
        return name, out.stdout.strip().splitlines()[-1]

    @property
    def socket(self):
        return os.path.join(self.dir, "mysqld.sock")

    def sql(self, database, statement):
        """Runs SQL as the administrator; returns the rows as lists of texts."""
        out = subprocess.run(
            ["mariadb", "--no-defaults", "--protocol=socket", "-S", self.socket,
             "-u", _os_user(), "--batch", "--skip-column-names", database, "-e", statement],
            check=True, capture_output=True, text=True, timeout=60)
        return [line.split("\t") for line in out.stdout.splitlines()]


def _os_user():
    import pwd
    return pwd.getpwuid(os.getuid()).pw_name


# ----- HTTP client --------------------------------------------------------------------------

class Reply:
    def __init__(self, status, headers, body, proto):
        self.status = status
        self.headers = headers  # lower-case name -> list of values
        self.body = body        # bytes
        self.proto = proto      # "1.1" or "2"

    @property
    def text(self):
        return self.body.decode("utf-8", errors="replace")

    def json(self):
        return json.loads(self.body)

    def header(self, name, default=None):
        values = self.headers.get(name.lower())
        return values[0] if values else default

    def __repr__(self):
        return "Reply(%d, %r)" % (self.status, self.body[:200])


def curl(method, url, headers=None, body=None, http2=False, timeout=30, extra=None):
    """One request with the curl command-line client; TLS verification off (throwaway cert)."""
    args = ["curl", "-sk", "--max-time", str(timeout), "--path-as-is",
            "--http2" if http2 else "--http1.1"]
    if method == "HEAD":
        args += ["-I"]  # the header block only; the body stays empty
    else:
        args += ["-X", method, "-D", "-", "-o", "-"]
    for name, value in (headers or {}).items() if isinstance(headers, dict) else (headers or []):
        args += ["-H", "%s: %s" % (name, value)] if value != "" else ["-H", "%s;" % name]
    data_file = None
    if body is not None:
        data_file = tempfile.NamedTemporaryFile(delete=False)
        data_file.write(body if isinstance(body, bytes) else body.encode())
        data_file.close()
        args += ["--data-binary", "@" + data_file.name]
    args += extra or []
    args.append(url)
    try:
        out = subprocess.run(args, capture_output=True, timeout=timeout + 10)
    finally:
        if data_file:
            os.unlink(data_file.name)
    if out.returncode != 0 and not out.stdout:
        raise ConnectionError("curl %s %s failed (%d): %s" % (method, url, out.returncode,
                                                               out.stderr.decode()))
    return _parse_curl_output(out.stdout)


def _parse_curl_output(raw):
    # Skip interim 1xx blocks; the last header block before the body is the reply's.
    while True:
        head, sep, rest = raw.partition(b"\r\n\r\n")
        if not sep:
            raise ValueError("no header block in curl output: %r" % raw[:200])
        status_line = head.split(b"\r\n", 1)[0].decode()
        m = re.match(r"HTTP/(\S+) (\d{3})", status_line)
        if not m:
            raise ValueError("bad status line %r" % status_line)
        status = int(m.group(2))
        if 100 <= status < 200:
            raw = rest
            continue
        headers = {}
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.decode("latin-1").partition(":")
            headers.setdefault(name.strip().lower(), []).append(value.strip())
        return Reply(status, headers, rest, m.group(1))


# ----- the service ----------------------------------------------------------------------------

class Quarn:
    """The real binary in a working directory of its own.

    `config` is merged over a complete configuration that points at the stand-in (when one
    is given) and a fresh database; `None` as a value removes the key. Use as a context
    manager or call start()/stop().
    """

    def __init__(self, standin=None, config=None, database=True, static_files=None,
                 raw_config=None, write_config=True, static_dir=None):
        self.standin = standin
        self.workdir = tempfile.mkdtemp(prefix="quarn-test-")
        self.cert, self.key = make_cert(self.workdir)
        self.port = free_port()
        self.origin = "https://127.0.0.1:%d" % self.port
        self.db = Database.get() if database else None
        self.db_name, urn = self.db.fresh() if database else (None, "")
        base = {
            "oauth": {"consumer_key": CONSUMER_KEY, "consumer_secret": CONSUMER_SECRET},
            "https": {"cert_path": "cert.pem", "key_path": "key.pem",
                      "addr": "127.0.0.1:%d" % self.port},
            "canvas": {"base_url": "", "client_id": "", "client_secret": "", "auth_url": "",
                       "token_url": "", "redirect_url": self.origin + "/lti/checkOAuth2"},
            "db": {"urn": urn},
            "educational_resources": {"course_id": 0},
            "session": {"salt": SALT},
        }
        if standin is not None:
            base["canvas"].update({
                "base_url": standin.api_url,
                "client_id": standin.client_id,
                "client_secret": standin.client_secret,
                "auth_url": standin.base_url + "/login/oauth2/auth",
                "token_url": standin.base_url + "/login/oauth2/token",
            })
            standin.redirect_uris = [self.origin + "/lti/checkOAuth2"]
        self.config = _merge(base, config or {})
        if write_config:
            with open(os.path.join(self.workdir, "quarn.json"), "w") as f:
                f.write(raw_config if raw_config is not None else json.dumps(self.config))
        # static_dir (for instance the built web/static) is copied in whole; static_files
        # (name -> content) are written over it, or over a one-line index page without it.
        if static_dir is not None:
            shutil.copytree(static_dir, os.path.join(self.workdir, "web", "static"))
            static = {}
        else:
            static = {"index.html": "<!doctype html><title>quarn</title><p>front end</p>\n"}
        static.update(static_files or {})
        for name, content in static.items():
            path = os.path.join(self.workdir, "web", "static", name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content if isinstance(content, bytes) else content.encode())
        self.proc = None
        self.lines = []
        self._lines_lock = threading.Condition()
        self._reader = None

    # lifecycle

    def start(self, wait=True):
        self.proc = subprocess.Popen([BINARY], cwd=self.workdir, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self._reader = threading.Thread(target=self._read_log, daemon=True)
        self._reader.start()
        if wait:
            self.wait_ready()
        return self

    def wait_ready(self, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("quarn exited with %d:\n%s" % (self.proc.returncode,
                                                                  self.log_text()))
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=1):
                    return
            except OSError:
                time.sleep(0.05)
        raise TimeoutError("quarn did not listen on %d:\n%s" % (self.port, self.log_text()))

    def wait_exit(self, timeout=30):
        """Waits for the process to end by itself; returns its exit status."""
        code = self.proc.wait(timeout=timeout)
        self._reader.join(timeout=5)
        return code

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self._reader is not None:
            self._reader.join(timeout=5)
        if self.proc is not None and self.proc.stderr is not None:
            self.proc.stderr.close()
        shutil.rmtree(self.workdir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # the log

    def _read_log(self):
        for raw in self.proc.stderr:
            line = raw.decode("utf-8", errors="replace").rstrip("\n")
            with self._lines_lock:
                self.lines.append(line)
                self._lines_lock.notify_all()

    def log_text(self):
        with self._lines_lock:
            return "\n".join(self.lines)

    def messages(self):
        """Log lines without their "YYYY/MM/DD HH:MM:SS " prefix."""
        with self._lines_lock:
            return [_strip_stamp(line) for line in self.lines]

    def mark(self):
        """A position in the log; pass it to messages_since / wait_for."""
        with self._lines_lock:
            return len(self.lines)

    def messages_since(self, mark):
        with self._lines_lock:
            return [_strip_stamp(line) for line in self.lines[mark:]]

    def wait_for(self, pattern, since=0, timeout=10):
        """Waits for a log message matching the regular expression; returns it."""
        rx = re.compile(pattern)
        deadline = time.time() + timeout
        with self._lines_lock:
            while True:
                for line in self.lines[since:]:
                    msg = _strip_stamp(line)
                    if rx.search(msg):
                        return msg
                left = deadline - time.time()
                if left <= 0:
                    raise AssertionError("no log line matches %r; log:\n%s" %
                                         (pattern, "\n".join(self.lines)))
                self._lines_lock.wait(left)

    # requests

    def url(self, path):
        return self.origin + path

    def request(self, method, path, headers=None, body=None, http2=False, timeout=30,
                extra=None):
        return curl(method, self.url(path), headers=headers, body=body, http2=http2,
                    timeout=timeout, extra=extra)

    def api(self, method, path, session, body=None, http2=False, content_type=None):
        """An API request with "Authorization: QUARN <session>"; a body that is not bytes or
        text is sent as JSON with "Content-Type: application/json"."""
        headers = {"Authorization": "QUARN " + session}
        if body is not None and not isinstance(body, (bytes, str)):
            body = json.dumps(body)
            content_type = content_type or "application/json"
        if content_type:
            headers["Content-Type"] = content_type
        return self.request(method, "/api" + path, headers=headers, body=body, http2=http2)

    # launches

    def launch_params(self, user_id, course_id, roles=None, **extra):
        """Launch parameters as Canvas sends them for a user of the stand-in's fixture."""
        fixture = self.standin.fixture
        user = fixture.users[user_id]
        params = {
            "lti_message_type": "basic-lti-launch-request",
            "lti_version": "LTI-1p0",
            "resource_link_id": "4dde05e8ca1973bcca9bffc13e1548820eee93a3",
            "resource_link_title": "Group Contracts",
            "user_id": user["lti_user_id"],
            "roles": roles if roles is not None else fixture.lti_roles(course_id, user_id),
            "lis_person_name_full": user["name"],
            "custom_canvas_user_id": str(user_id),
            "custom_canvas_course_id": str(course_id),
            "custom_canvas_api_domain": self.standin.api_domain,
            "context_id": "ctx%d" % course_id,
            "launch_presentation_document_target": "iframe",
            "launch_presentation_locale": "en",
            "tool_consumer_info_product_family_code": "canvas",
            "oauth_callback": "about:blank",
        }
        params.update(extra)
        return params

    def post_launch(self, params, url=None, consumer_key=CONSUMER_KEY,
                    consumer_secret=CONSUMER_SECRET, timestamp=None, nonce=None, http2=False,
                    headers=None):
        """Signs the parameters with python3-oauthlib and POSTs them to /lti/launch."""
        url = url or self.url("/lti/launch")
        body, fields = lti.signed_launch(url, consumer_key, consumer_secret, params,
                                         timestamp=timestamp, nonce=nonce)
        h = {"Content-Type": "application/x-www-form-urlencoded"}
        h.update(headers or {})
        reply = self.request("POST", "/lti/launch", headers=h, body=body, http2=http2)
        reply.fields = fields
        return reply

    def session_id(self, user_id, course_id):
        user = self.standin.fixture.users[user_id]
        return md5_hex("%s:%s:%s:%s" % (SALT, self.standin.api_domain, user["lti_user_id"],
                                        course_id))

    def token_user_id(self, user_id):
        user = self.standin.fixture.users[user_id]
        return md5_hex("%s:%s:%s" % (SALT, self.standin.api_domain, user["lti_user_id"]))

    def launch(self, user_id, course_id, roles=None):
        """The whole launch road for a fixture user: signed launch, consent at the stand-in
        (when no token is stored), callback; returns the session identifier."""
        reply = self.post_launch(self.launch_params(user_id, course_id, roles=roles))
        if reply.status != 303:
            raise AssertionError("launch answered %d: %s" % (reply.status, reply.text))
        location = reply.header("location")
        if not location.startswith("/?session="):
            self.standin.set_current_user(user_id)
            consent = curl("GET", location)
            if consent.status not in (302, 303):
                raise AssertionError("consent answered %d: %s" % (consent.status, consent.text))
            callback = consent.header("location")
            assert callback.startswith(self.origin), callback
            back = self.request("GET", callback[len(self.origin):])
            if back.status != 303:
                raise AssertionError("callback answered %d: %s" % (back.status, back.text))
            location = back.header("location")
        session = location[len("/?session="):]
        assert re.fullmatch(r"[0-9a-f]{32}", session), location
        return session


def _strip_stamp(line):
    return re.sub(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ", "", line, count=1)


def _merge(base, override):
    out = dict(base)
    for k, v in override.items():
        if v is None:
            out.pop(k, None)
        elif isinstance(v, dict) and isinstance(out.get(k), dict):
            out[k] = _merge(out[k], v)
        else:
            out[k] = v
    return out


def query_of(url):
    """The query parameters of a URL as a dict of lists."""
    return urllib.parse.parse_qs(urllib.parse.urlsplit(url).query, keep_blank_values=True)
