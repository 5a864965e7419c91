"""The front end in a headless Chromium against the real service.

The built front end (web/static) is served by the real binary with a fresh database and the
Canvas stand-in; sessions come from real signed launches of a group leader, another member of
the leader's group and an instructor. The browser suite in web/e2e (Node's test runner,
playwright-core, axe-core) then drives the screens through the whole contract workflow and
leaves a screenshot of each screen in <build>/e2e-screenshots.
"""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from harness import SOURCE_DIR, Quarn

from standin import CanvasStandIn  # noqa: E402  (on the path that harness sets up)

CHROMIUM = "/usr/bin/chromium"
WEB = os.path.join(SOURCE_DIR, "web")
STATIC = os.path.join(WEB, "static")
BUILD_DIR = os.environ.get("QUARN_BINARY_DIR") or os.path.join(SOURCE_DIR, "build")
ARTIFACTS = os.path.join(BUILD_DIR, "e2e-screenshots")

COURSE = 101          # the course of the groups
MATERIAL_COURSE = 202  # the course of the learning material
GROUP = 501           # "Team 1" in the category "Projects"
LEADER = 1201         # leads 501
MEMBER = 1202         # in 501 (not its leader) and in 510, so the member sees a group list
INSTRUCTOR = 1100     # teacher of 101
STALE_USER = 1203     # in 501; never launches here

STANDARD_CONTRACT = ("Team contract\n\n1. We meet every week and tell each other in time when we "
                     "cannot come.\n2. Everybody does their share of the work & asks for help "
                     "early.\n3. We settle disagreements together <calmly>.")

# Bounds a hang of the browser suite (it needed under four minutes even with the machine
# loaded eight times over).
E2E_TIMEOUT = 420


def _missing():
    if not os.access(CHROMIUM, os.X_OK):
        return "%s is not installed (scripts/install-deps.sh installs it)" % CHROMIUM
    if shutil.which("node") is None:
        return "node is not installed (scripts/install-deps.sh installs it)"
    for package in ("playwright-core", "@axe-core/playwright"):
        if not os.path.isdir(os.path.join(WEB, "node_modules", package)):
            return "web/node_modules lacks %s (run `npm ci` in web/)" % package
    if not os.path.isfile(os.path.join(STATIC, "index.html")):
        return "web/static is not built (run `npm run build` in web/)"
    return None


def _processes_using(path):
    """Ids of the processes whose command line or environment mentions path: the browser
    suite and everything it started, which inherit TMPDIR=path."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                seen = f.read()
            with open("/proc/%s/environ" % entry, "rb") as f:
                seen += f.read()
        except OSError:
            continue
        if path.encode() in seen:
            found.append(int(entry))
    return found


def _kill(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


@unittest.skipIf(_missing(), _missing())
class BrowserSuite(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.standin = CanvasStandIn().start()
        cls.addClassCleanup(cls.standin.stop)
        cls.q = Quarn(standin=cls.standin, static_dir=STATIC,
                      config={"educational_resources": {"course_id": MATERIAL_COURSE}})
        cls.addClassCleanup(cls.q.stop)
        body = STANDARD_CONTRACT.replace("\\", "\\\\").replace("'", "\\'")
        cls.q.db.sql(cls.q.db_name, "INSERT INTO stdcontracts (body, created) VALUES "
                     "('An older standard contract.', NOW(6) - INTERVAL 1 DAY), "
                     "('%s', NOW(6))" % body)
        cls.q.start()
        cls.sessions = {
            "QUARN_E2E_LEADER_SESSION": cls.q.launch(LEADER, COURSE),
            "QUARN_E2E_MEMBER_SESSION": cls.q.launch(MEMBER, COURSE),
            "QUARN_E2E_INSTRUCTOR_SESSION": cls.q.launch(INSTRUCTOR, COURSE),
            # The id that a real launch of this user would get, but the service holds no
            # such session: what a tab still open from before a restart of the service sends.
            "QUARN_E2E_STALE_SESSION": cls.q.session_id(STALE_USER, COURSE),
        }

    def environment(self, scratch):
        env = dict(os.environ)
        env.update(self.sessions)
        env.update({
            "QUARN_E2E_BASE": self.q.origin,
            "QUARN_E2E_GROUP_ID": str(GROUP),
            "QUARN_E2E_ARTIFACTS": ARTIFACTS,
            "QUARN_E2E_CHROMIUM": CHROMIUM,
            "TMPDIR": scratch,
            # Chromium keeps a certificate store and crash reports below the home directory.
            "HOME": scratch,
            "XDG_CONFIG_HOME": os.path.join(scratch, ".config"),
            "XDG_CACHE_HOME": os.path.join(scratch, ".cache"),
            "XDG_DATA_HOME": os.path.join(scratch, ".local", "share"),
            "NO_COLOR": "1",
        })
        return env

    def run_file(self, name, env, timeout):
        """Runs one file of web/e2e in a node process of its own (the files change the same
        group, so they never run side by side); returns (exit status, output)."""
        proc = subprocess.Popen(
            ["node", "--test-reporter=spec", "--test", os.path.join("e2e", name)],
            cwd=WEB, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT, start_new_session=True)
        try:
            out, _ = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            # SIGTERM first: Playwright then closes its browser itself.
            os.killpg(proc.pid, signal.SIGTERM)
            try:
                out, _ = proc.communicate(timeout=15)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                out, _ = proc.communicate()
            out += b"\n(%s did not finish within %d s)\n" % (name.encode(), timeout)
        out = out.decode("utf-8", errors="replace")
        with open(os.path.join(ARTIFACTS, name + ".txt"), "w") as f:
            f.write(out)
        return proc.returncode, out

    def test_browser_suite(self):
        shutil.rmtree(ARTIFACTS, ignore_errors=True)
        os.makedirs(ARTIFACTS)
        # The browser's profile and everything else the suite writes go below a directory
        # of this test, so that whatever it might leave running can be recognised by it.
        scratch = tempfile.mkdtemp(prefix="quarn-e2e-run-")
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        env = self.environment(scratch)
        files = sorted(n for n in os.listdir(os.path.join(WEB, "e2e")) if n.endswith(".test.mjs"))
        self.assertIn("workflow.test.mjs", files)
        deadline = time.time() + E2E_TIMEOUT
        for name in files:
            code, out = self.run_file(name, env, max(deadline - time.time(), 1))
            left = self.browsers_left(scratch)
            self.assertEqual(code, 0, "%s failed:\n%s\nservice log:\n%s"
                             % (name, out, self.q.log_text()[-6000:]))
            # Every test ran: a missing session would make node skip a whole part silently.
            self.assertRegex(out, r"(?m)^\S* ?pass [1-9]", out)
            self.assertRegex(out, r"(?m)^\S* ?skipped 0$", out)
            self.assertRegex(out, r"(?m)^\S* ?todo 0$", out)
            self.assertEqual(left, [], "browser processes outlived %s" % name)

        shots = os.listdir(ARTIFACTS)
        for name in ("no-session.png", "unknown-session.png", "stale-session.png",
                     "learning-material.png", "01-leader-group-open.png",
                     "06-member-group-before-approval.png", "10-instructor-group-verified.png",
                     "13-leader-group-unlocked.png"):
            self.assertIn(name, shots)
        # The leader's contract was built on the newest standard contract and is stored.
        rows = self.q.db.sql(self.q.db_name,
                             "SELECT HEX(body) FROM contracts WHERE groupid = %d" % GROUP)
        self.assertEqual(len(rows), 1)
        body = bytes.fromhex(rows[0][0]).decode()
        self.assertTrue(body.startswith(STANDARD_CONTRACT + "\n\nSigned by all of us"), body)
        # No handler of the API logged a failure on the way.
        self.assertEqual([m for m in self.q.messages() if m.startswith("API.")], [])

    @staticmethod
    def browsers_left(scratch):
        """Ids of processes of the suite still alive after node ended; they are killed."""
        # Chromium's helpers may take a moment to follow the browser out.
        deadline = time.time() + 5
        left = _processes_using(scratch)
        while left and time.time() < deadline:
            time.sleep(0.1)
            left = _processes_using(scratch)
        _kill(left)
        return left


if __name__ == "__main__":
    unittest.main()
