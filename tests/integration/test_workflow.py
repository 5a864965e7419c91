"""The group workflow: contracts and the lock, role definitions and roles, approvals and
verifications, through the real binary, a real MariaDB and the Canvas stand-in.

Fixture people (tests/canvas_standin/fixture_test.json): course 101 is taught by 1100
(Helen Carter); group 501 has leader 1201 and members 1201-1213; 1214 is a student of
course 101 in group 502 only. 1100 teaches course 202 too, which has no groups.
"""

import datetime
import json
import re
import unittest

from harness import CanvasStandIn, Quarn

GROUP = 501
LEADER, MEMBER, OUTSIDER, TEACHER = 1201, 1202, 1214, 1100
COURSE, OTHER_COURSE = 101, 202
TEACHER_NAME = "Helen Carter"

WORKFLOW_TABLES = ("contracts", "stdcontracts", "`groups`", "approvals", "verifications",
                   "roledefs", "roles")

TEXT_PLAIN = "text/plain; charset=utf-8"


def parse_time(text):
    """An RFC 3339 text with up to nine digits of fraction -> aware datetime (µs kept)."""
    m = re.fullmatch(r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(?:\.(\d{1,9}))?(Z|[+-]\d\d:\d\d)", text)
    if not m:
        raise AssertionError("not RFC 3339: %r" % text)
    base, frac, zone = m.groups()
    frac = ((frac or "") + "000000")[:6]
    zone = "+00:00" if zone == "Z" else zone
    return datetime.datetime.fromisoformat("%s.%s%s" % (base, frac, zone))


def service_json(value, indent=None):
    """JSON text as the service writes it: compact or indented by two blanks, UTF-8, with
    <, > and & escaped."""
    if indent:
        text = json.dumps(value, indent=2, ensure_ascii=False)
    else:
        text = json.dumps(value, separators=(",", ":"), ensure_ascii=False)
    return text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")


class WorkflowBase(unittest.TestCase):
    """One stand-in and one service for the class; sessions of the fixture people launched
    once; the workflow tables emptied before each test."""

    @classmethod
    def setUpClass(cls):
        cls.standin = CanvasStandIn().start()
        cls.q = Quarn(standin=cls.standin)
        try:
            cls.q.start()
            cls.sessions = {
                LEADER: cls.q.launch(LEADER, COURSE),
                MEMBER: cls.q.launch(MEMBER, COURSE),
                OUTSIDER: cls.q.launch(OUTSIDER, COURSE),
                TEACHER: cls.q.launch(TEACHER, COURSE),
            }
            cls.teacher_elsewhere = cls.q.launch(TEACHER, OTHER_COURSE)
        except BaseException:
            cls.q.stop()
            cls.standin.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.q.stop()
        cls.standin.stop()

    def setUp(self):
        self.standin.clear_failures()
        self.sql("; ".join("DELETE FROM %s" % t for t in WORKFLOW_TABLES))

    # helpers

    def sql(self, statement):
        return self.q.db.sql(self.q.db_name, statement)

    def call(self, method, path, who, body=None, http2=False, session=None):
        """An API request as a fixture person; `body` is sent as it is (text) with
        "Content-Type: application/json"."""
        headers = {"Authorization": "QUARN " + (session or self.sessions[who])}
        if body is not None:
            headers["Content-Type"] = "application/json"
        return self.q.request(method, "/api" + path, headers=headers, body=body, http2=http2)

    def snapshot(self):
        """Every stored workflow row, for "nothing changed" checks."""
        rows = self.sql("; ".join("SELECT '#', '%s'; SELECT * FROM %s" % (t, t)
                                  for t in WORKFLOW_TABLES))
        tables, current = {}, None
        for row in rows:
            if row[0] == "#":
                current = tables.setdefault(row[1], [])
            else:
                current.append(row)
        return {t: sorted(r) for t, r in tables.items()}

    def seed(self, group=GROUP):
        """A contract, a role definition, a role, a lock row, an approval and a verification
        for the group; returns (role definition id, role id)."""
        rows = self.sql(
            "INSERT INTO contracts (groupid, body) VALUES (%d, 'seeded contract'); "
            "INSERT INTO roledefs (groupid, name, description, weight) "
            "VALUES (%d, 'Seed', 'seeded', 1); SELECT LAST_INSERT_ID();" % (group, group))
        roledef = int(rows[-1][0])
        rows = self.sql(
            "INSERT INTO roles (groupid, roledefid, userid) VALUES (%d, %d, %d); "
            "SELECT LAST_INSERT_ID();" % (group, roledef, MEMBER))
        role = int(rows[-1][0])
        self.sql("INSERT INTO `groups` (groupid, locked) VALUES (%d, 1); "
                 "INSERT INTO approvals (groupid, userid, approvedate) "
                 "VALUES (%d, %d, '2026-01-02 03:04:05.123456'); "
                 "INSERT INTO verifications (groupid, userid, verifydate) "
                 "VALUES (%d, %d, '2026-01-03 03:04:05.5')" % (group, group, MEMBER, group,
                                                                TEACHER))
        return roledef, role

    def count(self, table, group=GROUP):
        return int(self.sql("SELECT COUNT(*) FROM %s WHERE groupid=%d" % (table, group))[0][0])

    def flush_log(self, mark):
        """Messages since `mark`, once the request log has caught up with a marker request."""
        self.q.request("GET", "/__workflow_marker_%d" % mark)
        self.q.wait_for(r"GET /__workflow_marker_%d " % mark, since=mark)
        return [m for m in self.q.messages_since(mark) if "__workflow_marker_" not in m]

    def assertUnauthorized(self, reply):
        self.assertEqual(reply.status, 401, reply)
        self.assertEqual(reply.body, b"Unauthorized\n")
        self.assertEqual(reply.header("content-type"), TEXT_PLAIN)

    def assertError(self, reply, status, text):
        self.assertEqual((reply.status, reply.text), (status, text + "\n"), reply)
        self.assertEqual(reply.header("content-type"), TEXT_PLAIN)

    def assertEmpty(self, reply):
        self.assertEqual((reply.status, reply.body), (204, b""), reply)

    def assertCreated(self, reply):
        """A created reply: 201, compact JSON and one closing line break; returns the value."""
        self.assertEqual(reply.status, 201, reply)
        self.assertTrue(reply.body.endswith(b"\n"), reply.body)
        text = reply.text[:-1]
        self.assertNotIn("\n", text)
        value = json.loads(text)
        self.assertEqual(text, service_json(value))
        return value

    def assertJSON(self, reply, want):
        """A JSON reply: 200, application/json, indented by two blanks, no final line break."""
        self.assertEqual(reply.status, 200, reply)
        self.assertEqual(reply.header("content-type"), "application/json")
        self.assertEqual(reply.text, service_json(want, indent=True))


class LeaderRule(WorkflowBase):
    """Every changing route, called by the leader, another member and the instructor."""

    # (name, method, path, valid body, the leader's status). {roledef} and {role} name the
    # seeded rows.
    ROUTES = [
        ("contract PUT", "PUT", "/groups/501/contract", '{"body": "new text"}', 204),
        ("contract DELETE", "DELETE", "/groups/501/contract", None, 204),
        ("lock PUT", "PUT", "/groups/501/locked", "false", 204),
        ("role definition POST", "POST", "/groups/501/roleDefinitions",
         '{"name": "Scribe", "weight": 1}', 201),
        ("role definition PUT", "PUT", "/groups/501/roleDefinitions/{roledef}",
         '{"id": {roledef}, "name": "Chair", "weight": 2}', 204),
        ("role definition DELETE", "DELETE", "/groups/501/roleDefinitions/{roledef}", None, 204),
        ("role POST", "POST", "/groups/501/roles",
         '{"user_id": 1203, "role_definition_id": {roledef}}', 201),
        ("role DELETE", "DELETE", "/groups/501/roles/{role}", None, 204),
    ]

    def test_changing_routes_by_leader_member_and_instructor(self):
        for name, method, path, body, leader_status in self.ROUTES:
            for who in (MEMBER, TEACHER, LEADER):
                with self.subTest(name, who=who):
                    self.setUp()
                    roledef, role = self.seed()
                    fill = lambda s: None if s is None else (
                        s.replace("{roledef}", str(roledef)).replace("{role}", str(role)))
                    before = self.snapshot()
                    if who != LEADER:
                        # A valid body and a broken one: both refused before the body is read.
                        bodies = [fill(body)] if body is None else [fill(body), "{broken"]
                        for b in bodies:
                            mark = self.q.mark()
                            self.assertUnauthorized(self.call(method, fill(path), who, body=b))
                            self.q.wait_for(
                                r"^API\.assertUserIsGroupLeader: user %d is not leader of "
                                r"group 501$" % who, since=mark)
                        self.assertEqual(self.snapshot(), before)
                    else:
                        reply = self.call(method, fill(path), who, body=fill(body))
                        self.assertEqual(reply.status, leader_status, reply)
                        self.assertNotEqual(self.snapshot(), before)

    def test_group_that_canvas_does_not_show(self):
        before = self.snapshot()
        mark = self.q.mark()
        self.assertUnauthorized(self.call("PUT", "/groups/9999/contract", LEADER, body="{}"))
        self.q.wait_for(r"^API\.assertUserIsGroupLeader: Canvas\.Group: Canvas said "
                        r"404 Not Found$", since=mark)
        # A Canvas failure is refused the same way.
        self.standin.fail("/api/v1/groups/501", status=500, body={"errors": []})
        self.assertUnauthorized(self.call("PUT", "/groups/501/locked", LEADER, body="true"))
        self.assertEqual(self.snapshot(), before)

    def test_approval_and_verification_routes_by_each_person(self):
        # (route, person, payload user, status)
        cases = [
            ("approvals", LEADER, LEADER, 201),
            ("approvals", MEMBER, MEMBER, 201),
            ("approvals", TEACHER, TEACHER, 401),   # not a member of the group
            ("approvals", OUTSIDER, OUTSIDER, 401),  # a student of another group
            ("verifications", LEADER, LEADER, 401),
            ("verifications", MEMBER, MEMBER, 401),
            ("verifications", TEACHER, TEACHER, 201),
        ]
        for route, who, user, status in cases:
            with self.subTest(route, who=who):
                table = route
                before = self.count(table)
                reply = self.call("POST", "/groups/501/" + route, who,
                                  body=json.dumps({"user_id": user}))
                self.assertEqual(reply.status, status, reply)
                self.assertEqual(self.count(table), before + (1 if status == 201 else 0))


class Contracts(WorkflowBase):
    def test_read_before_and_after_put_and_delete(self):
        path = "/groups/501/contract"
        self.assertEmpty(self.call("GET", path, MEMBER))
        # Steps: (request as the leader, then what a member reads back).
        steps = [
            ('{"body": "We meet on Mondays."}', {"body": "We meet on Mondays."}),
            ('{"Body": "Capital key"}', {"body": "Capital key"}),
            ('{"body": "first"} {"body": "second"}', {"body": "first"}),  # first value only
            ('{"body": "mit Umlaut \u00e4", "other": 1}', {"body": "mit Umlaut \u00e4"}),
            ("{}", {}),  # stores the empty text
        ]
        for body, want in steps:
            with self.subTest(body):
                self.assertEmpty(self.call("PUT", path, LEADER, body=body))
                self.assertJSON(self.call("GET", path, MEMBER), want)
        self.assertEqual(self.sql("SELECT body FROM contracts WHERE groupid=501"), [[""]])

        self.assertEmpty(self.call("DELETE", path, LEADER))
        self.assertEmpty(self.call("GET", path, MEMBER))
        self.assertEmpty(self.call("DELETE", path, LEADER))  # none there: still 204
        self.assertEqual(self.count("contracts"), 0)

    def test_payloads_that_do_not_decode(self):
        self.assertEmpty(self.call("PUT", "/groups/501/contract", LEADER, body='{"body": "kept"}'))
        before = self.snapshot()
        for body in ["", "{", '{"body": 5}', '"text"', "[1]"]:
            with self.subTest(body):
                reply = self.call("PUT", "/groups/501/contract", LEADER, body=body)
                self.assertEqual(reply.status, 400, reply)
                self.assertTrue(reply.text.startswith("failed to decode payload: "), reply)
                self.assertEqual(self.snapshot(), before)

    def test_locked_group_contract_still_changes(self):
        self.seed()
        self.assertEmpty(self.call("PUT", "/groups/501/contract", LEADER, body='{"body": "v2"}'))
        self.assertEqual(self.sql("SELECT body FROM contracts WHERE groupid=501"), [["v2"]])
        # Approvals and verifications stay.
        self.assertEqual((self.count("approvals"), self.count("verifications")), (1, 1))

    def test_group_number_beyond_64_bits(self):
        self.sql("INSERT INTO contracts (groupid, body) VALUES (9223372036854775807, 'max')")
        self.assertJSON(self.call("GET", "/groups/99999999999999999999/contract", MEMBER),
                        {"body": "max"})
        self.assertJSON(self.call("GET", "/groups/009223372036854775807/contract", MEMBER),
                        {"body": "max"})

    def test_standard_contract_absent_and_present(self):
        mark = self.q.mark()
        reply = self.call("GET", "/groups/standardContract", MEMBER)
        self.assertError(reply, 404, "404 page not found")
        self.q.wait_for(r"^StandardContract: no result found$", since=mark)

        self.sql("INSERT INTO stdcontracts (body, created) VALUES "
                 "('older', '2025-01-01 00:00:00'), ('newest', '2026-01-01 00:00:00'), "
                 "('middle', '2025-06-01 00:00:00')")
        for http2 in (False, True):
            self.assertJSON(self.call("GET", "/groups/standardContract", MEMBER, http2=http2),
                            {"body": "newest"})


class Locking(WorkflowBase):
    def test_lock_payloads(self):
        # (payload, status, locked afterwards, approvals and verifications kept)
        cases = [
            ("true", 204, "1", True),
            ("false", 204, "0", False),
            ("null", 204, "0", False),  # null leaves the truth value false: unlock
            ('"true"', 400, "1", True),
            ("1", 400, "1", True),
            ("", 400, "1", True),
        ]
        for payload, status, locked, kept in cases:
            with self.subTest(payload):
                self.setUp()
                self.seed()
                other_roledef, _ = self.seed(group=510)  # another group stays as it is
                before = self.snapshot()
                reply = self.call("PUT", "/groups/501/locked", LEADER, body=payload)
                self.assertEqual(reply.status, status, reply)
                if status == 400:
                    self.assertTrue(reply.text.startswith("failed to decode payload: "), reply)
                    self.assertEqual(self.snapshot(), before)
                self.assertEqual(self.sql("SELECT locked FROM `groups` WHERE groupid=501"),
                                 [[locked]])
                n = 1 if kept else 0
                self.assertEqual((self.count("approvals"), self.count("verifications")), (n, n))
                # Contract, role definitions and roles are never touched; nor is group 510.
                self.assertEqual((self.count("contracts"), self.count("roledefs"),
                                  self.count("roles")), (1, 1, 1))
                self.assertEqual((self.count("approvals", 510),
                                  self.count("verifications", 510)), (1, 1))

    def test_unlock_without_lock_row(self):
        self.sql("INSERT INTO approvals (groupid, userid, approvedate) "
                 "VALUES (501, 1202, NOW(6))")
        self.assertEmpty(self.call("PUT", "/groups/501/locked", LEADER, body="false"))
        self.assertEqual(self.sql("SELECT locked FROM `groups` WHERE groupid=501"), [["0"]])
        self.assertEqual(self.count("approvals"), 0)


class RoleDefinitions(WorkflowBase):
    VALIDITY = [
        # (label, payload, valid)
        ("name 255 bytes", {"name": "n" * 255, "weight": 1}, True),
        ("name 256 bytes", {"name": "n" * 256, "weight": 1}, False),
        ("name 127 two-byte chars and 1 byte", {"name": "\u00e4" * 127 + "n", "weight": 1},
         True),
        ("name 128 two-byte chars", {"name": "\u00e4" * 128, "weight": 1}, False),
        ("empty name", {"name": "", "weight": 1}, False),
        ("no name", {"weight": 1}, False),
        ("desc 65535 bytes", {"name": "n", "desc": "d" * 65535, "weight": 1}, True),
        ("desc 65536 bytes", {"name": "n", "desc": "d" * 65536, "weight": 1}, False),
        ("weight 0", {"name": "n", "weight": 0}, False),
        ("weight missing", {"name": "n", "desc": "d"}, False),
        ("weight -1", {"name": "n", "weight": -1}, True),
    ]

    def test_validity_on_create(self):
        for label, payload, valid in self.VALIDITY:
            with self.subTest(label):
                before = self.count("roledefs")
                reply = self.call("POST", "/groups/501/roleDefinitions", LEADER,
                                  body=json.dumps(payload))
                if not valid:
                    self.assertError(reply, 400, "role definition is not valid")
                    self.assertEqual(self.count("roledefs"), before)
                    continue
                got = self.assertCreated(reply)
                want = {k: v for k, v in payload.items() if v not in ("", 0)}
                self.assertEqual(got, dict(want, id=got["id"]))
                self.assertEqual(list(got)[0], "id")
                stored = self.sql("SELECT name, description, weight FROM roledefs "
                                  "WHERE id=%d AND groupid=501" % got["id"])
                self.assertEqual(stored, [[payload["name"], payload.get("desc", ""),
                                           str(payload["weight"])]])

    def test_validity_on_change(self):
        roledef, _ = self.seed()
        path = "/groups/501/roleDefinitions/%d" % roledef
        for label, payload, valid in self.VALIDITY:
            with self.subTest(label):
                before = self.snapshot()
                reply = self.call("PUT", path, LEADER,
                                  body=json.dumps(dict(payload, id=roledef)))
                if not valid:
                    self.assertError(reply, 400, "role definition is not valid")
                    self.assertEqual(self.snapshot(), before)
                    continue
                self.assertEmpty(reply)
                self.assertEqual(
                    self.sql("SELECT name, description, weight FROM roledefs WHERE id=%d"
                             % roledef),
                    [[payload["name"], payload.get("desc", ""), str(payload["weight"])]])

    def test_create_reply_and_list(self):
        self.assertJSON(self.call("GET", "/groups/501/roleDefinitions", MEMBER), [])
        reply = self.call("POST", "/groups/501/roleDefinitions", LEADER,
                          body='{"id": 99, "name": "Scribe", "desc": "", "weight": 3}')
        got = self.assertCreated(reply)
        self.assertNotEqual(got["id"], 99)
        self.assertEqual(reply.text, '{"id":%d,"name":"Scribe","weight":3}\n' % got["id"])
        self.assertEqual(reply.header("content-type"), TEXT_PLAIN)
        second = self.assertCreated(self.call(
            "POST", "/groups/501/roleDefinitions", LEADER,
            body='{"name": "Chair", "desc": "leads <meetings>", "weight": -2}'))
        self.assertJSON(self.call("GET", "/groups/501/roleDefinitions", MEMBER, http2=True), [
            {"id": got["id"], "name": "Scribe", "weight": 3},
            {"id": second["id"], "name": "Chair", "desc": "leads <meetings>", "weight": -2},
        ])
        # Another group's list is its own.
        self.assertJSON(self.call("GET", "/groups/502/roleDefinitions", MEMBER), [])

    def test_change_failures(self):
        roledef, _ = self.seed()
        before = self.snapshot()
        cases = [
            # (path id, payload, status, text or None for a decode message)
            (8, '{"id": 7, "name": "n", "weight": 1}', 400,
             "id in payload does not match URL: 7 != 8"),
            (8, '{"name": "n", "weight": 1}', 400, "id in payload does not match URL: 0 != 8"),
            (8, '{"id": 7, "name": "", "weight": 0}', 400,
             "id in payload does not match URL: 7 != 8"),
            (roledef, "not json", 400, None),
            (roledef, '{"id": "one"}', 400, None),
        ]
        for path_id, payload, status, text in cases:
            with self.subTest(payload, path_id=path_id):
                reply = self.call("PUT", "/groups/501/roleDefinitions/%d" % path_id, LEADER,
                                  body=payload)
                if text is None:
                    self.assertEqual(reply.status, status, reply)
                    self.assertTrue(reply.text.startswith("failed to decode payload: "), reply)
                else:
                    self.assertError(reply, status, text)
                self.assertEqual(self.snapshot(), before)

    def test_change_and_delete_of_rows_the_group_does_not_have(self):
        other, _ = self.seed(group=510)
        before = self.snapshot()
        self.assertEmpty(self.call("PUT", "/groups/501/roleDefinitions/%d" % other, LEADER,
                                   body='{"id": %d, "name": "Taken", "weight": 5}' % other))
        self.assertEmpty(self.call("DELETE", "/groups/501/roleDefinitions/%d" % other, LEADER))
        self.assertEmpty(self.call("DELETE", "/groups/501/roles/1", LEADER))
        self.assertEqual(self.snapshot(), before)

    def test_delete(self):
        roledef, role = self.seed()
        before = self.snapshot()
        # A non-digit id reaches the handler as 0 and deletes nothing.
        for path_id in ("abc", "-1", "0"):
            with self.subTest(path_id):
                self.assertEmpty(self.call("DELETE", "/groups/501/roleDefinitions/" + path_id,
                                           LEADER))
                self.assertEqual(self.snapshot(), before)
        self.assertEmpty(self.call("DELETE", "/groups/501/roleDefinitions/%d" % roledef, LEADER))
        self.assertEqual(self.count("roledefs"), 0)
        # The role that names it stays.
        self.assertEqual(self.sql("SELECT id, roledefid FROM roles WHERE groupid=501"),
                         [[str(role), str(roledef)]])


class Roles(WorkflowBase):
    def test_assign_list_and_remove(self):
        self.assertJSON(self.call("GET", "/groups/501/roles", MEMBER), [])
        roledef, _ = self.seed(group=510)  # a definition of another group: stored as given
        created = []
        for payload in [{"user_id": 1203, "role_definition_id": roledef, "id": 99},
                        {"user_id": 0, "role_definition_id": 0},
                        {"user_id": 424242, "role_definition_id": 77}]:
            with self.subTest(payload):
                got = self.assertCreated(self.call("POST", "/groups/501/roles", LEADER,
                                                   body=json.dumps(payload)))
                self.assertNotEqual(got["id"], 99)
                want = {k: v for k, v in payload.items() if k != "id" and v != 0}
                self.assertEqual(got, dict(want, id=got["id"]))
                created.append(got)
        self.assertJSON(self.call("GET", "/groups/501/roles", OUTSIDER, http2=True), created)

        self.assertEmpty(self.call("DELETE", "/groups/501/roles/%d" % created[0]["id"], LEADER))
        self.assertJSON(self.call("GET", "/groups/501/roles", MEMBER), created[1:])

    def test_payloads_that_do_not_decode(self):
        for body in ["", "{", '{"user_id": "1203"}', "[]"]:
            with self.subTest(body):
                reply = self.call("POST", "/groups/501/roles", LEADER, body=body)
                self.assertEqual(reply.status, 400, reply)
                self.assertTrue(reply.text.startswith("failed to decode payload: "), reply)
                self.assertEqual(self.count("roles"), 0)


class Approvals(WorkflowBase):
    def test_member_approves(self):
        self.assertJSON(self.call("GET", "/groups/501/approvals", OUTSIDER), [])
        before = datetime.datetime.now(datetime.timezone.utc)
        reply = self.call("POST", "/groups/501/approvals", MEMBER,
                          body='{"user_id": 1202, "approve_date": "2001-02-03T04:05:06Z"}')
        after = datetime.datetime.now(datetime.timezone.utc)
        got = self.assertCreated(reply)
        self.assertEqual(list(got), ["user_id", "approve_date"])
        self.assertEqual(got["user_id"], MEMBER)
        # The service's clock, not the payload's date.
        approved = parse_time(got["approve_date"])
        self.assertLessEqual(before - datetime.timedelta(seconds=5), approved)
        self.assertLessEqual(approved, after + datetime.timedelta(seconds=5))
        # A second approval by the same member is stored too.
        self.assertCreated(self.call("POST", "/groups/501/approvals", MEMBER,
                                     body='{"user_id": 1202}', http2=True))
        listed = self.call("GET", "/groups/501/approvals", LEADER)
        self.assertEqual(listed.status, 200, listed)
        rows = listed.json()
        self.assertEqual([r["user_id"] for r in rows], [MEMBER, MEMBER])
        # Read back at the column's precision: the same instant to the microsecond.
        self.assertLessEqual(abs(parse_time(rows[0]["approve_date"]) - approved),
                             datetime.timedelta(microseconds=1))

    def test_refusals_store_nothing(self):
        cases = [
            # (label, person, payload, log line or None, status)
            ("another user's approval", MEMBER, '{"user_id": 1203}',
             r"^API\.GroupsApprovalsPOST: user 1202 tried to create approval for user 1203$",
             401),
            ("no user_id", MEMBER, '{"approve_date": "2026-01-01T00:00:00Z"}',
             r"^API\.GroupsApprovalsPOST: user 1202 tried to create approval for user 0$", 401),
            # The instructor sees the group in Canvas but is not one of its members.
            ("instructor, not a member", TEACHER, '{"user_id": 1100}',
             r"^API\.GroupsApprovalsPOST: user 1100 is not a member of group 501$", 401),
            # Canvas does not show the group to a student of another group.
            ("student of another group", OUTSIDER, '{"user_id": 1214}',
             r"^API\.GroupsApprovalsPOST: Canvas\.GroupUsers: Canvas said 404 Not Found$",
             401),
            ("not JSON", MEMBER, "yes", None, 400),
            ("unreadable date", MEMBER, '{"user_id": 1202, "approve_date": "yesterday"}', None,
             400),
        ]
        for label, who, body, log, status in cases:
            with self.subTest(label):
                mark = self.q.mark()
                reply = self.call("POST", "/groups/501/approvals", who, body=body)
                if status == 401:
                    self.assertUnauthorized(reply)
                    self.q.wait_for(log, since=mark)
                else:
                    self.assertEqual(reply.status, 400, reply)
                    self.assertTrue(reply.text.startswith("failed to decode payload: "), reply)
                self.assertEqual(self.count("approvals"), 0)

    def test_failed_membership_lookup_is_refused(self):
        self.standin.fail("/api/v1/groups/501/users", status=500, body={"errors": []})
        mark = self.q.mark()
        self.assertUnauthorized(self.call("POST", "/groups/501/approvals", MEMBER,
                                          body='{"user_id": 1202}'))
        self.q.wait_for(r"^API\.GroupsApprovalsPOST: Canvas\.GroupUsers: Canvas said 500",
                        since=mark)
        self.assertEqual(self.count("approvals"), 0)
        # A group that Canvas does not show to the user.
        self.assertUnauthorized(self.call("POST", "/groups/502/approvals", MEMBER,
                                          body='{"user_id": 1202}'))
        self.assertEqual(self.count("approvals", 502), 0)


class Verifications(WorkflowBase):
    def test_instructor_verifies(self):
        self.assertJSON(self.call("GET", "/groups/501/verifications", MEMBER), [])
        before = datetime.datetime.now(datetime.timezone.utc)
        reply = self.call("POST", "/groups/501/verifications", TEACHER,
                          body='{"user_id": 1100, "user_name": "Mallory", '
                               '"verify_date": "2001-02-03T04:05:06Z"}')
        after = datetime.datetime.now(datetime.timezone.utc)
        got = self.assertCreated(reply)
        self.assertEqual(list(got), ["user_id", "user_name", "verify_date"])
        self.assertEqual((got["user_id"], got["user_name"]), (TEACHER, TEACHER_NAME))
        verified = parse_time(got["verify_date"])
        self.assertLessEqual(before - datetime.timedelta(seconds=5), verified)
        self.assertLessEqual(verified, after + datetime.timedelta(seconds=5))

        listed = self.call("GET", "/groups/501/verifications", MEMBER, http2=True)
        self.assertEqual(listed.status, 200, listed)
        self.assertEqual(listed.json(), [{"user_id": TEACHER, "user_name": TEACHER_NAME,
                                          "verify_date": listed.json()[0]["verify_date"]}])
        self.assertLessEqual(abs(parse_time(listed.json()[0]["verify_date"]) - verified),
                             datetime.timedelta(microseconds=1))

    def test_name_is_teacher_when_canvas_refuses(self):
        self.standin.fail("/api/v1/users/1100", status=404, body={"errors": []})
        got = self.assertCreated(self.call("POST", "/groups/501/verifications", TEACHER,
                                           body='{"user_id": 1100}'))
        self.assertEqual(got["user_name"], "teacher")
        self.assertEqual(self.count("verifications"), 1)
        # The list asks Canvas per entry; 9999 is no user that Canvas shows.
        self.sql("INSERT INTO verifications (groupid, userid, verifydate) "
                 "VALUES (501, 9999, '2026-01-01 00:00:00')")
        listed = self.call("GET", "/groups/501/verifications", MEMBER)
        self.assertEqual(listed.status, 200, listed)
        self.assertEqual([(v["user_id"], v["user_name"]) for v in listed.json()],
                         [(TEACHER, TEACHER_NAME), (9999, "teacher")])
        # The stored wall-clock reading, shown with the zone's offset.
        self.assertRegex(listed.json()[1]["verify_date"],
                         r"^2026-01-01T00:00:00(Z|[+-]\d\d:\d\d)$")

    def test_refusals_store_nothing(self):
        cases = [
            # (label, session, payload, log pattern or None, status)
            ("student, body not even read", self.sessions[MEMBER], "not json", None, 401),
            ("group leader", self.sessions[LEADER], '{"user_id": 1201}', None, 401),
            ("for another user", self.sessions[TEACHER], '{"user_id": 1201}',
             r"^API\.GroupsVerificationPOST: user 1100 tried to create verification for "
             r"user 1201$", 401),
            ("group of another course", self.teacher_elsewhere, '{"user_id": 1100}',
             r"^API\.GroupsVerificationsPOST: user 1100 may not verify group 501 of course "
             r"101 from course 202$", 401),
            ("not JSON", self.sessions[TEACHER], "{", None, 400),
        ]
        for label, session, body, log, status in cases:
            with self.subTest(label):
                mark = self.q.mark()
                reply = self.call("POST", "/groups/501/verifications", None, body=body,
                                  session=session)
                if status == 401:
                    self.assertUnauthorized(reply)
                else:
                    self.assertEqual(reply.status, 400, reply)
                    self.assertTrue(reply.text.startswith("failed to decode payload: "), reply)
                messages = self.flush_log(mark)
                api_lines = [m for m in messages if m.startswith("API.")]
                if log is None:
                    self.assertEqual(api_lines, [])
                else:
                    self.assertTrue(any(re.search(log, m) for m in api_lines), messages)
                self.assertEqual(self.count("verifications"), 0)

    def test_failed_group_lookup_is_refused(self):
        self.standin.fail("/api/v1/groups/501", status=500, body={"errors": []})
        mark = self.q.mark()
        self.assertUnauthorized(self.call("POST", "/groups/501/verifications", TEACHER,
                                          body='{"user_id": 1100}'))
        self.q.wait_for(r"^API\.GroupsVerificationsPOST: Canvas\.Group: Canvas said 500",
                        since=mark)
        self.assertEqual(self.count("verifications"), 0)


class EndToEnd(unittest.TestCase):
    """The whole product once: signed launches, consent at Canvas, the callback, then the
    group's workflow from the contract to the verification and back to an unlocked group."""

    def setUp(self):
        self.standin = CanvasStandIn().start()
        self.addCleanup(self.standin.stop)
        self.q = Quarn(standin=self.standin)
        self.q.start()
        self.addCleanup(self.q.stop)

    def api(self, session, method, path, body=None, http2=True):
        headers = {"Authorization": "QUARN " + session}
        if body is not None:
            headers["Content-Type"] = "application/json"
            body = json.dumps(body)
        return self.q.request(method, "/api" + path, headers=headers, body=body, http2=http2)

    def launch_by_hand(self, user_id, course_id):
        """The launch road step by step: a launch signed by python3-oauthlib, Canvas's
        consent page, the callback with the code."""
        reply = self.q.post_launch(self.q.launch_params(user_id, course_id))
        self.assertEqual(reply.status, 303, reply)
        consent_url = reply.header("location")
        self.assertTrue(consent_url.startswith(self.standin.base_url + "/login/oauth2/auth?"),
                        consent_url)
        self.standin.set_current_user(user_id)
        from harness import curl
        consent = curl("GET", consent_url)
        self.assertIn(consent.status, (302, 303), consent)
        callback = consent.header("location")
        self.assertTrue(callback.startswith(self.q.origin + "/lti/checkOAuth2?"), callback)
        back = self.q.request("GET", callback[len(self.q.origin):])
        self.assertEqual(back.status, 303, back)
        location = back.header("location")
        self.assertRegex(location, r"^/\?session=[0-9a-f]{32}$")
        front = self.q.request("GET", location)
        self.assertEqual(front.status, 200, front)
        return location[len("/?session="):]

    def test_contract_to_verification_and_unlock(self):
        leader = self.launch_by_hand(LEADER, COURSE)
        member = self.launch_by_hand(MEMBER, COURSE)
        teacher = self.launch_by_hand(TEACHER, COURSE)

        # The leader writes the contract, defines and assigns roles, and locks the group.
        self.assertEqual(self.api(leader, "PUT", "/groups/501/contract",
                                  {"body": "We meet every Monday."}).status, 204)
        scribe = json.loads(self.api(leader, "POST", "/groups/501/roleDefinitions",
                                     {"name": "Scribe", "desc": "Writes minutes",
                                      "weight": 1}).text)
        chair = json.loads(self.api(leader, "POST", "/groups/501/roleDefinitions",
                                    {"name": "Chair", "weight": 2}).text)
        self.assertEqual(self.api(leader, "PUT", "/groups/501/roleDefinitions/%d" % chair["id"],
                                  {"id": chair["id"], "name": "Chair", "desc": "Runs meetings",
                                   "weight": 2}, http2=False).status, 204)
        role = json.loads(self.api(leader, "POST", "/groups/501/roles",
                                   {"user_id": MEMBER,
                                    "role_definition_id": scribe["id"]}).text)
        self.assertEqual(self.api(leader, "POST", "/groups/501/roles",
                                  {"user_id": LEADER,
                                   "role_definition_id": chair["id"]}).status, 201)
        self.assertEqual(self.api(leader, "PUT", "/groups/501/locked", True).status, 204)

        # The member sees it all and approves.
        self.assertEqual(self.api(member, "GET", "/groups/501/contract").json(),
                         {"body": "We meet every Monday."})
        self.assertEqual(self.api(member, "GET", "/groups/501/roleDefinitions").json(), [
            {"id": scribe["id"], "name": "Scribe", "desc": "Writes minutes", "weight": 1},
            {"id": chair["id"], "name": "Chair", "desc": "Runs meetings", "weight": 2}])
        self.assertEqual(self.api(member, "GET", "/groups/501/roles").json()[0],
                         {"id": role["id"], "user_id": MEMBER,
                          "role_definition_id": scribe["id"]})
        groups = self.api(member, "GET", "/groups").json()
        self.assertEqual([g.get("locked") for g in groups if g["id"] == GROUP], [True])
        approval = self.api(member, "POST", "/groups/501/approvals", {"user_id": MEMBER})
        self.assertEqual(approval.status, 201, approval)
        self.assertEqual(self.api(leader, "POST", "/groups/501/approvals",
                                  {"user_id": LEADER}).status, 201)

        # The instructor verifies.
        verification = self.api(teacher, "POST", "/groups/501/verifications",
                                {"user_id": TEACHER})
        self.assertEqual(verification.status, 201, verification)
        self.assertEqual(verification.json()["user_name"], TEACHER_NAME)
        self.assertEqual([a["user_id"] for a in
                          self.api(teacher, "GET", "/groups/501/approvals").json()],
                         [MEMBER, LEADER])
        self.assertEqual([v["user_name"] for v in
                          self.api(member, "GET", "/groups/501/verifications").json()],
                         [TEACHER_NAME])

        # Unlocking discards approvals and verifications; contract and roles stay.
        self.assertEqual(self.api(leader, "PUT", "/groups/501/locked", False).status, 204)
        self.assertEqual(self.api(member, "GET", "/groups/501/approvals").json(), [])
        self.assertEqual(self.api(member, "GET", "/groups/501/verifications").json(), [])
        groups = self.api(member, "GET", "/groups").json()
        self.assertEqual([g.get("locked") for g in groups if g["id"] == GROUP], [None])
        self.assertEqual(self.api(member, "GET", "/groups/501/contract").json(),
                         {"body": "We meet every Monday."})
        self.assertEqual(len(self.api(member, "GET", "/groups/501/roles").json()), 2)


if __name__ == "__main__":
    unittest.main()
