"""Checks that the Canvas stand-in answers in Canvas's shapes: paging, token grants and
their errors, bearer refusals, group and module replies, the control API, launch signing."""

import base64
import html.parser
import json
import os
import re
import subprocess
import sys
import unittest
import urllib.error
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
STANDIN_DIR = os.path.join(HERE, "..", "canvas_standin")
sys.path.insert(0, STANDIN_DIR)

import lti  # noqa: E402
import standin  # noqa: E402

REDIRECT = "https://127.0.0.1:9443/lti/checkOAuth2"
FORM = {"Content-Type": "application/x-www-form-urlencoded"}
LEADER, MEMBER, TEACHER, LONER, OUTSIDER = 1201, 1214, 1100, 1216, 1300


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


OPENER = urllib.request.build_opener(NoRedirect)


class Reply:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def json(self):
        return json.loads(self.body)


def http(method, url, data=None, headers=None):
    if isinstance(data, dict):
        data = urllib.parse.urlencode(data).encode()
    req = urllib.request.Request(url, data=data, method=method, headers=headers or {})
    try:
        resp = OPENER.open(req, timeout=5)
    except urllib.error.HTTPError as e:
        resp = e
    with resp:
        return Reply(resp.status, resp.headers, resp.read().decode())


def links(reply):
    out = {}
    for part in (reply.headers.get("Link") or "").split(","):
        m = re.fullmatch(r'<([^>]+)>; rel="(\w+)"', part.strip())
        if m:
            out[m.group(2)] = m.group(1)
    return out


class StandInCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.s = standin.CanvasStandIn(redirect_uri=REDIRECT).start()

    @classmethod
    def tearDownClass(cls):
        cls.s.stop()

    def setUp(self):
        self.s.reset()

    def get(self, path, token=None, scheme="Bearer", headers=None):
        h = dict(headers or {})
        if token is not None:
            h["Authorization"] = "%s %s" % (scheme, token)
        url = path if path.startswith("http") else self.s.base_url + path
        return http("GET", url, headers=h)

    def token(self, user_id, **kw):
        return self.s.issue_token(user_id, **kw)["access_token"]

    def authorize(self, user_id=LEADER, **overrides):
        self.s.set_current_user(user_id)
        q = {"client_id": self.s.client_id, "response_type": "code", "redirect_uri": REDIRECT,
             "state": "st4te", "scope": " ".join(standin.ALL_SCOPES), "access_type": "offline"}
        q.update(overrides)
        return self.get("/login/oauth2/auth?" + urllib.parse.urlencode(q))

    def code(self, user_id=LEADER):
        r = self.authorize(user_id)
        self.assertEqual(r.status, 302, r.body)
        return urllib.parse.parse_qs(urllib.parse.urlsplit(r.headers["Location"]).query)["code"][0]

    def token_post(self, fields, headers=None):
        return http("POST", self.s.base_url + "/login/oauth2/token", fields,
                    dict(FORM, **(headers or {})))

    def creds(self, **fields):
        return dict({"client_id": self.s.client_id, "client_secret": self.s.client_secret},
                    **fields)


class PagingTest(StandInCase):
    def test_three_pages_of_group_members(self):
        tok = self.token(LEADER)
        r = self.get("/api/v1/groups/501/users?per_page=5", tok)
        seen = []
        rels_per_page = []
        while True:
            self.assertEqual(r.status, 200)
            seen += [u["id"] for u in r.json()]
            ls = links(r)
            rels_per_page.append(sorted(ls))
            for url in ls.values():
                self.assertTrue(url.startswith(self.s.api_url + "/groups/501/users?"), url)
            if "next" not in ls:
                break
            r = self.get(ls["next"], tok)
        self.assertEqual(seen, list(range(1201, 1214)))
        self.assertEqual(rels_per_page, [["current", "first", "last", "next"],
                                         ["current", "first", "last", "next", "prev"],
                                         ["current", "first", "last", "prev"]])
        self.assertIn("page=3", links(r)["last"])
        self.assertEqual(r.headers["Link"].split(",")[0].split(";")[1].strip(), 'rel="current"')

    def test_default_size_and_clamping(self):
        tok = self.token(LEADER)
        cases = [("", 10), ("?per_page=0", 1), ("?per_page=-3", 1), ("?per_page=1000", 13),
                 ("?per_page=abc", 10)]
        for query, count in cases:
            with self.subTest(query=query):
                r = self.get("/api/v1/groups/501/users" + query, tok)
                self.assertEqual(len(r.json()), count)
        self.assertIn("per_page=100", links(self.get("/api/v1/groups/501/users?per_page=500",
                                                     tok))["current"])

    def test_page_past_the_end_is_empty(self):
        r = self.get("/api/v1/groups/501/users?page=9", self.token(LEADER))
        self.assertEqual((r.status, r.json()), (200, []))
        self.assertNotIn("next", links(r))

    def test_module_items_page_by_ten(self):
        tok = self.token(TEACHER)
        r = self.get("/api/v1/courses/202/modules/2002/items", tok)
        self.assertEqual([i["id"] for i in r.json()], list(range(9001, 9011)))
        self.assertIn("page=12", links(r)["last"])


class TokenTest(StandInCase):
    USER_KEYS = ["effective_locale", "global_id", "id", "name"]

    def test_code_grant_then_refresh(self):
        r = self.token_post(self.creds(grant_type="authorization_code", code=self.code(),
                                       redirect_uri=REDIRECT))
        self.assertEqual(r.status, 200, r.body)
        first = r.json()
        self.assertEqual(sorted(first), ["access_token", "canvas_region", "expires_in",
                                         "refresh_token", "token_type", "user"])
        self.assertEqual((first["token_type"], first["expires_in"]), ("Bearer", 3600))
        self.assertEqual(sorted(first["user"]), self.USER_KEYS)
        self.assertEqual(first["user"]["id"], LEADER)
        self.assertEqual(self.get("/api/v1/users/self", first["access_token"]).status, 200)

        r = self.token_post(self.creds(grant_type="refresh_token",
                                       refresh_token=first["refresh_token"]))
        self.assertEqual(r.status, 200, r.body)
        second = r.json()
        self.assertNotIn("refresh_token", second)
        self.assertEqual(second["expires_in"], 3600)
        self.assertNotEqual(second["access_token"], first["access_token"])
        self.assertEqual(self.get("/api/v1/users/self", first["access_token"]).status, 401)
        self.assertEqual(self.get("/api/v1/users/self", second["access_token"]).status, 200)
        # the refresh token stays valid
        r = self.token_post(self.creds(grant_type="refresh_token",
                                       refresh_token=first["refresh_token"]))
        self.assertEqual(r.status, 200)

    def test_basic_auth_and_missing_grant_type_with_code(self):
        basic = base64.b64encode(("%s:%s" % (self.s.client_id, self.s.client_secret))
                                 .encode()).decode()
        r = self.token_post({"code": self.code()}, {"Authorization": "Basic " + basic})
        self.assertEqual(r.status, 200, r.body)

    def test_errors(self):
        refresh = self.s.issue_token(LEADER)["refresh_token"]
        used = self.code()
        self.assertEqual(self.token_post(self.creds(code=used)).status, 200)
        cases = [
            ("unknown client", dict(self.creds(client_id="999", grant_type="refresh_token",
                                               refresh_token=refresh)), 401, "invalid_client",
             "unknown client"),
            ("non-numeric client", dict(self.creds(client_id="abc", code="x")), 401,
             "invalid_client", "unknown client"),
            ("wrong secret", dict(self.creds(client_secret="nope", code="x")), 401,
             "invalid_client", "invalid client"),
            ("used code", self.creds(grant_type="authorization_code", code=used), 400,
             "invalid_grant", "authorization_code not found"),
            ("unknown code", self.creds(grant_type="authorization_code", code="zz"), 400,
             "invalid_grant", "authorization_code not found"),
            ("no code", self.creds(grant_type="authorization_code"), 400, "invalid_request",
             "You must provide the code parameter when using the authorization_code grant "
             "type"),
            ("unknown refresh", self.creds(grant_type="refresh_token", refresh_token="1~x"),
             400, "invalid_request", "refresh_token not found"),
            ("no refresh", self.creds(grant_type="refresh_token"), 400, "invalid_request",
             "You must provide the refresh_token parameter when using the refresh_token "
             "grant type"),
            ("no grant", self.creds(), 400, "unsupported_grant_type",
             "The grant_type you requested is not currently supported"),
            ("odd grant", self.creds(grant_type="password"), 400, "unsupported_grant_type",
             "The grant_type you requested is not currently supported"),
        ]
        for name, fields, status, error, description in cases:
            with self.subTest(name):
                r = self.token_post(fields)
                self.assertEqual(r.status, status, r.body)
                self.assertEqual(r.json(), {"error": error, "error_description": description})
                self.assertEqual(r.headers.get("WWW-Authenticate"),
                                 "Canvas OAuth 2.0" if status == 401 else None)

    def test_code_expires_after_ten_minutes_and_redirect_must_match(self):
        code = self.code()
        self.s.advance_clock(601)
        r = self.token_post(self.creds(grant_type="authorization_code", code=code))
        self.assertEqual((r.status, r.json()["error"]), (400, "invalid_grant"))
        r = self.token_post(self.creds(grant_type="authorization_code", code=self.code(),
                                       redirect_uri="https://elsewhere/cb"))
        self.assertEqual(r.status, 400)

    def test_short_expiry(self):
        self.s.set_default_expires_in(5)
        r = self.token_post(self.creds(code=self.code()))
        self.assertEqual(r.json()["expires_in"], 5)
        self.s.advance_clock(6)
        self.assertEqual(self.get("/api/v1/users/self", r.json()["access_token"]).status, 401)


class AuthorizeTest(StandInCase):
    def location(self, r):
        self.assertEqual(r.status, 302, r.body)
        return urllib.parse.parse_qs(urllib.parse.urlsplit(r.headers["Location"]).query)

    def test_auto_consent_and_deny(self):
        q = self.location(self.authorize())
        self.assertEqual(q["state"], ["st4te"])
        self.assertEqual(len(q["code"][0]), 64)
        self.s.deny_next_consent()
        self.assertEqual(self.location(self.authorize()),
                         {"error": ["access_denied"], "state": ["st4te"]})
        self.assertIn("code", self.location(self.authorize()))

    def test_refusals(self):
        r = self.authorize(client_id="123")
        self.assertEqual((r.status, r.json()["error"]), (401, "invalid_client"))
        r = self.authorize(redirect_uri="https://evil.example/cb")
        self.assertEqual((r.status, r.json()["error"]), (400, "invalid_request"))
        self.assertEqual(self.location(self.authorize(scope="url:GET|/api/v1/accounts"))["error"],
                         ["invalid_scope"])

    def test_token_without_scopes_reads_nothing(self):
        r = self.authorize(scope="")
        code = urllib.parse.parse_qs(urllib.parse.urlsplit(r.headers["Location"]).query)["code"]
        tok = self.token_post(self.creds(code=code[0])).json()["access_token"]
        r = self.get("/api/v1/users/self", tok)
        self.assertEqual((r.status, r.json()["errors"][0]["message"]),
                         (401, "Insufficient scopes on access token."))

    def test_configured_client(self):
        self.s.configure_client(redirect_uri="https://127.0.0.1:1234/lti/checkOAuth2")
        try:
            self.assertEqual(self.authorize().status, 400)
            self.assertEqual(self.authorize(
                redirect_uri="https://127.0.0.1:1234/lti/checkOAuth2").status, 302)
        finally:
            self.s.configure_client(redirect_uri=REDIRECT)

    def test_consent_page(self):
        self.s.set_consent_mode("page")
        for button, expect in (("accept", "code"), ("deny", "error")):
            with self.subTest(button):
                r = self.authorize()
                self.assertEqual(r.status, 200)
                self.assertIn("Authorize", r.body)
                self.assertIn("Cancel", r.body)
                self.assertIn("url:GET|/api/v1/groups/:group_id", r.body)
                page_id = re.search(r'name="request" value="([0-9a-f]+)"', r.body).group(1)
                r = http("POST", self.s.base_url + "/login/oauth2/" + button,
                         {"request": page_id}, FORM)
                q = self.location(r)
                self.assertIn(expect, q)
                self.assertEqual(q["state"], ["st4te"])
                if expect == "error":
                    self.assertEqual(q["error"], ["access_denied"])


class BearerTest(StandInCase):
    CHALLENGE = 'Bearer realm="canvas-lms"'

    def test_refusals(self):
        good = self.token(LEADER)
        expired = self.token(LEADER)
        self.s.expire_token(expired)
        narrow = self.token(LEADER, scopes=[standin.SCOPE_USER])
        invalid = {"errors": [{"message": "Invalid access token."}]}
        no_user = {"status": "unauthenticated",
                   "errors": [{"message": "user authorization required"}]}
        cases = [
            ("unknown", "1~nope", "Bearer", invalid, self.CHALLENGE),
            ("expired", expired, "Bearer", invalid, self.CHALLENGE),
            ("lower-case scheme", good, "bearer", no_user, self.CHALLENGE),
            ("no token", None, "Bearer", no_user, self.CHALLENGE),
            ("missing scope", narrow, "Bearer",
             {"errors": [{"message": "Insufficient scopes on access token."}]}, None),
        ]
        for name, tok, scheme, body, challenge in cases:
            with self.subTest(name):
                r = self.get("/api/v1/groups/501", tok, scheme)
                self.assertEqual((r.status, r.json()), (401, body))
                self.assertEqual(r.headers.get("WWW-Authenticate"), challenge)
        self.assertEqual(self.get("/api/v1/groups/501", good).status, 200)


class GroupsTest(StandInCase):
    LEADER_KEYS = ["anonymous_id", "avatar_image_url", "display_name", "html_url", "id",
                   "pronouns"]

    def test_shapes(self):
        groups = self.get("/api/v1/courses/101/groups?per_page=100", self.token(TEACHER)).json()
        self.assertEqual([g["id"] for g in groups], [501, 502, 503, 510, 511])
        for g in groups:
            self.assertEqual(g["course_id"], 101)
            self.assertNotIn("group_category_name", g)
            self.assertNotIn("group_category", g)
        t1 = groups[0]
        self.assertEqual(sorted(t1["leader"]), self.LEADER_KEYS)
        self.assertEqual((t1["leader"]["id"], t1["leader"]["display_name"],
                          t1["leader"]["anonymous_id"]), (LEADER, "Maria Jensen", "xd"))
        self.assertEqual(t1["members_count"], 13)
        self.assertIsNone(groups[1]["leader"])
        self.assertIsNone(groups[4]["group_category_id"])

    def test_include_group_category(self):
        tok = self.token(TEACHER)
        for path in ("/api/v1/courses/101/groups?include[]=group_category",
                     "/api/v1/groups/501?include[]=group_category"):
            with self.subTest(path):
                body = self.get(path, tok).json()
                g = body[0] if isinstance(body, list) else body
                self.assertEqual((g["group_category"]["id"], g["group_category"]["name"]),
                                 (42, "Projects"))
                self.assertNotIn("group_category_name", g)
        g = self.get("/api/v1/groups/511?include[]=group_category", tok).json()
        self.assertIsNone(g["group_category"])

    def test_visibility(self):
        cases = [  # user, path, status, ids (for lists)
            (TEACHER, "/api/v1/courses/101/groups", 200, [501, 502, 503, 510, 511]),
            (LEADER, "/api/v1/courses/101/groups?only_own_groups=true", 200, [501]),
            (LEADER, "/api/v1/courses/101/groups", 200, [501]),
            (TEACHER, "/api/v1/courses/101/groups?only_own_groups=true", 200, []),
            (LONER, "/api/v1/courses/101/groups?only_own_groups=true", 200, []),
            (OUTSIDER, "/api/v1/courses/101/groups", 401, None),
            (LEADER, "/api/v1/courses/999/groups", 404, None),
            (LEADER, "/api/v1/groups/501", 200, None),
            (MEMBER, "/api/v1/groups/501", 404, None),
            (TEACHER, "/api/v1/groups/502", 200, None),
            (LEADER, "/api/v1/groups/502/users", 404, None),
            (LEADER, "/api/v1/groups/9999", 404, None),
            (LEADER, "/api/v1/users/1202", 200, None),
            (OUTSIDER, "/api/v1/users/1202", 404, None),
        ]
        for user, path, status, ids in cases:
            with self.subTest(user=user, path=path):
                r = self.get(path, self.token(user))
                self.assertEqual(r.status, status, r.body)
                if ids is not None:
                    self.assertEqual([g["id"] for g in r.json()], ids)


class ModulesTest(StandInCase):
    def test_embedded_items(self):
        tok = self.token(LEADER)
        for include in ("include=items", "include[]=items"):
            with self.subTest(include):
                mods = {m["id"]: m for m in
                        self.get("/api/v1/courses/202/modules?" + include, tok).json()}
                self.assertEqual(len(mods[2001]["items"]), 5)
                self.assertNotIn("items", mods[2002])
                self.assertEqual(mods[2002]["items_count"], 120)
                self.assertEqual(mods[2003]["items"], [])
                self.assertNotIn("items", mods[2004])
        mods = self.get("/api/v1/courses/202/modules", tok).json()
        self.assertTrue(all("items" not in m for m in mods))

    def test_item_shapes(self):
        items = self.get("/api/v1/courses/202/modules/2001/items", self.token(LEADER)).json()
        by_type = {i["type"]: i for i in items}
        self.assertEqual(sorted(by_type), ["Assignment", "ExternalUrl", "File", "Page",
                                           "SubHeader"])
        self.assertNotIn("html_url", by_type["SubHeader"])
        for t in ("Page", "File", "ExternalUrl", "Assignment"):
            self.assertTrue(by_type[t]["html_url"].startswith(self.s.base_url), t)
        self.assertEqual(by_type["ExternalUrl"]["external_url"],
                         "https://www.belbin.com/about/belbin-team-roles")
        self.assertEqual(self.get("/api/v1/courses/202/modules/2004/items",
                                  self.token(LEADER)).status, 200)
        self.assertEqual(self.get("/api/v1/courses/202/modules/77/items",
                                  self.token(LEADER)).status, 404)


class ControlTest(StandInCase):
    def control(self, name, args=None, method="POST"):
        data = None if method == "GET" else json.dumps(args or {}).encode()
        r = http(method, self.s.base_url + "/__control/" + name, data,
                 {"Content-Type": "application/json"})
        self.assertEqual(r.status, 200, r.body)
        return r.json()

    def test_injected_failures(self):
        tok = self.token(LEADER)
        self.s.fail("/api/v1/groups/501", times=2, status=503, body={"errors": []})
        self.assertEqual(self.get("/api/v1/groups/501", tok).status, 503)
        self.assertEqual(self.get("/api/v1/groups/501", tok).status, 503)
        self.assertEqual(self.get("/api/v1/groups/501", tok).status, 200)
        for status in (299, 300):
            with self.subTest(status=status):
                self.control("fail", {"target": "/api/v1/groups/*", "status": status,
                                      "body": ""})
                r = self.get("/api/v1/groups/501", tok)
                self.assertEqual((r.status, r.body), (status, ""))
        self.control("fail", {"target": "token", "status": 403,
                              "body": "403 Forbidden (Rate Limit Exceeded)\n"})
        r = self.token_post(self.creds(code=self.code()))
        self.assertEqual((r.status, r.body), (403, "403 Forbidden (Rate Limit Exceeded)\n"))
        self.assertTrue(r.headers["Content-Type"].startswith("text/plain"))

    def test_over_http(self):
        pair = self.control("issue_token", {"user_id": LEADER, "expires_in": 60})
        self.assertEqual(pair["expires_in"], 60)
        self.assertIn("refresh_token", pair)
        self.control("requests/clear")
        self.get("/api/v1/users/self?x=1", pair["access_token"])
        reqs = self.control("requests", method="GET")["requests"]
        self.assertEqual([(r["method"], r["path"], r["query"]) for r in reqs],
                         [("GET", "/api/v1/users/self", "x=1")])
        self.assertEqual(reqs[0]["headers"]["Authorization"], "Bearer " + pair["access_token"])
        self.assertEqual(self.control("expire_token", {"access_token": pair["access_token"]}),
                         {"expired": True})
        self.assertEqual(self.get("/api/v1/users/self", pair["access_token"]).status, 401)
        self.control("current_user", {"user_id": MEMBER})
        self.control("deny_next_consent")
        self.assertEqual(self.s.state()["current_user"], MEMBER)
        self.control("default_expires_in", {"expires_in": 30})
        self.control("reset")
        self.assertEqual(self.s.requests(), [])
        self.assertIsNone(self.s.state()["current_user"])


class FormInputs(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.fields, self.action = {}, None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "form":
            self.action = a.get("action")
        if tag == "input" and a.get("type") == "hidden":
            self.fields[a["name"]] = a["value"]


class LaunchTest(unittest.TestCase):
    def test_signer_matches_canvas_sample(self):
        with open(os.path.join(STANDIN_DIR, "launch_sample.json")) as f:
            sample = json.load(f)
        p = sample["params"]
        body, fields = lti.signed_launch(sample["launch_url"], sample["consumer_key"],
                                         sample["consumer_secret"], p, p["oauth_timestamp"],
                                         p["oauth_nonce"])
        self.assertEqual(fields["oauth_signature"], p["oauth_signature"])
        self.assertEqual(fields, p)
        self.assertIn("oauth_signature=AcL0pyAhR9afQ2BoACWsPzoqddA%3D", body)

    def test_launch_of_fixture_user(self):
        s = standin.CanvasStandIn(tool_url="https://127.0.0.1:9443")
        body, f = s.signed_launch(LEADER, 101, roles="Learner,Instructor", ext_roles=None)
        self.assertEqual((f["roles"], f["user_id"], f["custom_canvas_user_id"]),
                         ("Learner,Instructor", s.user(LEADER)["lti_user_id"], str(LEADER)))
        self.assertNotIn("ext_roles", f)
        _, again = lti.signed_launch("https://127.0.0.1:9443/lti/launch", s.consumer_key,
                                     s.consumer_secret, f, f["oauth_timestamp"],
                                     f["oauth_nonce"])
        self.assertEqual(again["oauth_signature"], f["oauth_signature"])

    def test_sandbox_launch_form(self):
        s = standin.CanvasStandIn(os.path.join(STANDIN_DIR, "fixture_demo.json"), consent="page",
                                  sandbox=True, tool_url="https://127.0.0.1:8443", consumer_key="ck",
                                  consumer_secret="cs").start()
        try:
            landing = http("GET", s.base_url + "/")
            self.assertEqual(landing.status, 200)
            m = re.search(r'name="user_id" value="(\d+)">\s*<input type="hidden" '
                          r'name="course_id" value="(\d+)"', landing.body)
            r = http("POST", s.base_url + "/__sandbox/launch",
                     {"user_id": m.group(1), "course_id": m.group(2)}, FORM)
            self.assertEqual(r.status, 200)
            self.assertIn("document.forms[0].submit()", r.body)
            self.assertIn("canvas_standin_user=" + m.group(1), r.headers["Set-Cookie"])
            form = FormInputs()
            form.feed(r.body)
            self.assertEqual(form.action, "https://127.0.0.1:8443/lti/launch")
            f = form.fields
            self.assertEqual((f["custom_canvas_user_id"], f["custom_canvas_course_id"],
                              f["custom_canvas_api_domain"]),
                             (m.group(1), m.group(2), s.api_domain))
            self.assertRegex(f["user_id"], r"^[0-9a-f]{40}$")
            _, again = lti.signed_launch(form.action, "ck", "cs", f, f["oauth_timestamp"],
                                         f["oauth_nonce"])
            self.assertEqual(again["oauth_signature"], f["oauth_signature"])
            # the cookie names the consenting user on the consent page
            q = {"client_id": s.client_id, "response_type": "code",
                 "redirect_uri": "https://127.0.0.1:8443/lti/checkOAuth2", "state": "x",
                 "scope": " ".join(standin.ALL_SCOPES)}
            page = http("GET", s.base_url + "/login/oauth2/auth?" + urllib.parse.urlencode(q),
                        headers={"Cookie": "canvas_standin_user=" + m.group(1)})
            self.assertEqual(page.status, 200)
            self.assertIn("Authorize", page.body)
        finally:
            s.stop()

    def test_program_prints_base_url(self):
        p = subprocess.Popen([sys.executable, os.path.join(STANDIN_DIR, "standin.py"),
                              "--port", "0"], stdout=subprocess.PIPE, text=True)
        try:
            url = p.stdout.readline().strip()
            self.assertRegex(url, r"^http://127\.0\.0\.1:\d+$")
            self.assertEqual(http("GET", url + "/api/v1/users/self").status, 401)
        finally:
            p.terminate()
            p.wait(5)
            p.stdout.close()


if __name__ == "__main__":
    unittest.main()
