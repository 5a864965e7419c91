"""The launch road: signed LTI launches from Canvas, the OAuth2 consent and its callback.

Launches are signed by python3-oauthlib (tests/canvas_standin/lti.py), an OAuth 1.0a
implementation independent of the service; Canvas's consent page and token endpoint are the
stand-in's; tokens land in a private MariaDB.
"""

import re
import time
import unittest
import urllib.parse

from harness import CONSUMER_KEY, CONSUMER_SECRET, SALT, Quarn, curl, md5_hex, query_of

import lti  # noqa: E402  (on the path that harness sets up)
from standin import CanvasStandIn  # noqa: E402

FAILURE_PAGE = ("<!DOCTYPE html><html><body><h1>Failed to launch app</h1>"
                "<p>We could not validate oAuth :/</p></body></html>")
FORM = "application/x-www-form-urlencoded"
TEXT = "text/plain; charset=utf-8"
SCOPES = [
    "/auth/userinfo",
    "url:GET|/api/v1/courses/:course_id/groups",
    "url:GET|/api/v1/courses/:course_id/group_categories",
    "url:GET|/api/v1/courses/:course_id/modules",
    "url:GET|/api/v1/courses/:course_id/modules/:module_id/items",
    "url:GET|/api/v1/groups/:group_id/users",
    "url:GET|/api/v1/groups/:group_id",
    "url:GET|/api/v1/users/:id",
]
# The request log's line: peer, method, target, protocol, seconds, unique id.
REQUEST_LOG = re.compile(r"^\S+ \S+ \S+ HTTP/\S+ \d+\.\d{5}s ")


class LaunchRoad(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.standin = CanvasStandIn().start()
        cls.q = Quarn(standin=cls.standin).start()

    @classmethod
    def tearDownClass(cls):
        cls.q.stop()
        cls.standin.stop()

    def setUp(self):
        self.standin.reset()
        self.standin.redirect_uris = [self.q.origin + "/lti/checkOAuth2"]

    def tearDown(self):
        # Neither a token nor the salt ever reaches the log.
        log = self.q.log_text()
        with self.standin.lock:
            secrets = list(self.standin.access_tokens) + list(self.standin.refresh_tokens)
        for row in self.q.db.sql(self.q.db_name, "SELECT access, refresh FROM tokens"):
            secrets += row
        for secret in secrets + [SALT]:
            self.assertNotIn(secret, log)

    # ----- helpers ------------------------------------------------------------------------

    def launch_url(self):
        return self.q.url("/lti/launch")

    def signed(self, params, url=None, key=CONSUMER_KEY, secret=CONSUMER_SECRET, **kw):
        body, _ = lti.signed_launch(url or self.launch_url(), key, secret, params, **kw)
        return body

    def post(self, body, content_type=FORM, headers=None):
        h = {"Content-Type": content_type}
        h.update(headers or {})
        return self.q.request("POST", "/lti/launch", headers=h, body=body)

    def handler_lines(self, mark):
        """The handler's own log lines since `mark` (the request log's line is left out)."""
        self.q.wait_for(r"^\S+ (POST|GET|PUT|DELETE|HEAD) /lti/", since=mark)
        return [m for m in self.q.messages_since(mark) if not REQUEST_LOG.match(m)]

    def consent(self, location, user_id):
        """Follows the authorization URL at the stand-in as `user_id`; returns the callback
        path (with query) that Canvas sends the browser to."""
        self.standin.set_current_user(user_id)
        reply = curl("GET", location)
        self.assertIn(reply.status, (302, 303), reply.text)
        callback = reply.header("location")
        self.assertTrue(callback.startswith(self.q.origin + "/lti/checkOAuth2?"), callback)
        return callback[len(self.q.origin):]

    def stored_token(self, user_id):
        rows = self.q.db.sql(self.q.db_name,
                             "SELECT access, refresh, tokentype FROM tokens WHERE userid='%s'"
                             % self.q.token_user_id(user_id))
        return rows[0] if rows else None

    def ltiinfo(self, session):
        return self.q.api("GET", "/ltiinfo", session)

    # ----- the good road ------------------------------------------------------------------

    def test_first_launch_consent_and_second_course(self):
        user, course = 1202, 101
        sid = self.q.session_id(user, course)
        mark = self.q.mark()
        reply = self.q.post_launch(self.q.launch_params(user, course))
        self.assertEqual(reply.status, 303, reply.text)
        self.assertEqual(reply.body, b"")
        location = reply.header("location")
        expected = (self.standin.base_url + "/login/oauth2/auth?" + urllib.parse.urlencode([
            ("access_type", "offline"),
            ("client_id", self.standin.client_id),
            ("redirect_uri", self.q.origin + "/lti/checkOAuth2"),
            ("response_type", "code"),
            ("scope", " ".join(SCOPES)),
            ("state", sid),
        ]))
        self.assertEqual(location, expected)
        self.assertEqual(query_of(location)["state"], [sid])
        self.assertEqual(self.handler_lines(mark), [])
        self.assertIsNone(self.stored_token(user))

        # The session holds the identity but no token yet.
        before = self.ltiinfo(sid)
        self.assertEqual(before.status, 401, before.text)
        self.assertEqual(before.text, "invalid session\n")

        callback = self.consent(location, user)
        mark = self.q.mark()
        back = self.q.request("GET", callback)
        self.assertEqual(back.status, 303, back.text)
        self.assertEqual(back.header("location"), "/?session=" + sid)
        lines = self.handler_lines(mark)
        self.assertRegex(lines[0], r"^GET request from 127\.0\.0\.1:\d+$")
        self.assertEqual(lines[1], "State parameter [%s] found." % sid)
        self.assertRegex(lines[2], r"^Token received: type Bearer, expiry \d{4}-\d\d-\d\dT")
        self.assertEqual(lines[3:], ["Redirecting to application."])

        row = self.stored_token(user)
        self.assertIsNotNone(row)
        with self.standin.lock:
            live = [t for t, info in self.standin.access_tokens.items()
                    if info["user_id"] == user]
        self.assertEqual(row[0], live[0])
        self.assertEqual(row[2], "Bearer")

        info = self.ltiinfo(sid)
        if info.status != 404:
            self.assertEqual(info.status, 200, info.text)
            self.assertEqual(info.json()["user_id"], user)
            self.assertEqual(info.json()["course_id"], course)
            self.assertFalse(info.json()["is_instructor"])

        # The front end's entry page behind the redirect.
        self.assertEqual(self.q.request("GET", "/?session=" + sid).status, 200)

        # Another course of the same user: no consent, straight to the front end.
        self.standin.clear_requests()
        other = self.q.post_launch(self.q.launch_params(user, 202))
        self.assertEqual(other.status, 303, other.text)
        sid2 = md5_hex("%s:%s:%s:%s" % (SALT, self.standin.api_domain,
                                        self.standin.user(user)["lti_user_id"], 202))
        self.assertEqual(other.header("location"), "/?session=" + sid2)
        self.assertNotEqual(sid2, sid)
        self.assertEqual(self.standin.requests("/login/oauth2"), [])
        info2 = self.ltiinfo(sid2)
        if info2.status != 404:
            self.assertEqual(info2.status, 200, info2.text)
            self.assertEqual(info2.json()["course_id"], 202)

    def test_relaunch_with_stored_token_fills_the_session(self):
        user = 1100
        self.q.launch(user, 101)  # consent once
        mark = self.q.mark()
        reply = self.q.post_launch(self.q.launch_params(user, 101))
        self.assertEqual(reply.status, 303)
        self.assertEqual(reply.header("location"), "/?session=" + self.q.session_id(user, 101))
        self.assertEqual(self.handler_lines(mark), [])
        info = self.ltiinfo(self.q.session_id(user, 101))
        if info.status != 404:
            self.assertEqual(info.status, 200, info.text)
            self.assertTrue(info.json()["is_instructor"])

    def test_launch_and_callback_over_http2(self):
        user = 1213
        first = self.q.post_launch(self.q.launch_params(user, 101), http2=True)
        self.assertEqual(first.proto, "2")
        self.assertEqual(first.status, 303, first.text)
        callback = self.consent(first.header("location"), user)
        back = self.q.request("GET", callback, http2=True)
        self.assertEqual(back.status, 303, back.text)
        self.assertEqual(back.header("location"), "/?session=" + self.q.session_id(user, 101))
        again = self.q.post_launch(self.q.launch_params(user, 101), http2=True)
        self.assertEqual(again.header("location"), "/?session=" + self.q.session_id(user, 101))

    def test_oauthlib_signatures_over_awkward_values_are_accepted(self):
        cases = [
            ("space, line feed, e-acute", {"lis_person_name_full": "Zoë Müller\nJr. é"}),
            ("reserved characters", {"resource_link_title": "a+b&c=d/e?f%g~h*i'j(k)l!"}),
            ("empty value", {"context_title": ""}),
            ("non-BMP character", {"resource_link_title": "\U0001F600 group"}),
        ]
        for name, extra in cases:
            with self.subTest(name):
                reply = self.q.post_launch(self.q.launch_params(1203, 101, **extra))
                self.assertEqual(reply.status, 303, reply.text)

    def test_forwarded_proto_and_host_enter_the_signature(self):
        params = self.q.launch_params(1204, 101)
        host = "127.0.0.1:%d" % self.q.port
        cases = [
            ("signed for http, sent with X-Forwarded-Proto http",
             "http://%s/lti/launch" % host, {"X-Forwarded-Proto": "http"}, 303),
            ("signed for https, sent with X-Forwarded-Proto http",
             "https://%s/lti/launch" % host, {"X-Forwarded-Proto": "http"}, 401),
            ("signed for the App Engine host",
             "https://app.example.com/lti/launch",
             {"X-Appengine-Default-Version-Hostname": "app.example.com"}, 303),
            ("signed for another host", "https://other.example.org/lti/launch", {}, 401),
            ("signed for another port", "https://127.0.0.1:1/lti/launch", {}, 401),
            ("signed without the port", "https://127.0.0.1/lti/launch", {}, 401),
            ("signed for another path", "https://%s/lti/launch2" % host, {}, 401),
            ("Host header changed", "https://%s/lti/launch" % host, {"Host": "127.0.0.1:1"}, 401),
        ]
        for name, url, headers, status in cases:
            with self.subTest(name):
                reply = self.post(self.signed(params, url=url), headers=headers)
                self.assertEqual(reply.status, status, reply.text)
                if status == 401:
                    self.assertEqual(reply.text, FAILURE_PAGE)

    # ----- refusals of the launch -----------------------------------------------------------

    def test_launch_refusals_in_order(self):
        user, course = 1205, 101
        good = self.q.launch_params(user, course)

        def without(name):
            p = dict(good)
            p.pop(name)
            return self.signed(p)

        def tampered():
            body = self.signed(good)
            return body.replace("custom_canvas_user_id=1205", "custom_canvas_user_id=1100")

        replayed = self.signed(good)
        self.assertEqual(self.post(replayed).status, 303)
        now = int(time.time())
        cases = [
            ("malformed body", self.signed(good) + "&x=%zz", FORM, 400,
             "could not parse form\n", r"^could not parse form: "),
            ("body over 10 MB", self.signed(good) + "&pad=" + "x" * (10 * 1024 * 1024), FORM,
             400, "could not parse form\n", r"^could not parse form: "),
            ("wrong consumer key", self.signed(good, key="other-key"), FORM, 400,
             "invalid OAuth consumer key\n", r"^invalid OAuth Consumer Key: other-key$"),
            ("multipart body",
             "--b\r\nContent-Disposition: form-data; name=\"oauth_consumer_key\"\r\n\r\n"
             + CONSUMER_KEY + "\r\n--b--\r\n", "multipart/form-data; boundary=b", 400,
             "invalid OAuth consumer key\n", r"^invalid OAuth Consumer Key: $"),
            ("other message type",
             self.signed(dict(good, lti_message_type="ContentItemSelectionRequest")), FORM, 400,
             "failed to launch LTI app\n", r"^this is not a launch: ContentItemSelectionRequest$"),
            ("other LTI version", self.signed(dict(good, lti_version="LTI-2p0")), FORM, 400,
             "wrong LTI version received\n", r"^wrong LTI version: LTI-1p0 != LTI-2p0$"),
            ("wrong secret", self.signed(good, secret="not-the-secret"), FORM, 401, FAILURE_PAGE,
             r"^error verifying OAuth: oauth signature does not match, \S+ != \S+$"),
            ("tampered parameter", tampered(), FORM, 401, FAILURE_PAGE,
             r"^error verifying OAuth: oauth signature does not match, "),
            ("replayed launch", replayed, FORM, 401, FAILURE_PAGE,
             r"^error verifying OAuth: oauth nonce has already been seen$"),
            ("timestamp 10 minutes old", self.signed(good, timestamp=now - 600), FORM, 401,
             FAILURE_PAGE, r"^error verifying OAuth: oauth timestamp is older than five minutes "
                           r"\(6\d\d seconds\)$"),
            ("timestamp an hour ahead", self.signed(good, timestamp=now + 3600), FORM, 401,
             FAILURE_PAGE, r"^error verifying OAuth: oauth timestamp is from the future: now \d+, "
                           r"ts %d, diff -3\d\d\d$" % (now + 3600)),
            ("timestamp not a number", self.signed(good, timestamp="12a"), FORM, 401,
             FAILURE_PAGE, r"^error verifying OAuth: oauth timestamp must be an integer value: "),
        ]
        for name, log_line in [
            ("custom_canvas_user_id",
             "missing POST variable custom_canvas_user_id (needed for session ID)"),
            ("custom_canvas_course_id",
             "missing POST variable custom_canvas_course_id (needed for session ID)"),
            ("custom_canvas_api_domain",
             "missing POST variable custom_canvas_api_domain (needed for session ID)"),
            ("user_id", "missing POST variable user_id (needed for session ID)"),
            ("roles", "missing POST variable roles"),
        ]:
            cases.append(("no " + name, without(name), FORM, 400,
                          "missing required information from LMS\n", "^" + re.escape(log_line) + "$"))

        for name, body, content_type, status, text, log in cases:
            with self.subTest(name):
                mark = self.q.mark()
                reply = self.post(body, content_type=content_type)
                self.assertEqual(reply.status, status, reply.text[:300])
                self.assertEqual(reply.text, text)
                self.assertEqual(reply.header("content-type"),
                                 "text/html; charset=utf-8" if status == 401 else TEXT)
                lines = self.handler_lines(mark)
                self.assertEqual(len(lines), 1, lines)
                self.assertRegex(lines[0], log)

    def test_nonce_is_used_up_by_a_launch_that_fails_later(self):
        params = self.q.launch_params(1206, 101)
        params.pop("roles")
        body = self.signed(params)
        first = self.post(body)
        self.assertEqual(first.status, 400)
        mark = self.q.mark()
        again = self.post(body)
        self.assertEqual(again.status, 401)
        self.assertEqual(self.handler_lines(mark),
                         ["error verifying OAuth: oauth nonce has already been seen"])

    def test_checks_before_the_signature_leave_the_nonce_unused(self):
        params = self.q.launch_params(1207, 101)
        nonce = "nonce-checks-first-%d" % time.time_ns()
        wrong = self.signed(dict(params, lti_version="LTI-2p0"), nonce=nonce)
        self.assertEqual(self.post(wrong).status, 400)
        right = self.signed(params, nonce=nonce)
        self.assertEqual(self.post(right).status, 303)

    def test_get_launch_is_not_routed_to_the_handler(self):
        mark = self.q.mark()
        reply = self.q.request("GET", "/lti/launch")
        self.assertEqual(reply.status, 404)
        self.assertEqual(self.handler_lines(mark), [])

    # ----- the OAuth2 callback --------------------------------------------------------------

    def test_callback_answers(self):
        user, course = 1208, 101
        sid = self.q.session_id(user, course)
        first = self.q.post_launch(self.q.launch_params(user, course))
        self.assertEqual(first.status, 303)
        path = "/lti/checkOAuth2"
        cases = [
            ("error wins over code", "GET", path + "?error=access_denied&code=x&state=" + sid,
             None, 200, "Sorry, your permission is required to proceed.", ["Access denied"]),
            ("neither code nor state", "GET", path, None, 400, "no code parameter found\n",
             ["No code parameter found :/"]),
            ("code and state only in a POST body", "POST", path, "code=x&state=" + sid, 400,
             "no code parameter found\n", ["No code parameter found :/"]),
            ("no state", "GET", path + "?code=x", None, 400, "no state parameter found\n",
             ["No state parameter found :/"]),
            ("unknown state", "DELETE", path + "?code=x&state=0123456789abcdef0123456789abcdef",
             None, 400, "no session found\n",
             ["State parameter [0123456789abcdef0123456789abcdef] found.",
              "Session 0123456789abcdef0123456789abcdef lacks key tokenUserID."]),
            ("two states, first unknown", "GET", path + "?code=x&state=nope&state=" + sid, None,
             400, "no session found\n",
             ["State parameter [nope %s] found." % sid, "Session nope lacks key tokenUserID."]),
        ]
        for name, method, target, body, status, text, log in cases:
            with self.subTest(name):
                mark = self.q.mark()
                headers = {"Content-Type": FORM} if body else None
                reply = self.q.request(method, target, headers=headers, body=body)
                self.assertEqual(reply.status, status, reply.text)
                self.assertEqual(reply.text, text)
                self.assertEqual(reply.header("content-type"), TEXT)
                lines = self.handler_lines(mark)
                self.assertRegex(lines[0], r"^%s request from 127\.0\.0\.1:\d+$" % method)
                self.assertEqual(lines[1:], log)
        self.assertIsNone(self.stored_token(user))

    def test_denied_consent(self):
        user = 1209
        first = self.q.post_launch(self.q.launch_params(user, 101))
        self.standin.deny_next_consent()
        callback = self.consent(first.header("location"), user)
        self.assertEqual(query_of(callback)["error"], ["access_denied"])
        mark = self.q.mark()
        reply = self.q.request("GET", callback)
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.text, "Sorry, your permission is required to proceed.")
        self.assertEqual(self.handler_lines(mark)[1:], ["Access denied"])
        self.assertIsNone(self.stored_token(user))

    def test_refused_code_leaves_the_stored_token(self):
        user = 1210
        first = self.q.post_launch(self.q.launch_params(user, 101))
        callback = self.consent(first.header("location"), user)
        self.assertEqual(self.q.request("GET", callback).status, 303)
        row = self.stored_token(user)
        self.assertIsNotNone(row)

        # The page reloaded: the code was already used.
        mark = self.q.mark()
        again = self.q.request("GET", callback)
        self.assertEqual(again.status, 500)
        self.assertEqual(again.text, "failed to exchange oauth2 token\n")
        lines = self.handler_lines(mark)
        self.assertEqual(lines[-1], "error exchanging oauth2 token: oauth2: cannot fetch token: "
                                    "400 Bad Request: invalid_grant: authorization_code not found")
        self.assertEqual(self.stored_token(user), row)

        # A token endpoint that fails outright.
        self.standin.fail("token", status=503, body="maintenance")
        mark = self.q.mark()
        second = self.q.post_launch(self.q.launch_params(user, 202))
        self.assertEqual(second.status, 303)  # the stored token serves the other course
        sid = self.q.session_id(1211, 101)
        self.q.post_launch(self.q.launch_params(1211, 101))
        cb = self.q.request("GET", "/lti/checkOAuth2?code=whatever&state=" + sid)
        self.assertEqual(cb.status, 500)
        self.assertIn("error exchanging oauth2 token: oauth2: cannot fetch token: "
                      "503 Service Unavailable", "\n".join(self.q.messages_since(mark)))
        self.assertIsNone(self.stored_token(1211))

    def test_token_endpoint_unreachable(self):
        q = Quarn(standin=self.standin, config={"canvas": {"token_url": "http://127.0.0.1:1/t"}})
        self.addCleanup(q.stop)
        q.start()
        sid = q.session_id(1212, 101)
        self.assertEqual(q.post_launch(q.launch_params(1212, 101)).status, 303)
        mark = q.mark()
        reply = q.request("GET", "/lti/checkOAuth2?code=c&state=" + sid)
        self.assertEqual(reply.status, 500)
        self.assertEqual(reply.text, "failed to exchange oauth2 token\n")
        q.wait_for(r"^error exchanging oauth2 token: oauth2: cannot fetch token: "
                   r"Post \"http://127\.0\.0\.1:1/t\": ", since=mark)


if __name__ == "__main__":
    unittest.main()
