"""The service core: start-up, the request log, the routing tree, static files, limits."""

import os
import re
import socket
import ssl
import time
import unittest

from harness import Database, Quarn, curl

LOG_LINE = re.compile(r"^(.*) (\S+) (\S+) (HTTP/\S+) (\d+\.\d{5})s (\S*)$")


class StartupFailures(unittest.TestCase):
    """Each failure logs one line and ends the process with status 1."""

    def run_quarn(self, **kwargs):
        q = Quarn(**kwargs)
        self.addCleanup(q.stop)
        q.start(wait=False)
        code = q.wait_exit()
        return code, q.messages()

    def test_configuration_failures(self):
        cases = [
            ("no file", dict(write_config=False),
             r"^error reading config file: open quarn\.json: No such file or directory$"),
            ("empty file", dict(raw_config=""), r"^error reading config file: .+"),
            ("not JSON", dict(raw_config="salt = x"), r"^error reading config file: .+"),
            ("course id as string",
             dict(raw_config='{"educational_resources": {"course_id": "7"}}'),
             r"^error reading config file: .*course_id.*"),
        ]
        for name, kwargs, want in cases:
            with self.subTest(name):
                code, messages = self.run_quarn(database=False, **kwargs)
                self.assertEqual(code, 1)
                self.assertEqual(len(messages), 1, messages)
                self.assertRegex(messages[0], want)

    def test_unreachable_database(self):
        code, messages = self.run_quarn(
            database=False,
            config={"db": {"urn": "quarn:quarn@tcp(127.0.0.1:1)/quarn?parseTime=true"}})
        self.assertEqual(code, 1)
        self.assertEqual(len(messages), 1, messages)
        self.assertTrue(messages[0].startswith("failed to open datastore: "), messages)

    def test_unusable_certificate(self):
        q = Quarn()
        self.addCleanup(q.stop)
        with open(os.path.join(q.workdir, "cert.pem"), "w") as f:
            f.write("not a certificate\n")
        q.start(wait=False)
        self.assertEqual(q.wait_exit(), 1)
        messages = [m for m in q.messages() if "unencrypted" not in m]
        self.assertEqual(len(messages), 1, messages)
        self.assertIn("cert", messages[0])

    def test_port_in_use(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            s.listen()
            port = s.getsockname()[1]
            q = Quarn(config={"https": {"addr": "127.0.0.1:%d" % port}})
            self.addCleanup(q.stop)
            q.start(wait=False)
            self.assertEqual(q.wait_exit(), 1)
        messages = [m for m in q.messages() if "unencrypted" not in m]
        self.assertEqual(len(messages), 1, messages)
        self.assertIn("address already in use", messages[0])


class Serving(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.q = Quarn(static_files={
            "app.js": "console.log('hi');\n",
            "style.css": "body{}\n",
            "docs/readme.txt": "read me\n",
            "lti/launch": "a file where a route fell through\n",
        })
        cls.q.start()

    @classmethod
    def tearDownClass(cls):
        cls.q.stop()

    def request_logged(self, method, path, **kwargs):
        """Sends a request; returns the reply and the log messages it caused."""
        mark = self.q.mark()
        reply = self.q.request(method, path, **kwargs)
        # The line is written after the reply; a marker request flushes ordering.
        time.sleep(0.05)
        self.q.request("GET", "/__marker__%d" % mark)
        self.q.wait_for(r"GET /__marker__%d " % mark, since=mark)
        msgs = [m for m in self.q.messages_since(mark) if "/__marker__" not in m]
        return reply, msgs

    def test_log_line_per_protocol(self):
        for http2, proto in ((False, "HTTP/1.1"), (True, "HTTP/2.0")):
            for headers, who, uid in (
                    ({}, r"127\.0\.0\.1:\d+", ""),
                    ({"X-Forwarded-For": "203.0.113.7, 10.0.0.1", "X-Unique-ID": "req-42"},
                     re.escape("203.0.113.7, 10.0.0.1"), "req-42")):
                with self.subTest(proto=proto, headers=headers):
                    reply, msgs = self.request_logged("GET", "/?session=abc", http2=http2,
                                                      headers=headers)
                    self.assertEqual(reply.status, 200)
                    self.assertEqual(reply.proto, "2" if http2 else "1.1")
                    self.assertEqual(len(msgs), 1, msgs)
                    m = LOG_LINE.match(msgs[0])
                    self.assertIsNotNone(m, msgs[0])
                    self.assertRegex(m.group(1), "^" + who + "$")
                    self.assertEqual(m.group(2), "GET")
                    self.assertEqual(m.group(3), "/?session=abc")
                    self.assertEqual(m.group(4), proto)
                    self.assertEqual(m.group(6), uid)
                    if not uid:
                        self.assertTrue(msgs[0].endswith("s "), repr(msgs[0]))

    def test_static_files(self):
        cases = [
            ("/", 200, "text/html; charset=utf-8", b"front end"),
            ("/index.html", 301, None, b""),
            ("/app.js", 200, "text/javascript; charset=utf-8", b"console.log"),
            ("/style.css", 200, "text/css; charset=utf-8", b"body{}"),
            ("/docs/", 200, "text/html; charset=utf-8", b'<a href="readme.txt">readme.txt</a>'),
            ("/docs", 301, None, b""),
            ("/missing.html", 404, "text/plain; charset=utf-8", b"404 page not found\n"),
        ]
        for path, status, ctype, body in cases:
            for http2 in (False, True):
                with self.subTest(path=path, http2=http2):
                    reply = self.q.request("GET", path, http2=http2)
                    self.assertEqual(reply.status, status, reply.text)
                    if ctype:
                        self.assertEqual(reply.header("content-type"), ctype)
                    self.assertIn(body, reply.body)

    def test_head_and_conditional_requests(self):
        full = self.q.request("GET", "/app.js")
        head = self.q.request("HEAD", "/app.js")
        self.assertEqual(head.status, 200)
        self.assertEqual(head.body, b"")
        self.assertEqual(head.header("content-length"), str(len(full.body)))
        again = self.q.request("GET", "/app.js",
                               headers={"If-Modified-Since": full.header("last-modified")})
        self.assertEqual(again.status, 304)
        part = self.q.request("GET", "/app.js", headers={"Range": "bytes=0-6"})
        self.assertEqual(part.status, 206)
        self.assertEqual(part.body, b"console")

    def test_non_canonical_paths_redirect_unlogged(self):
        for path, target in (("/docs/../app.js", "/app.js"), ("//app.js", "/app.js"),
                             ("/./docs/readme.txt", "/docs/readme.txt"),
                             ("/a/../../etc/passwd", "/etc/passwd")):
            for http2 in (False, True):
                with self.subTest(path=path, http2=http2):
                    reply, msgs = self.request_logged("GET", path, http2=http2)
                    self.assertEqual(reply.status, 301)
                    self.assertEqual(reply.header("location"), target)
                    self.assertEqual(msgs, [])

    def test_no_path_leaves_the_directory(self):
        for path in ("/%2e%2e/quarn.json", "/..%2fquarn.json", "/docs/%2e%2e/%2e%2e/key.pem",
                     "/key.pem", "/quarn.json"):
            with self.subTest(path=path):
                reply = self.q.request("GET", path)
                self.assertNotEqual(reply.status, 200, reply.text)
                self.assertNotIn(b"PRIVATE KEY", reply.body)
                self.assertNotIn(b"consumer_secret", reply.body)

    def test_fall_through_logging(self):
        # A route of the sub-router failed on its method alone: logged, static answers.
        reply, msgs = self.request_logged("GET", "/lti/launch")
        self.assertEqual(reply.status, 200)
        self.assertIn(b"fell through", reply.body)
        self.assertEqual(len(msgs), 1, msgs)
        self.assertRegex(msgs[0], r" GET /lti/launch HTTP/1\.1 ")
        # No route of the sub-router at all: static answers, nothing logged.
        for path in ("/lti/other", "/api/nothing"):
            with self.subTest(path=path):
                reply, msgs = self.request_logged("GET", path)
                self.assertEqual(reply.status, 404)
                self.assertEqual(reply.text, "404 page not found\n")
                self.assertEqual(msgs, [])

    def test_oversized_body_refused_and_service_goes_on(self):
        big = b"x" * (11 * 1024 * 1024)
        for http2 in (False, True):
            with self.subTest(http2=http2):
                reply = self.q.request("POST", "/lti/launch", body=big, http2=http2,
                                       headers={"Content-Type":
                                                "application/x-www-form-urlencoded"})
                self.assertGreaterEqual(reply.status, 400)
                self.assertLess(reply.status, 500)
                self.assertEqual(self.q.request("GET", "/").status, 200)

    def test_stalled_client_is_dropped(self):
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        raw = socket.create_connection(("127.0.0.1", self.q.port))
        stalled_tls = ctx.wrap_socket(socket.create_connection(("127.0.0.1", self.q.port)),
                                      server_hostname="localhost")
        try:
            start = time.time()
            # While they stall, others are served.
            self.assertEqual(self.q.request("GET", "/").status, 200)
            for s in (raw, stalled_tls):
                s.settimeout(60)
                try:
                    data = s.recv(1)
                except (ConnectionResetError, ssl.SSLError):
                    data = b""
                self.assertEqual(data, b"")
            self.assertLess(time.time() - start, 45)
        finally:
            raw.close()
            stalled_tls.close()


if __name__ == "__main__":
    unittest.main()
