"""The run command end to end: scripts/run.sh brings up MariaDB, the Canvas sandbox and the
service; a browser-like client launches through the sandbox, consents, reaches the front end
and calls the API; Ctrl-C stops everything."""

import html
import http.cookiejar
import os
import re
import shutil
import signal
import ssl
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

from harness import SOURCE_DIR, curl, free_port


def hidden_inputs(page):
    return [(html.unescape(n), html.unescape(v)) for n, v in
            re.findall(r'<input type="hidden" name="([^"]*)" value="([^"]*)"', page)]


class RunCommand(unittest.TestCase):
    def setUp(self):
        if not os.path.exists(os.path.join(SOURCE_DIR, "web", "static", "index.html")):
            self.skipTest("front end not built (web/static)")
        self.run_dir = tempfile.mkdtemp(prefix="qrun-", dir="/tmp")
        self.port = free_port()
        self.sandbox_port = free_port()
        env = dict(os.environ, QUARN_SKIP_BUILD="1", QUARN_RUN_DIR=self.run_dir,
                   QUARN_PORT=str(self.port), SANDBOX_PORT=str(self.sandbox_port))
        self.proc = subprocess.Popen(["bash", os.path.join(SOURCE_DIR, "scripts", "run.sh")],
                                     cwd=SOURCE_DIR, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, start_new_session=True)
        self.output = []
        deadline = time.time() + 120
        for raw in self.proc.stdout:
            line = raw.decode(errors="replace")
            self.output.append(line)
            if "Ctrl-C stops everything" in line:
                break
            if time.time() > deadline:
                break
        self.assertIn("quarn is running", "".join(self.output), "".join(self.output))

    def tearDown(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self.proc.stdout.close()
        shutil.rmtree(self.run_dir, ignore_errors=True)

    def test_launch_through_the_sandbox(self):
        canvas = "http://127.0.0.1:%d" % self.sandbox_port
        tool = "https://127.0.0.1:%d" % self.port
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        jar = http.cookiejar.CookieJar()
        browser = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar),
                                              urllib.request.HTTPSHandler(context=ctx))

        def post(url, fields):
            data = urllib.parse.urlencode(fields).encode()
            return browser.open(urllib.request.Request(url, data=data, method="POST"),
                                timeout=30)

        landing = browser.open(canvas + "/", timeout=30).read().decode()
        forms = re.findall(r'<form method="POST" action="/__sandbox/launch">(.*?)</form>',
                           landing, re.S)
        self.assertTrue(forms, landing)
        # The launch page: an auto-submitting form that posts the signed launch to quarn.
        launch_page = post(canvas + "/__sandbox/launch", hidden_inputs(forms[0])).read().decode()
        action = re.search(r'<form action="([^"]+)"', launch_page).group(1)
        self.assertEqual(html.unescape(action), tool + "/lti/launch")
        fields = hidden_inputs(launch_page)
        self.assertIn("oauth_signature", dict(fields))
        # quarn sends the browser to the consent page; Authorize brings it back to the app.
        consent = post(tool + "/lti/launch", fields)
        page = consent.read().decode()
        self.assertTrue(consent.geturl().startswith(canvas + "/login/oauth2/auth"), page)
        request_id = re.search(r'name="request" value="([^"]+)"', page).group(1)
        app = post(canvas + "/login/oauth2/accept", {"request": request_id})
        final = app.geturl()
        self.assertRegex(final, "^" + re.escape(tool) + r"/\?session=[0-9a-f]{32}$")
        self.assertIn(b"<div id=\"root\"", app.read())
        session = final.rsplit("=", 1)[1]
        info = curl("GET", tool + "/api/ltiinfo", headers={"Authorization": "QUARN " + session})
        self.assertEqual(info.status, 200, info.text)
        self.assertIn("user_id", info.json())
        config = curl("GET", tool + "/lti/config.xml")
        self.assertIn(("<blti:launch_url>%s/lti/launch</blti:launch_url>" % tool).encode(),
                      config.body)

        # Ctrl-C stops everything.
        os.killpg(self.proc.pid, signal.SIGINT)
        self.proc.wait(timeout=60)
        for port in (self.port, self.sandbox_port):
            with self.assertRaises(ConnectionError):
                curl("GET", "http://127.0.0.1:%d/" % port, timeout=2)
        left = subprocess.run(["pgrep", "-f", self.run_dir], capture_output=True, text=True)
        self.assertEqual(left.stdout.strip(), "", "processes left running")


if __name__ == "__main__":
    unittest.main()
