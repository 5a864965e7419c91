#!/usr/bin/python3
"""A Canvas LMS stand-in for the integration tests and the local sandbox.

It plays Canvas in the three roles the tool meets it in: OAuth2 authorization server
(/login/oauth2/auth, /login/oauth2/token), REST API under /api/v1 (groups, group members,
modules, module items, users), and, in sandbox mode, LTI 1.0 tool consumer (a landing page
whose buttons make the browser post a signed launch to the tool). Replies follow Canvas's
shapes: paging with Link headers, bearer errors with WWW-Authenticate, token grant replies.

Tests drive it through the control API under /__control/ (JSON over HTTP) or directly
through the methods of CanvasStandIn. Python 3 standard library plus python3-oauthlib.
"""

import argparse
import copy
import hashlib
import html
import json
import os
import re
import secrets
import signal
import string
import sys
import threading
import time
from base64 import b64decode
from http.cookies import SimpleCookie
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlencode, urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lti  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_FIXTURE = os.path.join(HERE, "fixture_test.json")

CODE_LIFETIME = 600  # seconds; Canvas's authorization codes live 10 minutes
DEFAULT_EXPIRES_IN = 3600
DEFAULT_PER_PAGE = 10
MAX_PER_PAGE = 100
MAX_EMBEDDED_ITEMS = 100
USER_COOKIE = "canvas_standin_user"

# The scopes a developer key may hold, and the scope each REST route needs.
SCOPE_USERINFO = "/auth/userinfo"
SCOPE_COURSE_GROUPS = "url:GET|/api/v1/courses/:course_id/groups"
SCOPE_GROUP_CATEGORIES = "url:GET|/api/v1/courses/:course_id/group_categories"
SCOPE_MODULES = "url:GET|/api/v1/courses/:course_id/modules"
SCOPE_MODULE_ITEMS = "url:GET|/api/v1/courses/:course_id/modules/:module_id/items"
SCOPE_GROUP_USERS = "url:GET|/api/v1/groups/:group_id/users"
SCOPE_GROUP = "url:GET|/api/v1/groups/:group_id"
SCOPE_USER = "url:GET|/api/v1/users/:id"
ALL_SCOPES = [SCOPE_USERINFO, SCOPE_COURSE_GROUPS, SCOPE_GROUP_CATEGORIES, SCOPE_MODULES,
              SCOPE_MODULE_ITEMS, SCOPE_GROUP_USERS, SCOPE_GROUP, SCOPE_USER]

# Canvas's error bodies (token endpoint and REST), by case.
TOKEN_ERRORS = {
    "unknown_client": (401, "invalid_client", "unknown client"),
    "bad_secret": (401, "invalid_client", "invalid client"),
    "code_not_found": (400, "invalid_grant", "authorization_code not found"),
    "incorrect_client": (400, "invalid_grant", "incorrect client"),
    "no_code": (400, "invalid_request",
                "You must provide the code parameter when using the authorization_code grant type"),
    "refresh_not_found": (400, "invalid_request", "refresh_token not found"),
    "no_refresh": (400, "invalid_request",
                   "You must provide the refresh_token parameter when using the refresh_token "
                   "grant type"),
    "bad_redirect": (400, "invalid_request", "redirect_uri does not match client settings"),
    "unsupported_grant": (400, "unsupported_grant_type",
                          "The grant_type you requested is not currently supported"),
}
BEARER_CHALLENGE = 'Bearer realm="canvas-lms"'
INVALID_TOKEN = {"errors": [{"message": "Invalid access token."}]}
NO_USER = {"status": "unauthenticated", "errors": [{"message": "user authorization required"}]}
INSUFFICIENT_SCOPES = {"errors": [{"message": "Insufficient scopes on access token."}]}
UNAUTHORIZED = {"status": "unauthorized",
                "errors": [{"message": "user not authorized to perform that action"}]}
NOT_FOUND = {"errors": [{"message": "The specified resource does not exist."}]}

TOKEN_ALPHABET = string.ascii_letters + string.digits


def _canvas_token():
    return "1~" + "".join(secrets.choice(TOKEN_ALPHABET) for _ in range(64))


def _base36(n):
    digits = "0123456789abcdefghijklmnopqrstuvwxyz"
    out = ""
    while True:
        n, r = divmod(n, 36)
        out = digits[r] + out
        if n == 0:
            return out


def _int_or_none(text):
    try:
        return int(text)
    except (TypeError, ValueError):
        return None


def _truthy(text):
    return str(text).lower() in ("true", "1", "yes", "on")


class HttpError(Exception):
    """A reply that ends a request: status, JSON (or text) body, extra headers."""

    def __init__(self, status, body, headers=None):
        super().__init__(status)
        self.status = status
        self.body = body
        self.headers = headers or {}


class Fixture:
    """The Canvas data: users, courses with enrollments, group categories, groups, modules."""

    def __init__(self, data):
        self.raw = data
        self.account_name = data.get("account_name", "Example University")
        self.developer_key = dict(data.get("developer_key", {}))
        self.lti = dict(data.get("lti", {}))
        self.users = {u["id"]: u for u in data.get("users", [])}
        self.courses = {}
        self.groups = {}
        self.categories = {}
        for c in data.get("courses", []):
            course = dict(c)
            course["roles"] = {}  # user id -> enrollment type
            for e in c.get("enrollments", []):
                course["roles"][e["user_id"]] = e["type"]
            for cat in c.get("group_categories", []):
                self.categories[cat["id"]] = dict(cat, course_id=c["id"])
            for g in c.get("groups", []):
                self.groups[g["id"]] = dict(g, course_id=c["id"])
            course["modules"] = [self._expand_module(m) for m in c.get("modules", [])]
            self.courses[c["id"]] = course

    @staticmethod
    def _expand_module(m):
        module = dict(m)
        gen = module.pop("generate_items", None)
        items = list(module.get("items", []))
        if gen:
            for n in range(1, gen["count"] + 1):
                item = {"id": gen["first_id"] + n - 1, "title": gen["title"].format(n=n),
                        "type": gen.get("type", "Page"), "indent": 0}
                if "page_url" in gen:
                    item["page_url"] = gen["page_url"].format(n=n)
                items.append(item)
        module["items"] = items
        return module

    def role(self, course_id, user_id):
        course = self.courses.get(course_id)
        return None if course is None else course["roles"].get(user_id)

    def is_teacher(self, course_id, user_id):
        return self.role(course_id, user_id) in ("TeacherEnrollment", "TaEnrollment",
                                                 "DesignerEnrollment")

    def lti_roles(self, course_id, user_id):
        return {"TeacherEnrollment": "Instructor", "StudentEnrollment": "Learner",
                "TaEnrollment": "urn:lti:role:ims/lis/TeachingAssistant",
                "DesignerEnrollment": "ContentDeveloper"}.get(
                    self.role(course_id, user_id), "urn:lti:sysrole:ims/lis/None")


class CanvasStandIn:
    """The stand-in server. start() binds and serves on a background thread; stop() ends it."""

    def __init__(self, fixture_path=None, host="127.0.0.1", port=0, consent="auto",
                 client_id=None, client_secret=None, redirect_uri=None, sandbox=False,
                 tool_url=None, consumer_key=None, consumer_secret=None, certfile=None,
                 keyfile=None):
        self.fixture_path = fixture_path or DEFAULT_FIXTURE
        with open(self.fixture_path, encoding="utf-8") as f:
            self.fixture = Fixture(json.load(f))
        key = self.fixture.developer_key
        self.client_id = str(client_id or key.get("client_id", "10000000000001"))
        self.client_secret = client_secret or key.get("client_secret", "secret")
        self.tool_url = (tool_url or self.fixture.lti.get("tool_url", "https://127.0.0.1:8443"))
        self.tool_url = self.tool_url.rstrip("/")
        if redirect_uri is None and sandbox and tool_url:
            redirect_uri = self.tool_url + "/lti/checkOAuth2"
        self.redirect_uris = ([redirect_uri] if redirect_uri
                              else list(key.get("redirect_uris", [])))
        self.tool_name = key.get("name", "LTI tool")
        self.require_scopes = key.get("require_scopes", True)
        self.sandbox = sandbox
        self.consumer_key = consumer_key or self.fixture.lti.get("consumer_key", "consumer-key")
        self.consumer_secret = (consumer_secret
                                or self.fixture.lti.get("consumer_secret", "consumer-secret"))
        self.host = host
        self.port = port
        self.initial_consent = consent
        self.certfile = certfile
        self.keyfile = keyfile
        self.lock = threading.RLock()
        self.server = None
        self.thread = None
        self.reset()

    # ----- lifecycle -------------------------------------------------------------------------

    def start(self):
        standin = self

        class Handler(RequestHandler):
            pass

        Handler.standin = standin
        self.server = ThreadingHTTPServer((self.host, self.port), Handler)
        self.server.daemon_threads = True
        if self.certfile:
            import ssl
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(self.certfile, self.keyfile)
            self.server.socket = ctx.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, args=(0.05,),
                                       name="canvas-standin", daemon=True)
        self.thread.start()
        return self

    def stop(self):
        if self.server is not None:
            self.server.shutdown()
            self.server.server_close()
            self.thread.join()
            self.server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def base_url(self):
        return "%s://%s:%d" % ("https" if self.certfile else "http", self.host, self.port)

    @property
    def api_url(self):
        return self.base_url + "/api/v1"

    @property
    def api_domain(self):
        return "%s:%d" % (self.host, self.port)

    # ----- control (also served under /__control/) --------------------------------------------

    def reset(self):
        """Forgets every code, token, recorded request and injected failure; back to start."""
        with self.lock:
            self.clock_offset = 0.0
            self.consent = self.initial_consent
            self.current_user = None
            self.deny_next = False
            self.default_expires_in = DEFAULT_EXPIRES_IN
            self.codes = {}            # code -> {user_id, client_id, redirect_uri, scopes, at}
            self.access_tokens = {}    # token -> {user_id, expires_at, refresh, scopes}
            self.refresh_tokens = {}   # token -> {user_id, client_id, access, scopes, expires_in}
            self.pending = {}          # consent page id -> auth request
            self.failures = []         # injected failures, first match wins
            self.recorded = []
            self.group_refusal_status = 404

    def requests(self, path_prefix=None):
        """Recorded requests (not control ones), oldest first; optionally by path prefix."""
        with self.lock:
            out = [copy.deepcopy(r) for r in self.recorded]
        if path_prefix:
            out = [r for r in out if r["path"].startswith(path_prefix)]
        return out

    def clear_requests(self):
        with self.lock:
            self.recorded = []

    def set_current_user(self, user_id):
        """The user who is logged in to Canvas and consents on /login/oauth2/auth."""
        with self.lock:
            self.current_user = None if user_id is None else int(user_id)

    def deny_next_consent(self):
        """The next authorization request is answered with error=access_denied."""
        with self.lock:
            self.deny_next = True

    def set_consent_mode(self, mode):
        if mode not in ("auto", "page"):
            raise ValueError("consent mode must be auto or page")
        with self.lock:
            self.consent = mode

    def set_default_expires_in(self, seconds):
        """expires_in of tokens issued from now on (None: tokens without expiry)."""
        with self.lock:
            self.default_expires_in = None if seconds is None else int(seconds)

    def set_group_refusal_status(self, status):
        """Status for GET /groups/:id of a group the user may not see (404; 401 legacy)."""
        with self.lock:
            self.group_refusal_status = int(status)

    def configure_client(self, client_id=None, client_secret=None, redirect_uri=None,
                         require_scopes=None):
        """Changes the registered developer key (None leaves a value as it is)."""
        with self.lock:
            if client_id is not None:
                self.client_id = str(client_id)
            if client_secret is not None:
                self.client_secret = client_secret
            if redirect_uri is not None:
                self.redirect_uris = [redirect_uri]
            if require_scopes is not None:
                self.require_scopes = bool(require_scopes)

    def launch_params(self, user_id, course_id, **overrides):
        """The unsigned parameters of Canvas's launch of the tool by this user in this course,
        as (name, value) pairs; `overrides` replace or add parameters (None removes one)."""
        pairs = launch_params(self, int(user_id), int(course_id))
        out = [(k, overrides.pop(k) if k in overrides else v) for k, v in pairs]
        out += list(overrides.items())
        return [(k, v) for k, v in out if v is not None]

    def signed_launch(self, user_id, course_id, launch_url=None, consumer_key=None,
                      consumer_secret=None, timestamp=None, nonce=None, **overrides):
        """(body, fields) of a signed launch as Canvas would post it to the tool."""
        return lti.signed_launch(launch_url or self.tool_url + "/lti/launch",
                                 consumer_key or self.consumer_key,
                                 consumer_secret or self.consumer_secret,
                                 self.launch_params(user_id, course_id, **overrides),
                                 timestamp, nonce)

    def user(self, user_id):
        """The fixture's record of a user (id, name, lti_user_id, ...)."""
        return copy.deepcopy(self.fixture.users[int(user_id)])

    def advance_clock(self, seconds):
        """Moves the stand-in's clock forward (ages codes and tokens without waiting)."""
        with self.lock:
            self.clock_offset += float(seconds)

    def now(self):
        return time.time() + self.clock_offset

    def issue_token(self, user_id, expires_in="default", scopes=None):
        """Issues a token pair for a user as a code grant would; returns the grant's reply."""
        with self.lock:
            user = self.fixture.users.get(int(user_id))
            if user is None:
                raise KeyError("unknown user %s" % user_id)
            if expires_in == "default":
                expires_in = self.default_expires_in
            refresh = _canvas_token()
            self.refresh_tokens[refresh] = {
                "user_id": user["id"], "client_id": self.client_id, "access": None,
                "scopes": list(ALL_SCOPES if scopes is None else scopes),
                "expires_in": expires_in}
            reply = self._new_access(refresh, expires_in)
            reply["refresh_token"] = refresh
            return reply

    def expire_token(self, access_token):
        """Makes an access token expired now (its refresh token stays usable)."""
        with self.lock:
            info = self.access_tokens.get(access_token)
            if info is None:
                return False
            info["expires_at"] = self.now() - 1
            return True

    def revoke_refresh_token(self, refresh_token):
        """Deletes a refresh token and its access token (as a user deleting the token)."""
        with self.lock:
            info = self.refresh_tokens.pop(refresh_token, None)
            if info and info["access"]:
                self.access_tokens.pop(info["access"], None)
            return info is not None

    def token_user(self, access_token):
        """The user id a live access token belongs to, else None."""
        with self.lock:
            info = self.access_tokens.get(access_token)
            if info is None or (info["expires_at"] is not None
                                and info["expires_at"] <= self.now()):
                return None
            return info["user_id"]

    def fail(self, target, times=1, status=500, body=None, headers=None, content_type=None,
             method=None):
        """The next `times` requests to `target` get this reply instead of the real one.

        target: "token" (the token endpoint), "auth" (the authorization endpoint), or a path
        such as "/api/v1/groups/501" (exact) or "/api/v1/courses/101/*" (prefix). body: a
        dict or list (sent as JSON), a str (sent as is; "" or None gives an empty body).
        content_type defaults to application/json for JSON bodies and text/plain otherwise.
        """
        if target == "token":
            target = "/login/oauth2/token"
        elif target == "auth":
            target = "/login/oauth2/auth"
        with self.lock:
            self.failures.append({"target": target, "times": int(times), "status": int(status),
                                  "body": body, "headers": dict(headers or {}),
                                  "content_type": content_type, "method": method})

    def clear_failures(self):
        with self.lock:
            self.failures = []

    def state(self):
        """A summary for tests: live codes and tokens."""
        with self.lock:
            now = self.now()
            return {
                "codes": len(self.codes),
                "access_tokens": [
                    {"user_id": t["user_id"], "expired": t["expires_at"] is not None
                     and t["expires_at"] <= now} for t in self.access_tokens.values()],
                "refresh_tokens": len(self.refresh_tokens),
                "current_user": self.current_user,
                "consent": self.consent,
                "default_expires_in": self.default_expires_in,
                "failures": copy.deepcopy(self.failures),
            }

    # ----- internals (called with self.lock held unless said otherwise) ----------------------

    def _new_access(self, refresh, expires_in):
        info = self.refresh_tokens[refresh]
        if info["access"]:
            self.access_tokens.pop(info["access"], None)  # the old one stops working at once
        access = _canvas_token()
        info["access"] = access
        self.access_tokens[access] = {
            "user_id": info["user_id"], "refresh": refresh, "scopes": info["scopes"],
            "expires_at": None if expires_in is None else self.now() + expires_in}
        user = self.fixture.users[info["user_id"]]
        reply = {"access_token": access, "token_type": "Bearer",
                 "user": {"id": user["id"], "name": user["name"],
                          "global_id": str(10000000000000 + user["id"]),
                          "effective_locale": user.get("locale") or "en"},
                 "canvas_region": "us-east-1"}
        if expires_in is not None:
            reply["expires_in"] = expires_in
        return reply

    def _take_failure(self, method, path):
        with self.lock:
            for f in self.failures:
                if f["method"] and f["method"].upper() != method:
                    continue
                t = f["target"]
                if path == t or (t.endswith("*") and path.startswith(t[:-1])):
                    f["times"] -= 1
                    if f["times"] <= 0:
                        self.failures.remove(f)
                    return f
        return None


class RequestHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "CanvasStandIn/1.0"
    standin = None  # set per server

    def log_message(self, format, *args):  # noqa: A002 - quiet unless asked
        if os.environ.get("CANVAS_STANDIN_LOG"):
            sys.stderr.write("canvas-standin: " + (format % args) + "\n")

    # ----- plumbing ---------------------------------------------------------------------------

    def do_GET(self):
        self._dispatch("GET")

    def do_POST(self):
        self._dispatch("POST")

    def do_PUT(self):
        self._dispatch("PUT")

    def do_DELETE(self):
        self._dispatch("DELETE")

    def do_HEAD(self):
        self._dispatch("HEAD")

    def _dispatch(self, method):
        s = self.standin
        parts = urlsplit(self.path)
        self.url_path = parts.path
        self.raw_query = parts.query
        self.query = parse_qsl(parts.query, keep_blank_values=True)
        self.body = self._read_body()
        self.form = []
        ctype = (self.headers.get("Content-Type") or "").split(";")[0].strip().lower()
        if ctype == "application/x-www-form-urlencoded":
            self.form = parse_qsl(self.body.decode("utf-8", "replace"), keep_blank_values=True)
        self.reply_headers = []
        try:
            if self.url_path.startswith("/__control/"):
                self._control(method)
                return
            with s.lock:
                s.recorded.append({
                    "method": method, "path": self.url_path, "query": self.raw_query,
                    "query_params": list(map(list, self.query)),
                    "headers": {k: v for k, v in self.headers.items()},
                    "form": list(map(list, self.form)),
                    "body": self.body.decode("utf-8", "replace"), "time": s.now()})
            injected = s._take_failure(method, self.url_path)
            if injected:
                self._send_injected(injected)
                return
            self._route(method)
        except HttpError as e:
            self._send_json(e.status, e.body, e.headers)
        except (BrokenPipeError, ConnectionResetError):
            pass
        except Exception as e:  # noqa: BLE001 - a fault of the stand-in itself
            import traceback
            traceback.print_exc()
            self._send_json(500, {"errors": [{"message": "stand-in fault: %r" % e}]})

    def _read_body(self):
        if (self.headers.get("Transfer-Encoding") or "").lower() == "chunked":
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _send(self, status, body=b"", content_type=None, headers=None):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        for k, v in self.reply_headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _send_json(self, status, obj, headers=None):
        body = json.dumps(obj).encode()
        self._send(status, body, "application/json; charset=utf-8", headers)

    def _send_html(self, status, text, headers=None):
        self._send(status, text.encode(), "text/html; charset=utf-8", headers)

    def _redirect(self, location, headers=None):
        h = {"Location": location}
        h.update(headers or {})
        self._send(302, b"", "text/html; charset=utf-8", h)

    def _send_injected(self, f):
        body = f["body"]
        ctype = f["content_type"]
        if isinstance(body, (dict, list)):
            data = json.dumps(body).encode()
            ctype = ctype or "application/json; charset=utf-8"
        else:
            data = (body or "").encode()
            ctype = ctype or ("text/plain; charset=utf-8" if data else None)
        self._send(f["status"], data, ctype, f["headers"])

    def _param(self, name, source=None):
        for k, v in (self.query if source is None else source):
            if k == name:
                return v
        return None

    def _params(self, name, source=None):
        return [v for k, v in (self.query if source is None else source) if k == name]

    def _cookie_user(self):
        raw = self.headers.get("Cookie")
        if not raw:
            return None
        try:
            c = SimpleCookie(raw)
        except Exception:  # noqa: BLE001 - malformed cookie: treat as none
            return None
        return _int_or_none(c[USER_COOKIE].value) if USER_COOKIE in c else None

    # ----- routing ----------------------------------------------------------------------------

    def _route(self, method):
        p = self.url_path
        if p == "/login/oauth2/auth" and method == "GET":
            return self._auth()
        if p == "/login/oauth2/accept" and method == "POST":
            return self._accept()
        if p == "/login/oauth2/deny" and method in ("GET", "POST"):
            return self._deny()
        if p == "/login/oauth2/token" and method == "POST":
            return self._token()
        if p.startswith("/api/v1/"):
            if method not in ("GET", "HEAD"):
                raise HttpError(404, NOT_FOUND)
            return self._api(p[len("/api/v1"):])
        if p == "/" and method == "GET":
            return self._landing()
        if p == "/__sandbox/launch" and method == "POST":
            return self._sandbox_launch()
        if p == "/__sandbox/logout" and method == "POST":
            return self._redirect("/", {"Set-Cookie": USER_COOKIE + "=; Path=/; Max-Age=0"})
        if p == "/favicon.ico":
            return self._send(404, b"")
        self._send_html(404, _page("Page not found", "<h1>Page not found</h1>"))

    # ----- OAuth2 authorization endpoint ------------------------------------------------------

    def _auth(self):
        s = self.standin
        client_id = self._param("client_id")
        redirect_uri = self._param("redirect_uri")
        state = self._param("state")
        if client_id != s.client_id:
            raise HttpError(401, {"error": "invalid_client", "error_description": "unknown client"})
        if s.redirect_uris and redirect_uri not in s.redirect_uris:
            raise HttpError(400, {"error": "invalid_request",
                                  "error_description": "redirect_uri does not match client "
                                                       "settings"})
        if redirect_uri is None:
            redirect_uri = s.redirect_uris[0] if s.redirect_uris else ""
        if self._param("response_type") != "code":
            return self._redirect(_with_query(redirect_uri, [
                ("error", "unsupported_response_type"),
                ("error_description", "Only response_type=code is supported")], state))
        scopes = (self._param("scope") or "").split()
        unknown = [x for x in scopes if x not in ALL_SCOPES]
        if s.require_scopes and unknown:
            return self._redirect(_with_query(redirect_uri, [
                ("error", "invalid_scope"),
                ("error_description",
                 "A requested scope is invalid, unknown, malformed, or exceeds the scope "
                 "granted by the resource owner. The following scopes were requested, but not "
                 "granted: " + ", ".join(unknown))], state))
        with s.lock:
            user_id = self._cookie_user() if s.sandbox else None
            if user_id is None:
                user_id = s.current_user
            deny = s.deny_next
            s.deny_next = False
            mode = s.consent
        if deny:
            return self._redirect(_with_query(redirect_uri, [("error", "access_denied")], state))
        if user_id is None or user_id not in s.fixture.users:
            return self._send_html(401, _page(
                "Log in to Canvas",
                "<h1>Log in to Canvas</h1><p>Nobody is logged in. "
                "<a href=\"/\">Choose a person</a> and launch the tool first.</p>"))
        request = {"user_id": user_id, "client_id": client_id, "redirect_uri": redirect_uri,
                   "state": state, "scopes": scopes}
        if mode == "auto":
            return self._redirect(self._grant_code(request))
        page_id = secrets.token_hex(16)
        with s.lock:
            s.pending[page_id] = request
        return self._send_html(200, _consent_page(s, request, page_id))

    def _grant_code(self, request):
        s = self.standin
        code = secrets.token_hex(32)
        with s.lock:
            s.codes[code] = dict(request, at=s.now())
        return _with_query(request["redirect_uri"], [("code", code)], request["state"])

    def _take_pending(self):
        page_id = self._param("request", self.form) or self._param("request")
        with self.standin.lock:
            request = self.standin.pending.pop(page_id or "", None)
        if request is None:
            raise HttpError(400, {"error": "invalid_request",
                                  "error_description": "consent request not found"})
        return request

    def _accept(self):
        self._redirect(self._grant_code(self._take_pending()))

    def _deny(self):
        request = self._take_pending()
        self._redirect(_with_query(request["redirect_uri"], [("error", "access_denied")],
                                   request["state"]))

    # ----- OAuth2 token endpoint --------------------------------------------------------------

    def _token_error(self, case):
        status, error, description = TOKEN_ERRORS[case]
        headers = {"WWW-Authenticate": "Canvas OAuth 2.0"} if status == 401 else {}
        raise HttpError(status, {"error": error, "error_description": description}, headers)

    def _token(self):
        s = self.standin
        form = self.form + self.query
        client_id = self._param("client_id", form) or None
        client_secret = self._param("client_secret", form) or None
        auth = self.headers.get("Authorization") or ""
        if auth[:6].lower() == "basic ":
            try:
                user, _, password = b64decode(auth[6:].strip()).decode().partition(":")
            except ValueError:
                user, password = "", ""
            client_id = client_id or user
            client_secret = client_secret or password
        grant = self._param("grant_type", form)
        code = self._param("code", form)
        if grant is None and code is None or grant not in (None, "authorization_code",
                                                           "refresh_token"):
            self._token_error("unsupported_grant")
        if grant is None:
            grant = "authorization_code"
        if client_id is None or not re.fullmatch(r"\d+", client_id) or client_id != s.client_id:
            self._token_error("unknown_client")
        if client_secret != s.client_secret:
            self._token_error("bad_secret")
        with s.lock:
            if grant == "authorization_code":
                if code is None:
                    self._token_error("no_code")
                info = s.codes.pop(code, None)  # single use, also when refused below
                if info is None or s.now() - info["at"] > CODE_LIFETIME:
                    self._token_error("code_not_found")
                if info["client_id"] != client_id:
                    self._token_error("incorrect_client")
                redirect_uri = self._param("redirect_uri", form)
                if redirect_uri is not None and redirect_uri != info["redirect_uri"]:
                    self._token_error("bad_redirect")
                expires_in = s.default_expires_in
                refresh = _canvas_token()
                s.refresh_tokens[refresh] = {
                    "user_id": info["user_id"], "client_id": client_id, "access": None,
                    "scopes": info["scopes"], "expires_in": expires_in}
                reply = s._new_access(refresh, expires_in)
                reply["refresh_token"] = refresh
                # key order as Canvas: ..., refresh_token, expires_in
                if "expires_in" in reply:
                    reply["expires_in"] = reply.pop("expires_in")
            else:
                refresh = self._param("refresh_token", form)
                if refresh is None:
                    self._token_error("no_refresh")
                info = s.refresh_tokens.get(refresh)
                if info is None:
                    self._token_error("refresh_not_found")
                if info["client_id"] != client_id:
                    self._token_error("incorrect_client")
                reply = s._new_access(refresh, s.default_expires_in)
        self._send_json(200, reply, {"Cache-Control": "no-store", "Pragma": "no-cache"})

    # ----- REST -------------------------------------------------------------------------------

    def _api_user(self, scope):
        """The token's user id; raises Canvas's 401 replies."""
        s = self.standin
        auth = self.headers.get("Authorization")
        token = None
        if auth is not None:
            if auth.startswith("Bearer "):
                token = auth[len("Bearer "):].strip()
        elif self._param("access_token") is not None:
            token = self._param("access_token")
        if not token:
            raise HttpError(401, NO_USER, {"WWW-Authenticate": BEARER_CHALLENGE})
        with s.lock:
            info = s.access_tokens.get(token)
            if info is None or (info["expires_at"] is not None
                                and info["expires_at"] <= s.now()):
                raise HttpError(401, INVALID_TOKEN, {"WWW-Authenticate": BEARER_CHALLENGE})
            if s.require_scopes and scope not in info["scopes"]:
                raise HttpError(401, INSUFFICIENT_SCOPES)
            return info["user_id"]

    def _api(self, path):
        routes = [
            (r"/courses/(\d+)/groups", SCOPE_COURSE_GROUPS, self._course_groups),
            (r"/groups/(\d+)", SCOPE_GROUP, self._group),
            (r"/groups/(\d+)/users", SCOPE_GROUP_USERS, self._group_users),
            (r"/courses/(\d+)/modules", SCOPE_MODULES, self._modules),
            (r"/courses/(\d+)/modules/(\d+)/items", SCOPE_MODULE_ITEMS, self._module_items),
            (r"/users/(\d+|self)", SCOPE_USER, self._user),
        ]
        for pattern, scope, handler in routes:
            m = re.fullmatch(pattern, path)
            if m:
                user_id = self._api_user(scope)
                self.reply_headers += [("X-Request-Cost", "0.01"),
                                       ("X-Rate-Limit-Remaining", "700.0")]
                with self.standin.lock:
                    result = handler(user_id, *m.groups())
                if isinstance(result, tuple):
                    items, extra = result
                else:
                    items, extra = result, None
                if extra == "page":
                    return self._send_page(items)
                return self._send_json(200, items)
        raise HttpError(404, NOT_FOUND)

    def _includes(self):
        out = set()
        for name in ("include", "include[]"):
            for v in self._params(name):
                out.update(x for x in v.split(",") if x)
        return out

    def _send_page(self, items):
        per_page = _int_or_none(self._param("per_page"))
        per_page = DEFAULT_PER_PAGE if per_page is None else max(1, min(MAX_PER_PAGE, per_page))
        page = _int_or_none(self._param("page"))
        page = 1 if page is None or page < 1 else page
        last = max(1, -(-len(items) // per_page))
        chunk = items[(page - 1) * per_page: page * per_page]
        kept = [(k, v) for k, v in self.query if k not in ("page", "per_page", "access_token")]

        def link(n, rel):
            q = kept + [("page", str(n)), ("per_page", str(per_page))]
            return '<%s%s?%s>; rel="%s"' % (self.standin.base_url, self.url_path,
                                            urlencode(q), rel)

        links = [link(page, "current")]
        if page < last:
            links.append(link(page + 1, "next"))
        if page > 1:
            links.append(link(page - 1, "prev"))
        links.append(link(1, "first"))
        links.append(link(last, "last"))
        self.reply_headers.append(("Link", ",".join(links)))
        self._send_json(200, chunk)

    # Each handler runs with the stand-in's lock held and returns the reply JSON, or
    # (list, "page") for a paged list.

    def _course(self, course_id, user_id):
        course = self.standin.fixture.courses.get(int(course_id))
        if course is None:
            raise HttpError(404, NOT_FOUND)
        if user_id not in course["roles"]:
            raise HttpError(401, UNAUTHORIZED)
        return course

    def _course_groups(self, user_id, course_id):
        fx = self.standin.fixture
        course = self._course(course_id, user_id)
        teacher = fx.is_teacher(course["id"], user_id)
        own = _truthy(self._param("only_own_groups") or "false")
        groups = [g for g in fx.groups.values() if g["course_id"] == course["id"]]
        if own or not teacher:
            groups = [g for g in groups if user_id in g.get("members", [])]
        with_cat = "group_category" in self._includes()
        return [self._group_json(g, user_id, with_cat) for g in
                sorted(groups, key=lambda g: g["id"])], "page"

    def _visible_group(self, group_id, user_id):
        fx = self.standin.fixture
        g = fx.groups.get(int(group_id))
        if g is None:
            raise HttpError(404, NOT_FOUND)
        if user_id not in g.get("members", []) and not fx.is_teacher(g["course_id"], user_id):
            status = self.standin.group_refusal_status
            raise HttpError(status, NOT_FOUND if status == 404 else UNAUTHORIZED)
        return g

    def _group(self, user_id, group_id):
        g = self._visible_group(group_id, user_id)
        return self._group_json(g, user_id, "group_category" in self._includes())

    def _group_users(self, user_id, group_id):
        g = self._visible_group(group_id, user_id)
        users = self.standin.fixture.users
        return [_user_short(users[u]) for u in sorted(g.get("members", []))], "page"

    def _group_json(self, g, user_id, with_category):
        base = self.standin.base_url
        users = self.standin.fixture.users
        leader = None
        if g.get("leader_id") is not None:
            u = users[g["leader_id"]]
            leader = {"id": u["id"], "anonymous_id": _base36(u["id"]),
                      "display_name": u.get("short_name", u["name"]),
                      "avatar_image_url": base + "/images/messages/avatar-50.png",
                      "html_url": "%s/groups/%d/users/%d" % (base, g["id"], u["id"]),
                      "pronouns": u.get("pronouns")}
        out = {
            "id": g["id"], "name": g["name"], "description": g.get("description"),
            "is_public": False, "join_level": g.get("join_level", "invitation_only"),
            "group_category_id": g.get("group_category_id"),
            "max_membership": g.get("max_membership"),
            "created_at": g.get("created_at", "2025-01-13T15:02:11Z"),
            "members_count": len(g.get("members", [])), "storage_quota_mb": 50,
            "context_type": "Course", "course_id": g["course_id"], "avatar_url": None,
            "role": g.get("role"), "leader": leader, "has_submission": False,
            "concluded": False, "non_collaborative": False,
        }
        if with_category:
            cat = self.standin.fixture.categories.get(g.get("group_category_id"))
            out["group_category"] = None if cat is None else {
                "id": cat["id"], "name": cat["name"], "role": cat.get("role"),
                "self_signup": cat.get("self_signup"), "group_limit": cat.get("group_limit"),
                "auto_leader": cat.get("auto_leader"), "context_type": "Course",
                "course_id": cat["course_id"], "protected": False,
                "allows_multiple_memberships": False,
                "is_member": any(user_id in x.get("members", [])
                                 for x in self.standin.fixture.groups.values()
                                 if x.get("group_category_id") == cat["id"]),
            }
        return out

    def _visible_modules(self, course, user_id):
        teacher = self.standin.fixture.is_teacher(course["id"], user_id)
        return [m for m in course["modules"] if teacher or m.get("published", True)], teacher

    def _modules(self, user_id, course_id):
        course = self._course(course_id, user_id)
        modules, teacher = self._visible_modules(course, user_id)
        with_items = "items" in self._includes()
        out = []
        for pos, m in enumerate(modules, 1):
            items = m["items"]
            j = {"id": m["id"], "name": m["name"], "position": m.get("position", pos),
                 "unlock_at": m.get("unlock_at"),
                 "require_sequential_progress": m.get("require_sequential_progress", False),
                 "publish_final_grade": False,
                 "prerequisite_module_ids": m.get("prerequisite_module_ids", []),
                 "published": m.get("published", True), "items_count": len(items),
                 "items_url": "%s/courses/%d/modules/%d/items" % (self.standin.api_url,
                                                                   course["id"], m["id"])}
            if not teacher:
                j["state"] = "unlocked"
                j["completed_at"] = None
            if (with_items and len(items) <= MAX_EMBEDDED_ITEMS
                    and m.get("items_embedded", True)):
                j["items"] = [self._item_json(course["id"], m["id"], it, pos, teacher)
                              for pos, it in enumerate(items, 1)]
            out.append(j)
        return out, "page"

    def _module_items(self, user_id, course_id, module_id):
        course = self._course(course_id, user_id)
        modules, teacher = self._visible_modules(course, user_id)
        for m in modules:
            if m["id"] == int(module_id):
                return [self._item_json(course["id"], m["id"], it, pos, teacher)
                        for pos, it in enumerate(m["items"], 1)], "page"
        raise HttpError(404, NOT_FOUND)

    def _item_json(self, course_id, module_id, it, pos, teacher):
        base = self.standin.base_url
        api = self.standin.api_url
        t = it["type"]
        j = {"id": it["id"], "title": it["title"], "position": it.get("position", pos),
             "indent": it.get("indent", 0), "type": t, "module_id": module_id}
        item_url = "%s/courses/%d/modules/items/%d" % (base, course_id, it["id"])
        if t == "Page":
            j["html_url"] = item_url
            j["page_url"] = it.get("page_url", "page-%d" % it["id"])
            j["publish_at"] = None
            j["url"] = "%s/courses/%d/pages/%s" % (api, course_id, j["page_url"])
        elif t == "ExternalUrl":
            j["html_url"] = "%s/courses/%d/module_item_redirect/%d" % (api, course_id, it["id"])
            j["external_url"] = it["external_url"]
            j["new_tab"] = it.get("new_tab", False)
        elif t == "ExternalTool":
            j["html_url"] = item_url
            j["content_id"] = it.get("content_id", 1)
            j["url"] = ("%s/courses/%d/external_tools/sessionless_launch?launch_type=module_item"
                        "&module_item_id=%d" % (api, course_id, it["id"]))
            j["external_url"] = it.get("external_url", "")
            j["new_tab"] = it.get("new_tab", False)
        elif t != "SubHeader":
            j["html_url"] = item_url
            j["content_id"] = it.get("content_id", it["id"])
            path = {"File": "files", "Assignment": "assignments", "Quiz": "quizzes",
                    "Discussion": "discussion_topics"}.get(t, "items")
            j["url"] = "%s/courses/%d/%s/%d" % (api, course_id, path, j["content_id"])
        if "completion_requirement" in it:
            req = dict(it["completion_requirement"])
            if not teacher:
                req["completed"] = False
            j["completion_requirement"] = req
        if teacher:
            j["published"] = it.get("published", True)
            j["unpublishable"] = t != "File"
        return j

    def _user(self, user_id, target):
        fx = self.standin.fixture
        target_id = user_id if target == "self" else int(target)
        u = fx.users.get(target_id)
        shares = target_id == user_id or any(
            user_id in c["roles"] and target_id in c["roles"] for c in fx.courses.values())
        if u is None or not shares:
            raise HttpError(404, NOT_FOUND)
        j = _user_short(u)
        j.update({"avatar_url": self.standin.base_url + "/images/messages/avatar-50.png",
                  "last_name": u.get("last_name", ""), "first_name": u.get("first_name", ""),
                  "email": u.get("email"), "locale": u.get("locale"),
                  "effective_locale": u.get("locale") or "en"})
        if target_id == user_id:
            j["permissions"] = {"can_update_name": False, "can_update_avatar": True,
                                "limit_parent_app_web_access": False}
        return j

    # ----- sandbox ----------------------------------------------------------------------------

    def _landing(self):
        s = self.standin
        if not s.sandbox:
            return self._send_html(200, _page(
                "Canvas stand-in", "<h1>Canvas stand-in</h1><p>Test mode. "
                "Start with <code>--sandbox</code> for the launch page.</p>"))
        self._send_html(200, _landing_page(s, self._cookie_user()))

    def _sandbox_launch(self):
        s = self.standin
        if not s.sandbox:
            raise HttpError(404, NOT_FOUND)
        user_id = _int_or_none(self._param("user_id", self.form))
        course_id = _int_or_none(self._param("course_id", self.form))
        fx = s.fixture
        if user_id not in fx.users or fx.role(course_id, user_id) is None:
            return self._send_html(400, _page("Bad launch", "<h1>Unknown person or course</h1>"))
        launch_url = s.tool_url + "/lti/launch"
        _, fields = lti.signed_launch(launch_url, s.consumer_key, s.consumer_secret,
                                      launch_params(s, user_id, course_id))
        inputs = "\n".join('<input type="hidden" name="%s" value="%s">'
                           % (html.escape(k, True), html.escape(v, True))
                           for k, v in fields.items())
        body = ("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                "<title>Launching %s</title></head><body>"
                "<form action=\"%s\" method=\"POST\" encType=\"application/x-www-form-urlencoded\">"
                "%s<noscript><button type=\"submit\">Continue to %s</button></noscript></form>"
                "<script>document.forms[0].submit();</script></body></html>"
                % (html.escape(s.tool_name), html.escape(launch_url, True), inputs,
                   html.escape(s.tool_name)))
        self._send_html(200, body, {
            "Set-Cookie": "%s=%d; Path=/; HttpOnly; SameSite=Lax" % (USER_COOKIE, user_id),
            "Cache-Control": "no-store"})

    # ----- control API ------------------------------------------------------------------------

    def _control(self, method):
        s = self.standin
        name = self.url_path[len("/__control/"):].strip("/")
        try:
            args = json.loads(self.body.decode() or "{}") if self.body else {}
        except ValueError:
            raise HttpError(400, {"error": "body is not JSON"})
        if not isinstance(args, dict):
            raise HttpError(400, {"error": "body must be a JSON object"})
        try:
            result = self._control_call(s, method, name, args)
        except (KeyError, ValueError, TypeError) as e:
            raise HttpError(400, {"error": str(e)})
        if result is NotImplemented:
            raise HttpError(404, {"error": "no control operation %s %s" % (method, name)})
        self._send_json(200, {"ok": True} if result is None else result)

    @staticmethod
    def _control_call(s, method, name, a):
        if method == "GET" and name == "requests":
            return {"requests": s.requests()}
        if method == "GET" and name == "state":
            return s.state()
        if method != "POST":
            return NotImplemented
        ops = {
            "reset": lambda: s.reset(),
            "requests/clear": lambda: s.clear_requests(),
            "current_user": lambda: s.set_current_user(a.get("user_id")),
            "deny_next_consent": lambda: s.deny_next_consent(),
            "consent_mode": lambda: s.set_consent_mode(a["mode"]),
            "issue_token": lambda: s.issue_token(a["user_id"], a.get("expires_in", "default"),
                                                 a.get("scopes")),
            "expire_token": lambda: {"expired": s.expire_token(a["access_token"])},
            "revoke_refresh_token": lambda: {"revoked": s.revoke_refresh_token(
                a["refresh_token"])},
            "fail": lambda: s.fail(a["target"], a.get("times", 1), a.get("status", 500),
                                   a.get("body"), a.get("headers"), a.get("content_type"),
                                   a.get("method")),
            "clear_failures": lambda: s.clear_failures(),
            "default_expires_in": lambda: s.set_default_expires_in(a.get("expires_in")),
            "group_refusal_status": lambda: s.set_group_refusal_status(a["status"]),
            "advance_clock": lambda: s.advance_clock(a["seconds"]),
            "configure_client": lambda: s.configure_client(
                a.get("client_id"), a.get("client_secret"), a.get("redirect_uri"),
                a.get("require_scopes")),
        }
        op = ops.get(name)
        return NotImplemented if op is None else op()


# ----- shapes and pages ----------------------------------------------------------------------

def _user_short(u):
    return {"id": u["id"], "name": u["name"], "created_at": u.get("created_at"),
            "sortable_name": u.get("sortable_name", u["name"]),
            "short_name": u.get("short_name", u["name"])}


def _with_query(url, pairs, state):
    if state is not None:
        pairs = pairs + [("state", state)]
    return url + ("&" if "?" in url else "?") + urlencode(pairs)


def launch_params(s, user_id, course_id):
    """The parameters Canvas sends in a course-navigation launch (public privacy level)."""
    fx = s.fixture
    u = fx.users[user_id]
    c = fx.courses[course_id]
    base = s.base_url
    host = s.api_domain
    guid = hashlib.sha1(host.encode()).hexdigest() + "." + s.host
    roles = fx.lti_roles(course_id, user_id)
    ext_roles = {"Instructor": "urn:lti:instrole:ims/lis/Instructor,"
                               "urn:lti:role:ims/lis/Instructor,urn:lti:sysrole:ims/lis/User",
                 "Learner": "urn:lti:instrole:ims/lis/Student,urn:lti:role:ims/lis/Learner,"
                            "urn:lti:sysrole:ims/lis/User"}.get(roles, roles)
    context_id = c.get("lti_context_id") or hashlib.sha1(
        ("course-%d" % course_id).encode()).hexdigest()
    return [
        ("oauth_callback", "about:blank"),
        ("lti_message_type", "basic-lti-launch-request"),
        ("lti_version", "LTI-1p0"),
        ("resource_link_id", context_id),
        ("resource_link_title", s.tool_name),
        ("user_id", u["lti_user_id"]),
        ("roles", roles),
        ("ext_roles", ext_roles),
        ("custom_canvas_enrollment_state", "active"),
        ("lis_person_name_given", u.get("first_name", "")),
        ("lis_person_name_family", u.get("last_name", "")),
        ("lis_person_name_full", u["name"]),
        ("lis_person_contact_email_primary", u.get("email", "")),
        ("user_image", base + "/images/thumbnails/%d/avatar.png" % user_id),
        ("custom_canvas_user_id", str(user_id)),
        ("custom_canvas_user_login_id", u.get("login_id", "")),
        ("custom_canvas_course_id", str(course_id)),
        ("custom_canvas_workflow_state", "available"),
        ("custom_canvas_api_domain", host),
        ("context_id", context_id),
        ("context_title", c["name"]),
        ("context_label", c.get("course_code", "")),
        ("launch_presentation_locale", u.get("locale") or "en"),
        ("launch_presentation_document_target", "iframe"),
        ("launch_presentation_width", "800"),
        ("launch_presentation_height", "400"),
        ("launch_presentation_return_url",
         base + "/courses/%d/external_content/success/external_tool_redirect" % course_id),
        ("tool_consumer_instance_guid", guid),
        ("tool_consumer_instance_name", fx.account_name),
        ("tool_consumer_instance_contact_email", "notifications@instructure.com"),
        ("tool_consumer_info_product_family_code", "canvas"),
        ("tool_consumer_info_version", "cloud"),
    ]


STYLE = """
body{font-family:system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;margin:0;color:#1f2933;
background:#f5f7fa;line-height:1.5}
header{background:#2d3b45;color:#fff;padding:.75rem 1.5rem}
header p{margin:0;font-weight:600}
main{max-width:46rem;margin:2rem auto;padding:0 1.5rem}
h1{font-size:1.6rem;margin:0 0 1rem}
h2{font-size:1.2rem;margin:1.5rem 0 .5rem}
.card{background:#fff;border:1px solid #d9e2ec;border-radius:8px;padding:1rem 1.25rem;margin:0 0 1rem}
ul.people{list-style:none;padding:0;margin:0}
ul.people li{display:flex;justify-content:space-between;align-items:center;gap:1rem;
padding:.6rem 0;border-top:1px solid #e4e7eb}
ul.people li:first-child{border-top:0}
.role{color:#52606d;font-size:.9rem}
button{font:inherit;padding:.45rem 1rem;border-radius:6px;border:1px solid #0b5cad;
background:#0b6fd1;color:#fff;cursor:pointer}
button.secondary{background:#fff;color:#0b5cad}
button:focus-visible{outline:3px solid #f0b429;outline-offset:2px}
ul.scopes{font-family:ui-monospace,monospace;font-size:.85rem}
.actions{display:flex;gap:.75rem;margin-top:1rem}
.sr-only{position:absolute;width:1px;height:1px;padding:0;margin:-1px;overflow:hidden;
clip:rect(0,0,0,0);white-space:nowrap;border:0}
"""


def _page(title, content):
    return ("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
            "<title>%s</title><style>%s</style></head><body>"
            "<header><p>Canvas (local sandbox)</p></header><main>%s</main></body></html>"
            % (html.escape(title), STYLE, content))


def _landing_page(s, logged_in):
    fx = s.fixture
    esc = html.escape
    sections = []
    for course in fx.courses.values():
        people = [fx.users[u] for u in course["roles"]]
        if not course.get("groups") and not course.get("sandbox_launch", False):
            continue
        rows = []
        for u in people:
            role = course["roles"][u["id"]]
            desc = {"TeacherEnrollment": "Instructor", "StudentEnrollment": "Student",
                    "TaEnrollment": "Teaching assistant"}.get(role, role)
            groups = [g for g in fx.groups.values()
                      if g["course_id"] == course["id"] and u["id"] in g.get("members", [])]
            for g in groups:
                desc += ", %s %s" % ("leader of" if g.get("leader_id") == u["id"]
                                     else "member of", g["name"])
            if role == "StudentEnrollment" and not groups:
                desc += ", no group"
            rows.append(
                "<li><div><strong>%s</strong><br><span class=\"role\">%s</span></div>"
                "<form method=\"POST\" action=\"/__sandbox/launch\">"
                "<input type=\"hidden\" name=\"user_id\" value=\"%d\">"
                "<input type=\"hidden\" name=\"course_id\" value=\"%d\">"
                "<button type=\"submit\">Launch<span class=\"sr-only\"> %s as %s</span>"
                "</button></form></li>"
                % (esc(u["name"]), esc(desc), u["id"], course["id"], esc(s.tool_name),
                   esc(u["name"])))
        sections.append("<section class=\"card\" aria-labelledby=\"c%d\"><h2 id=\"c%d\">%s</h2>"
                        "<ul class=\"people\">%s</ul></section>"
                        % (course["id"], course["id"], esc(course["name"]), "".join(rows)))
    who = ""
    if logged_in in fx.users:
        who = ("<p>Logged in as <strong>%s</strong>.</p>" % esc(fx.users[logged_in]["name"]))
    content = ("<h1>Launch %s</h1><p>Pick a person. The button logs you in to this stand-in "
               "Canvas as that person and sends a signed LTI launch to <code>%s</code>.</p>%s%s"
               % (esc(s.tool_name), esc(s.tool_url + "/lti/launch"), who, "".join(sections)))
    return _page("Canvas sandbox", content)


def _consent_page(s, request, page_id):
    esc = html.escape
    user = s.fixture.users[request["user_id"]]
    scopes = "".join("<li>%s</li>" % esc(x) for x in request["scopes"])
    content = (
        "<h1>%s is requesting access to your account</h1>"
        "<section class=\"card\" aria-labelledby=\"scopes\">"
        "<p>You are logged in as <strong>%s</strong>.</p>"
        "<h2 id=\"scopes\">It will be able to</h2><ul class=\"scopes\">%s</ul>"
        "<div class=\"actions\">"
        "<form method=\"POST\" action=\"/login/oauth2/accept\">"
        "<input type=\"hidden\" name=\"request\" value=\"%s\">"
        "<button type=\"submit\">Authorize</button></form>"
        "<form method=\"POST\" action=\"/login/oauth2/deny\">"
        "<input type=\"hidden\" name=\"request\" value=\"%s\">"
        "<button type=\"submit\" class=\"secondary\">Cancel</button></form>"
        "</div></section>"
        % (esc(s.tool_name), esc(user["name"]), scopes, page_id, page_id))
    return _page("Authorize %s" % s.tool_name, content)


def main(argv=None):
    ap = argparse.ArgumentParser(description="Canvas LMS stand-in")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--fixture", default=None)
    ap.add_argument("--consent", choices=["auto", "page"], default=None)
    ap.add_argument("--sandbox", action="store_true")
    ap.add_argument("--tool-url", default=None)
    ap.add_argument("--consumer-key", default=None)
    ap.add_argument("--consumer-secret", default=None)
    ap.add_argument("--client-id", default=None)
    ap.add_argument("--client-secret", default=None)
    ap.add_argument("--redirect-uri", default=None,
                    help="registered redirect URI (sandbox default: <tool-url>/lti/checkOAuth2)")
    ap.add_argument("--tls-cert", default=None, help="serve HTTPS with this PEM certificate")
    ap.add_argument("--tls-key", default=None, help="PEM key for --tls-cert")
    a = ap.parse_args(argv)
    fixture = a.fixture or (os.path.join(HERE, "fixture_demo.json") if a.sandbox else None)
    redirect_uri = a.redirect_uri
    consent = a.consent or ("page" if a.sandbox else "auto")
    s = CanvasStandIn(fixture, a.host, a.port, consent, client_id=a.client_id,
                      client_secret=a.client_secret, redirect_uri=redirect_uri,
                      sandbox=a.sandbox, tool_url=a.tool_url, consumer_key=a.consumer_key,
                      consumer_secret=a.consumer_secret, certfile=a.tls_cert,
                      keyfile=a.tls_key)
    s.start()
    print(s.base_url, flush=True)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    stop.wait()
    s.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
