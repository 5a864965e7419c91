"""The JSON API frame: session middleware, common headers, routing, token refresh and the
course views, against the real binary, a real MariaDB and the Canvas stand-in."""

import datetime
import json
import unittest

from harness import Quarn
from standin import CanvasStandIn

TEACHER = 1100
STUDENT = 1201          # leader of 501, member of 501 only
OTHER_STUDENT = 1202    # member of 501 and 510
COURSE = 101
MATERIAL_COURSE = 202

COMMON_HEADERS = {
    "access-control-allow-origin": "*",
    "cache-control": "no-cache, no-store, must-revalidate",
    "pragma": "no-cache",
    "expires": "0",
}


class APITestCase(unittest.TestCase):
    config = None

    @classmethod
    def setUpClass(cls):
        cls.standin = CanvasStandIn().start()
        cls.q = Quarn(standin=cls.standin, config=cls.config)
        try:
            cls.q.start()
        except Exception:
            cls.q.stop()
            cls.standin.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.q.stop()
        cls.standin.stop()

    def assertCommonHeaders(self, reply):
        for name, value in COMMON_HEADERS.items():
            self.assertEqual(reply.header(name), value, name)

    def assertNoCommonHeaders(self, reply):
        for name in COMMON_HEADERS:
            self.assertIsNone(reply.header(name), name)

    def canvas_requests(self, prefix="/api/v1/"):
        return self.standin.requests(prefix)

    def token_requests(self, grant_type=None):
        out = []
        for r in self.standin.requests("/login/oauth2/token"):
            form = dict(r["form"])
            if grant_type is None or form.get("grant_type") == grant_type:
                out.append(r)
        return out


class SessionMiddleware(APITestCase):
    """Authentication of API requests by the session identifier."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.session = cls.q.launch(TEACHER, COURSE)

    def test_refusals_with_log_lines(self):
        # "QUARN" followed by a blank only cannot be sent: HTTP/1.1 servers strip trailing
        # blanks from field values and HTTP/2 refuses them; the unit tests cover it.
        secret = self.session  # a real credential: it must never reach the log
        cases = [
            ("no header", None, "authorization failed",
             "Missing Authorization header. Denying access."),
            ("empty header", "", "authorization failed",
             "Missing Authorization header. Denying access."),
            ("scheme only", "QUARN", "wrong authorization type",
             "Authorization header is wrong type: "),
            ("no blank", "QUARN" + secret, "wrong authorization type",
             "Authorization header is wrong type: "),
            ("lower-case scheme", "quarn " + secret, "wrong authorization type",
             "Authorization header is wrong type: quarn"),
            ("other scheme", "Bearer " + secret, "wrong authorization type",
             "Authorization header is wrong type: Bearer"),
            ("unknown identifier", "QUARN 0123456789abcdef0123456789abcdef", "invalid session",
             "missing token data in session"),
            ("identifier with a blank inside", "QUARN " + secret[:16] + " " + secret[16:],
             "invalid session", "missing token data in session"),
        ]
        for http2 in (False, True):
            for name, header, body, log in cases:
                with self.subTest(name, http2=http2):
                    mark = self.q.mark()
                    headers = {} if header is None else {"Authorization": header}
                    if header == "":
                        headers = [("Authorization", "")]
                    reply = self.q.request("GET", "/api/groups", headers=headers, http2=http2)
                    self.assertEqual(reply.status, 401)
                    self.assertEqual(reply.text, body + "\n")
                    self.assertEqual(reply.header("content-type"), "text/plain; charset=utf-8")
                    self.assertCommonHeaders(reply)
                    self.q.wait_for(r"GET /api/groups", since=mark)
                    messages = self.q.messages_since(mark)
                    self.assertIn(log, messages)
                    self.assertNotIn(secret, "\n".join(messages))
                    self.assertEqual(self.canvas_requests(), [])

    def test_valid_session_reaches_handler(self):
        for http2 in (False, True):
            with self.subTest(http2=http2):
                reply = self.q.api("GET", "/ltiinfo", self.session, http2=http2)
                self.assertEqual(reply.status, 200, reply.text)
                self.assertEqual(reply.header("content-type"), "application/json")
                self.assertCommonHeaders(reply)
                self.assertEqual(
                    reply.text,
                    '{\n  "user_id": 1100,\n  "course_id": 101,\n  "course_name": "",\n'
                    '  "is_instructor": true\n}')

    def test_requests_that_match_no_route_fall_through(self):
        cases = [
            ("POST", "/api/groups/5/approvals", "application/json; charset=utf-8"),
            ("POST", "/api/groups/5/approvals", None),
            ("PUT", "/api/groups/5/contract", "text/plain"),
            ("PUT", "/api/groups/5/locked", "Application/JSON"),
            ("OPTIONS", "/api/groups", None),
            ("OPTIONS", "/api/ltiinfo", None),
            ("GET", "/api/groups/abc/roles", None),
            ("GET", "/api/groups/-5/users", None),
            ("DELETE", "/api/groups/5/roles/abc", None),
            ("PUT", "/api/groups/5/roleDefinitions/abc", "application/json"),
            ("GET", "/api/unknown", None),
            ("POST", "/api/ltiinfo", None),
        ]
        for method, path, content_type in cases:
            with self.subTest(method=method, path=path, content_type=content_type):
                headers = {"Authorization": "QUARN " + self.session}
                if content_type:
                    headers["Content-Type"] = content_type
                body = "{}" if method in ("POST", "PUT") else None
                reply = self.q.request(method, path, headers=headers, body=body)
                self.assertEqual(reply.status, 404)
                self.assertEqual(reply.text, "404 page not found\n")
                self.assertNoCommonHeaders(reply)

    def test_role_definition_removal_takes_any_text(self):
        # Reaches the handler (its leader check asks Canvas), unlike the other id routes.
        self.standin.clear_requests()
        reply = self.q.api("DELETE", "/groups/5/roleDefinitions/abc", self.session)
        self.assertEqual(reply.status, 401)
        self.assertEqual(reply.text, "Unauthorized\n")
        self.assertCommonHeaders(reply)
        self.assertEqual([r["path"] for r in self.canvas_requests()], ["/api/v1/groups/5"])


class TokenRefresh(APITestCase):
    """Expired tokens are refreshed by the user's token storage on the next Canvas call."""

    def setUp(self):
        self.standin.clear_failures()
        self.standin.set_default_expires_in(3600)

    def stored_token(self, user_id):
        rows = self.q.db.sql(self.q.db_name,
                             "SELECT access, refresh, tokentype, expiry FROM tokens "
                             "WHERE userid = '%s'" % self.q.token_user_id(user_id))
        self.assertEqual(len(rows), 1)
        return rows[0]

    def canvas_auth_headers(self):
        return [r["headers"].get("Authorization") for r in self.canvas_requests()]

    def test_expiring_token_is_refreshed_once_and_shared(self):
        # Both sessions of the user (two courses) start with a token that expires in 5 s.
        self.standin.set_default_expires_in(5)
        first = self.q.launch(STUDENT, COURSE)
        second = self.q.launch(STUDENT, MATERIAL_COURSE)
        self.assertNotEqual(first, second)
        before = self.stored_token(STUDENT)
        self.standin.set_default_expires_in(3600)
        self.standin.clear_requests()

        reply = self.q.api("GET", "/groups", first)
        self.assertEqual(reply.status, 200, reply.text)
        refreshes = self.token_requests("refresh_token")
        self.assertEqual(len(refreshes), 1)
        self.assertEqual(dict(refreshes[0]["form"])["refresh_token"], before[1])
        new_header = self.canvas_auth_headers()[-1]
        self.assertNotEqual(new_header, "Bearer " + before[0])

        # Saved in the database under the user's token identifier, with the new expiry.
        after = self.stored_token(STUDENT)
        self.assertNotEqual(after[0], before[0])
        self.assertEqual(after[1], before[1])
        gained = (datetime.datetime.fromisoformat(after[3])
                  - datetime.datetime.fromisoformat(before[3]))
        self.assertGreater(gained, datetime.timedelta(minutes=30))

        # The same session and the other session use the refreshed token: no second refresh.
        for session in (first, second, first):
            reply = self.q.api("GET", "/groups/501/users", session)
            self.assertEqual(reply.status, 200, reply.text)
        self.assertEqual(len(self.token_requests("refresh_token")), 1)
        self.assertEqual(set(self.canvas_auth_headers()), {new_header})

        # A new launch of the first session's user finds the refreshed token in the database,
        # and the session carries it: it still works without a refresh.
        again = self.q.launch(STUDENT, COURSE)
        self.assertEqual(again, first)
        reply = self.q.api("GET", "/groups", again)
        self.assertEqual(reply.status, 200, reply.text)
        self.assertEqual(len(self.token_requests("refresh_token")), 1)

    def test_token_without_expiry_is_never_refreshed(self):
        self.standin.set_default_expires_in(None)
        session = self.q.launch(TEACHER, MATERIAL_COURSE)
        self.standin.clear_requests()
        for _ in range(2):
            self.assertEqual(self.q.api("GET", "/groups/501/users", session).status, 200)
        self.assertEqual(self.token_requests(), [])

    def test_refused_refresh_fails_the_call_and_is_tried_again(self):
        self.standin.set_default_expires_in(5)
        session = self.q.launch(OTHER_STUDENT, COURSE)
        before = self.stored_token(OTHER_STUDENT)
        self.standin.set_default_expires_in(3600)
        self.standin.clear_requests()
        self.standin.fail("token", times=1, status=400,
                          body={"error": "invalid_request",
                                "error_description": "refresh token refused"})
        mark = self.q.mark()
        reply = self.q.api("GET", "/groups", session)
        self.assertEqual(reply.status, 500)
        self.assertEqual(reply.text, "failed to load groups\n")
        self.q.wait_for(r"^API\.Groups: ", since=mark)
        self.assertEqual(self.canvas_requests(), [])  # the Canvas call never went out
        self.assertEqual(self.stored_token(OTHER_STUDENT), before)
        log = "\n".join(self.q.messages_since(mark))
        self.assertNotIn(before[0], log)
        self.assertNotIn(before[1], log)

        reply = self.q.api("GET", "/groups", session)
        self.assertEqual(reply.status, 200, reply.text)
        self.assertEqual(len(self.token_requests("refresh_token")), 2)
        self.assertNotEqual(self.stored_token(OTHER_STUDENT)[0], before[0])


class CourseViews(APITestCase):
    config = {"educational_resources": {"course_id": MATERIAL_COURSE}}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.teacher = cls.q.launch(TEACHER, COURSE)
        cls.student = cls.q.launch(OTHER_STUDENT, COURSE)

    def setUp(self):
        self.standin.clear_requests()
        self.standin.clear_failures()
        self.q.db.sql(self.q.db_name, "DELETE FROM `groups`")

    def test_launch_info(self):
        reply = self.q.api("GET", "/ltiinfo", self.student)
        self.assertEqual(reply.json(), {"user_id": OTHER_STUDENT, "course_id": COURSE,
                                        "course_name": "", "is_instructor": False})
        self.assertEqual(self.canvas_requests(), [])

    def test_instructor_sees_all_groups_with_names_leaders_and_locks(self):
        self.q.db.sql(self.q.db_name,
                      "INSERT INTO `groups` (groupid, locked) VALUES (501, 1), (502, 0)")
        mark = self.q.mark()
        reply = self.q.api("GET", "/groups", self.teacher)
        self.assertEqual(reply.status, 200, reply.text)
        self.assertEqual(reply.header("content-type"), "application/json")
        self.assertEqual(reply.json(), [
            {"id": 501, "name": "Projects: Team 1", "group_leader_id": 1201,
             "group_leader_name": self.standin.user(1201)["short_name"], "locked": True},
            {"id": 502, "name": "Projects: Team 2"},
            {"id": 503, "name": "Projects: Team 3"},
            {"id": 510, "name": "Student Groups: Study Buddies", "group_leader_id": 1217,
             "group_leader_name": self.standin.user(1217)["short_name"]},
            {"id": 511, "name": "Lab partners (no category)"},
        ])
        self.assertTrue(reply.text.startswith('[\n  {\n    "id": 501,\n'))
        [request] = self.canvas_requests()
        self.assertEqual(request["path"], "/api/v1/courses/101/groups")
        params = request["query_params"]
        self.assertIn(["per_page", "100"], params)
        self.assertIn(["include[]", "group_category"], params)
        self.assertNotIn("only_own_groups", [k for k, _ in params])
        self.assertIn("Canvas.CourseGroups: %s/courses/101/groups?%s" % (
            self.standin.api_url, request["query"]), self.q.messages_since(mark))

    def test_student_sees_own_groups(self):
        reply = self.q.api("GET", "/groups", self.student)
        self.assertEqual(reply.status, 200, reply.text)
        self.assertEqual([g["id"] for g in reply.json()], [501, 510])
        [request] = self.canvas_requests()
        self.assertIn(["only_own_groups", "true"], request["query_params"])

    def test_lock_read_failure_gives_no_list(self):
        self.q.db.sql(self.q.db_name, "RENAME TABLE `groups` TO groups_hidden")
        try:
            mark = self.q.mark()
            reply = self.q.api("GET", "/groups", self.teacher)
        finally:
            self.q.db.sql(self.q.db_name, "RENAME TABLE groups_hidden TO `groups`")
        self.assertEqual(reply.status, 500)
        self.assertEqual(reply.text, "failed to load group locked status\n")
        self.q.wait_for(r"^API\.Groups: ", since=mark)
        reply = self.q.api("GET", "/groups", self.teacher)
        self.assertEqual(reply.status, 200)

    def test_canvas_failure_for_groups(self):
        self.standin.fail("/api/v1/courses/101/groups", status=503, body="busy")
        mark = self.q.mark()
        reply = self.q.api("GET", "/groups", self.teacher)
        self.assertEqual(reply.status, 500)
        self.assertEqual(reply.text, "failed to load groups\n")
        self.q.wait_for(r"^API\.Groups: Canvas\.CourseGroups: Canvas said 503 ", since=mark)

    def test_group_members(self):
        reply = self.q.api("GET", "/groups/501/users", self.student)
        self.assertEqual(reply.status, 200, reply.text)
        users = reply.json()
        self.assertEqual([u["id"] for u in users], list(range(1201, 1214)))
        self.assertEqual(users[0], {"id": 1201, "name": self.standin.user(1201)["name"]})
        [request] = self.canvas_requests()
        self.assertEqual(request["path"], "/api/v1/groups/501/users")
        self.assertIn(["per_page", "100"], request["query_params"])

        reply = self.q.api("GET", "/groups/503/users", self.teacher)
        self.assertEqual(reply.text, "[]")

        mark = self.q.mark()
        reply = self.q.api("GET", "/groups/502/users", self.student)  # not the student's group
        self.assertEqual(reply.status, 500)
        self.assertEqual(reply.text, "error fetching users from Canvas\n")
        self.q.wait_for(r"^API\.GroupsUsers: Canvas\.GroupUsers: Canvas said 404 Not Found$",
                        since=mark)

    def test_educational_resources(self):
        reply = self.q.api("GET", "/educationalResources", self.student)
        self.assertEqual(reply.status, 200, reply.text)
        modules = reply.json()
        self.assertEqual([m["name"] for m in modules],
                         [m["name"] for m in self.standin.fixture.courses[MATERIAL_COURSE]
                          ["modules"]])
        first, big, empty, separate = modules
        self.assertEqual(sorted({i["type"] for i in first["items"]}),
                         ["Assignment", "ExternalUrl", "File", "Page", "SubHeader"])
        sub_header = [i for i in first["items"] if i["type"] == "SubHeader"][0]
        self.assertNotIn("url", sub_header)
        for item in first["items"]:
            self.assertEqual(set(item) - {"title", "type", "url"}, set())
        self.assertEqual(len(big["items"]), 120)
        self.assertNotIn("items", empty)
        self.assertIn("items", separate)
        paths = [(r["path"], r["query"]) for r in self.canvas_requests()]
        self.assertEqual([p for p, _ in paths], [
            "/api/v1/courses/202/modules",
            "/api/v1/courses/202/modules/2002/items",
            "/api/v1/courses/202/modules/2002/items",
            "/api/v1/courses/202/modules/2004/items",
        ])
        self.assertIn("page=2", paths[2][1])

    def test_educational_resources_failure(self):
        self.standin.fail("/api/v1/courses/202/modules/2002/items", status=403,
                          body={"errors": [{"message": "forbidden"}]})
        mark = self.q.mark()
        reply = self.q.api("GET", "/educationalResources", self.student)
        self.assertEqual(reply.status, 500)
        self.assertEqual(reply.text, "Internal Server Error\n")
        self.q.wait_for(
            r"^API\.EducationalResources: Canvas\.CourseModules: Canvas said 403 Forbidden$",
            since=mark)
        self.assertNotIn("/api/v1/courses/202/modules/2004/items",
                         [r["path"] for r in self.canvas_requests()])


class EducationalResourcesEdges(unittest.TestCase):
    """No configured course, and a course without modules."""

    def run_with(self, course_id):
        standin = CanvasStandIn().start()
        self.addCleanup(standin.stop)
        q = Quarn(standin=standin, config={"educational_resources": {"course_id": course_id}})
        self.addCleanup(q.stop)
        q.start()
        session = q.launch(TEACHER, COURSE)
        standin.clear_requests()
        return q.api("GET", "/educationalResources", session), standin.requests("/api/v1/")

    def test_no_course_configured(self):
        reply, requests = self.run_with(0)
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.text, "[]")
        self.assertEqual(requests, [])

    def test_course_without_modules(self):
        reply, requests = self.run_with(COURSE)
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.text, "null")
        self.assertEqual([r["path"] for r in requests], ["/api/v1/courses/101/modules"])


if __name__ == "__main__":
    unittest.main()
