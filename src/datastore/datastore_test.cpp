/*
 * Exercises the Datastore against a live database server: tokens with and without at-rest
 * encryption, contracts, groups with their approvals, verifications and roles, how errors are
 * wrapped, how times cross time zones, and how connections are opened, lost and replaced. Every
 * suite deriving from DatastoreSuite gets a fresh database named from the suite and the process
 * id, made before its first test and dropped after its last. Tests open Datastore instances with
 * connection-string options through Open, and inspect or tamper with rows through RawSql, a
 * separate connection the datastore does not see. FailureTest rebuilds the schema before each test
 * because it drops or alters tables. PrivateServerTest runs on a TLS-enabled server of its own, so
 * stopping that server leaves the other suites alone.
 */
#include "datastore/datastore.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "common/crypto.hpp"
#include "datastore/connection.hpp"
#include "datastore/test_db.hpp"

namespace quarn::datastore {
namespace {

using testing::RawSql;
using testing::TestServer;

// Stops the server this process started, after the last test.
class ServerEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { TestServer::StopOwnServer(); }
};
// gtest takes ownership of the environment and calls it after the last suite; the constant exists
// only so that the registration runs during static initialisation, before main starts the tests.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

// Builds "t_", the lowercased suite name and the process id, so TokenTest in process 4242 gets
// t_tokentest_4242 and two runs against one server do not share a database. It reads the suite
// that is running, so it is called from SetUpTestSuite.
std::string SuiteDatabase() {
  std::string suite = ::testing::UnitTest::GetInstance()->current_test_suite()->name();
  std::string name = "t_";
  for (char c : suite) name.push_back(static_cast<char>(std::tolower(c)));
  return fmt::format("{}_{}", name, getpid());
}

// Each suite works in a database of its own, made fresh for it.
class DatastoreSuite : public ::testing::Test {
 protected:
  // database_ must be set before FreshDatabase is asked for it, and urn_ comes back pointing at
  // that database; both statics are shared by every derived suite and overwritten by each one's
  // setup, which holds because suites run one after another.
  static void SetUpTestSuite() {
    database_ = SuiteDatabase();
    urn_ = TestServer::Get().FreshDatabase(database_);
  }
  // IF EXISTS keeps the teardown from failing when setup never created the database.
  static void TearDownTestSuite() {
    RawSql(database_).Exec(fmt::format("DROP DATABASE IF EXISTS `{}`", database_));
  }

  // Options are appended to urn_, with parseTime=true when none are given. On failure the server's
  // message is recorded as a non-fatal failure and nullptr comes back.
  static std::shared_ptr<Datastore> Open(const std::string& options = "parseTime=true",
                                         Options opts = {}) {
    auto ds = Datastore::New(TestServer::WithOptions(urn_, options), std::move(opts));
    if (!ds) ADD_FAILURE() << ds.error().message();
    return ds ? *ds : nullptr;
  }
  // Each call returns a new RawSql on the suite database, for reading or changing rows behind the
  // datastore.
  static RawSql Raw() { return RawSql(database_); }

  static std::string database_;
  static std::string urn_;
};
std::string DatastoreSuite::database_;
std::string DatastoreSuite::urn_;

// Dereferences the parse result unchecked, so only valid RFC 3339 literals may be passed.
Time At(const char* rfc3339) { return *Time::ParseRFC3339(rfc3339); }

// Key('a') is 32 'a' bytes, the length New requires (see NewRefusesBadKey); different characters
// give different keys.
std::string Key(char c) { return std::string(32, c); }

// ---- Tokens ----------------------------------------------------------------------------

class TokenTest : public DatastoreSuite {};

// No row has this user id; the sentinel must be matched by identity, as the lines below check.
TEST_F(TokenTest, MissingTokenIsErrNoResult) {
  auto ds = Open();
  auto token = ds->Token("0123456789abcdef0123456789abcdef");
  ASSERT_FALSE(token);
  EXPECT_TRUE(token.error().Is(ErrNoResult()));
  EXPECT_EQ(token.error().message(), "no result found");
  // Identity, not text: a wrapping or an equal text is not the sentinel.
  EXPECT_FALSE(token.error().Wrap("x: ").Is(ErrNoResult()));
  EXPECT_FALSE(Error("no result found").Is(ErrNoResult()));
}

TEST_F(TokenTest, SaveAndLoadAllFourValues) {
  auto ds = Open();
  // The nanoseconds .123456789 are more precise than the column, so the value read back is
  // compared against .123456.
  const Time expiry = At("2026-12-16T01:02:03.123456789Z");
  ASSERT_TRUE(ds->TokenSave("user-a", "access-1", "refresh-1", "Bearer", expiry));
  auto token = ds->Token("user-a");
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(token->AccessToken, "access-1");
  EXPECT_EQ(token->RefreshToken, "refresh-1");
  EXPECT_EQ(token->TokenType, "Bearer");
  // The column keeps microseconds.
  EXPECT_TRUE(token->Expiry.Equal(expiry.Truncate(std::chrono::microseconds(1))));

  // The zero time (no expiry) comes back as the zero time.
  ASSERT_TRUE(ds->TokenSave("user-zero", "a", "r", "Bearer", Time()));
  // Time() is the zero time; it must survive a save and load as zero and not as some epoch date.
  auto zero = ds->Token("user-zero");
  ASSERT_TRUE(zero) << zero.error().message();
  EXPECT_TRUE(zero->Expiry.IsZero());
}

TEST_F(TokenTest, SecondSaveReplacesAllFourValues) {
  auto ds = Open();
  ASSERT_TRUE(
      ds->TokenSave("user-b", "access-1", "refresh-1", "Bearer", At("2026-12-16T01:00:00Z")));
  ASSERT_TRUE(
      ds->TokenSave("user-b", "access-2", "refresh-2", "MAC", At("2026-12-16T02:00:00.5Z")));
  auto token = ds->Token("user-b");
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(token->AccessToken, "access-2");
  EXPECT_EQ(token->RefreshToken, "refresh-2");
  EXPECT_EQ(token->TokenType, "MAC");
  EXPECT_TRUE(token->Expiry.Equal(At("2026-12-16T02:00:00.5Z")));
  // Two saves for one user leave one row, so TokenSave replaces rather than inserts.
  EXPECT_EQ(Raw().Value("SELECT COUNT(*) FROM tokens WHERE userid='user-b'"), "1");
}

TEST_F(TokenTest, EncryptsTokensAtRest) {
  // The first field of Options is the token key; EncryptsTokens is true only for a datastore given
  // one.
  auto ds = Open("parseTime=true", Options{Key('a')});
  ASSERT_TRUE(ds->EncryptsTokens());
  EXPECT_FALSE(Open()->EncryptsTokens());
  ASSERT_TRUE(ds->TokenSave("user-c", "secret-access", "secret-refresh", "Bearer",
                            At("2026-12-16T01:00:00Z")));
  auto row = Raw().Rows("SELECT access,refresh,tokentype FROM tokens WHERE userid='user-c'");
  ASSERT_EQ(row.size(), 1u);
  // Columns 0 and 1 are access and refresh: sealed with an "enc1:" prefix and no plaintext
  // visible. Column 2, the token type, stays plain.
  for (int i : {0, 1}) {
    EXPECT_TRUE(row[0][i].starts_with("enc1:")) << row[0][i];
    EXPECT_EQ(row[0][i].find("secret"), std::string::npos);
  }
  EXPECT_EQ(row[0][2], "Bearer");
  auto token = ds->Token("user-c");
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(token->AccessToken, "secret-access");
  EXPECT_EQ(token->RefreshToken, "secret-refresh");
}

TEST_F(TokenTest, ReadsPlainRowsAndSealsThemOnNextSave) {
  auto raw = Raw();
  // A row written straight to the table, unsealed, as a datastore without a key would leave it.
  raw.Exec(
      "INSERT INTO tokens (userid,access,refresh,tokentype,expiry) VALUES "
      "('user-d','plain-access','plain-refresh','Bearer','2026-12-16 01:00:00')");
  auto ds = Open("parseTime=true", Options{Key('a')});
  auto token = ds->Token("user-d");
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(token->AccessToken, "plain-access");
  EXPECT_EQ(token->RefreshToken, "plain-refresh");

  // Saving through the keyed datastore rewrites the row sealed; the following read then decrypts
  // the same refresh value.
  ASSERT_TRUE(
      ds->TokenSave("user-d", "new-access", token->RefreshToken, token->TokenType, token->Expiry));
  EXPECT_TRUE(raw.Value("SELECT refresh FROM tokens WHERE userid='user-d'").starts_with("enc1:"));
  EXPECT_EQ(ds->Token("user-d")->RefreshToken, "plain-refresh");
}

// Three ways a stored value fails to open; in each case the error must not be mistaken for a
// missing row.
TEST_F(TokenTest, ValuesThatDoNotOpenFailCleanly) {
  auto ds_a = Open("parseTime=true", Options{Key('a')});
  auto ds_b = Open("parseTime=true", Options{Key('b')});
  auto plain = Open();
  ASSERT_TRUE(ds_a->TokenSave("user-e", "access", "refresh", "Bearer", Time()));
  ASSERT_TRUE(ds_a->TokenSave("user-f", "access-f", "refresh-f", "Bearer", Time()));
  // A sealed value copied into another user's row does not open there.
  Raw().Exec(
      "UPDATE tokens t JOIN tokens s ON s.userid='user-e' SET t.access=s.access "
      "WHERE t.userid='user-f'");

  struct {
    const char* name;
    Datastore* ds;
    const char* user;
    const char* error;
  } cases[] = {
      {"other key", ds_b.get(), "user-e",
       "failed to fetch token: cipher: message authentication failed"},
      {"moved value", ds_a.get(), "user-f",
       "failed to fetch token: cipher: message authentication failed"},
      {"no key", plain.get(), "user-e",
       "failed to fetch token: token is encrypted but no token key is configured"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto token = c.ds->Token(c.user);
    ASSERT_FALSE(token);
    EXPECT_FALSE(token.error().Is(ErrNoResult()));
    EXPECT_EQ(token.error().message(), c.error);
  }
}

TEST_F(TokenTest, NewRefusesBadKey) {
  // A 16-byte key is refused when the datastore is made, before any token is touched.
  auto ds = Datastore::New(urn_, Options{std::string(16, 'k')});
  ASSERT_FALSE(ds);
  EXPECT_EQ(ds.error().message(),
            "failed to open database: invalid token key: need 32 bytes, got 16");
}

// ---- Contracts, groups, lists ----------------------------------------------------------

class GroupRecordTest : public DatastoreSuite {};

TEST_F(GroupRecordTest, ContractLifecycle) {
  auto ds = Open();
  auto none = ds->ContractByGroupID(100);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrNoResult()));

  const std::string long_body(200'000, 'x');
  // Empty, short, multi-byte UTF-8 with four-byte sequences, and 200,000 bytes; each save replaces
  // the previous body of group 100.
  const std::string texts[] = {"", "first",
                               "Vertrag \xf0\x9f\x98\x80 \xe2\x9c\x93 \xf0\x9d\x84\x9e", long_body};
  std::int64_t id = 0;
  for (const auto& body : texts) {
    // Only the first 20 bytes go into the trace, keeping the long body out of failure messages.
    SCOPED_TRACE(body.substr(0, 20));
    ASSERT_TRUE(ds->ContractSave(100, body));
    auto c = ds->ContractByGroupID(100);
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(c->GroupID, 100);
    EXPECT_EQ(c->Body, body);
    // The first pass has no earlier id to compare; later passes expect the same row id, so saving
    // updates in place.
    if (id != 0) {
      EXPECT_EQ(c->ID, id);  // replaced in place
    }
    id = c->ID;
  }
  ASSERT_TRUE(ds->ContractDelete(100));
  EXPECT_TRUE(ds->ContractByGroupID(100).error().Is(ErrNoResult()));
  // Deleting an absent contract is not an error; the save after it makes a new row with a new id.
  ASSERT_TRUE(ds->ContractDelete(100));  // nothing to delete: still a success
  ASSERT_TRUE(ds->ContractSave(100, "again"));
  EXPECT_NE(ds->ContractByGroupID(100)->ID, id);
}

TEST_F(GroupRecordTest, StandardContractLatest) {
  auto ds = Open();
  auto none = ds->StandardContractLatest();
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrNoResult()));
  auto raw = Raw();
  // 'middle' is inserted last and so has the highest id; the expected 'newest' proves the latest
  // is chosen by created date, not by id.
  raw.Exec(
      "INSERT INTO stdcontracts (body, created) VALUES ('old','2025-01-01 00:00:00'),"
      "('newest','2026-01-01 00:00:00'),('middle','2025-06-01 00:00:00')");
  auto c = ds->StandardContractLatest();
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->Body, "newest");
  // A standard contract belongs to no group and reports GroupID 0.
  EXPECT_EQ(c->GroupID, 0);
  EXPECT_EQ(std::to_string(c->ID), raw.Value("SELECT id FROM stdcontracts WHERE body='newest'"));
}

TEST_F(GroupRecordTest, LockAndUnlock) {
  auto ds = Open();
  const std::int64_t g = 200;
  EXPECT_TRUE(ds->GroupByID(g).error().Is(ErrNoResult()));
  ASSERT_TRUE(ds->ApprovalSave(g, 1));
  ASSERT_TRUE(ds->VerificationSave(g, 2));
  // Group 201 holds an approval to show that unlocking group 200 deletes only that group's rows.
  ASSERT_TRUE(ds->ApprovalSave(g + 1, 1));  // another group: never touched

  // Unlocking a group without a row adds the row and clears the results.
  ASSERT_TRUE(ds->GroupSave(g, false));
  auto group = ds->GroupByID(g);
  ASSERT_TRUE(group) << group.error().message();
  EXPECT_EQ(group->GroupID, g);
  EXPECT_FALSE(group->Locked);
  EXPECT_TRUE(ds->ApprovalsByGroupID(g)->empty());
  EXPECT_TRUE(ds->VerificationsByGroupID(g)->empty());

  // Locking keeps approvals and verifications.
  ASSERT_TRUE(ds->ApprovalSave(g, 1));
  ASSERT_TRUE(ds->VerificationSave(g, 2));
  ASSERT_TRUE(ds->GroupSave(g, true));
  // Locking twice must keep one row with its original id, as the ID check below confirms.
  ASSERT_TRUE(ds->GroupSave(g, true));
  EXPECT_TRUE(ds->GroupByID(g)->Locked);
  EXPECT_EQ(ds->GroupByID(g)->ID, group->ID);
  EXPECT_EQ(ds->ApprovalsByGroupID(g)->size(), 1u);
  EXPECT_EQ(ds->VerificationsByGroupID(g)->size(), 1u);

  // Unlocking removes them; the other group keeps its approval.
  ASSERT_TRUE(ds->GroupSave(g, false));
  EXPECT_FALSE(ds->GroupByID(g)->Locked);
  EXPECT_TRUE(ds->ApprovalsByGroupID(g)->empty());
  EXPECT_TRUE(ds->VerificationsByGroupID(g)->empty());
  EXPECT_EQ(ds->ApprovalsByGroupID(g + 1)->size(), 1u);
}

TEST_F(GroupRecordTest, FailedUnlockChangesNothing) {
  auto ds = Open();
  const std::int64_t g = 300;
  ASSERT_TRUE(ds->GroupSave(g, true));
  ASSERT_TRUE(ds->ApprovalSave(g, 1));
  ASSERT_TRUE(ds->VerificationSave(g, 2));
  auto raw = Raw();
  // The trigger makes every delete on approvals fail with SQLSTATE 45000, so the unlock fails
  // midway.
  raw.Exec(
      "CREATE TRIGGER approvals_keep BEFORE DELETE ON approvals FOR EACH ROW "
      "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'approvals are kept'");
  auto st = ds->GroupSave(g, false);
  // Dropped before any ASSERT can return early, since the database is shared by the rest of this
  // suite.
  raw.Exec("DROP TRIGGER approvals_keep");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "failed to remove approvals on unlock for group 300: Error 1644 (45000): approvals "
            "are kept");
  // Nothing of the failed unlock remains: the flag stays set and both rows stay, so the unlock's
  // steps are undone together.
  EXPECT_TRUE(ds->GroupByID(g)->Locked);
  EXPECT_EQ(ds->ApprovalsByGroupID(g)->size(), 1u);
  EXPECT_EQ(ds->VerificationsByGroupID(g)->size(), 1u);
  // The connection went back to the pool without an open transaction.
  ASSERT_TRUE(ds->GroupSave(g, false));
  EXPECT_TRUE(ds->ApprovalsByGroupID(g)->empty());
}

TEST_F(GroupRecordTest, GroupsByIDs) {
  auto ds = Open();
  EXPECT_TRUE(ds->GroupsByIDs({})->empty());
  std::vector<std::int64_t> ids;
  // Ids 1000 to 1599, 600 in all; multiples of 3 get a row, from 1002 to 1599, which is 533 - 333
  // = 200 groups, locked when even.
  for (std::int64_t g = 1000; g < 1600; ++g) {
    ids.push_back(g);
    if (g % 3 == 0) {
      ASSERT_TRUE(ds->GroupSave(g, g % 2 == 0));
    }
  }
  // An id with no row is left out of the result rather than failing the call.
  ids.push_back(-5);  // no row
  auto groups = ds->GroupsByIDs(ids);
  ASSERT_TRUE(groups) << groups.error().message();
  ASSERT_EQ(groups->size(), 200u);
  for (const auto& gr : *groups) {
    EXPECT_EQ(gr.GroupID % 3, 0);
    EXPECT_EQ(gr.Locked, gr.GroupID % 2 == 0);
  }
  // Three ids: the statement for four, padded.
  auto three = ds->GroupsByIDs({1002, 1004, 1007});
  ASSERT_TRUE(three);
  ASSERT_EQ(three->size(), 1u);
  EXPECT_EQ((*three)[0].GroupID, 1002);
  EXPECT_TRUE((*three)[0].Locked);
}

TEST_F(GroupRecordTest, ApprovalsAndVerifications) {
  auto ds = Open();
  const std::int64_t g = 400;
  EXPECT_TRUE(ds->ApprovalsByGroupID(g)->empty());
  EXPECT_TRUE(ds->VerificationsByGroupID(g)->empty());

  // ApprovalSave returns the time it wrote; the same member approving twice gives two rows.
  auto first = ds->ApprovalSave(g, 7);
  auto second = ds->ApprovalSave(g, 7);  // the same member twice: two rows
  auto verified = ds->VerificationSave(g, 9);
  ASSERT_TRUE(first && second && verified);
  // The service's clock in its local zone.
  EXPECT_EQ(first->Offset(), LocalOffsetAt(first->Unix()));
  // The second save's clock reading is not earlier than the first's.
  EXPECT_LE(*first, *second);

  auto approvals = ds->ApprovalsByGroupID(g);
  ASSERT_TRUE(approvals) << approvals.error().message();
  ASSERT_EQ(approvals->size(), 2u);
  // Sorted by id because the read's order is not asserted; the ids follow insertion order.
  std::sort(approvals->begin(), approvals->end(),
            [](const Approval& a, const Approval& b) { return a.ID < b.ID; });
  EXPECT_EQ((*approvals)[0].GroupID, g);
  EXPECT_EQ((*approvals)[0].UserID, 7);
  EXPECT_TRUE((*approvals)[0].ApproveDate.Equal(first->Truncate(std::chrono::microseconds(1))));
  EXPECT_TRUE((*approvals)[1].ApproveDate.Equal(second->Truncate(std::chrono::microseconds(1))));
  EXPECT_NE((*approvals)[0].ID, (*approvals)[1].ID);

  auto verifications = ds->VerificationsByGroupID(g);
  ASSERT_TRUE(verifications) << verifications.error().message();
  ASSERT_EQ(verifications->size(), 1u);
  EXPECT_EQ((*verifications)[0].UserID, 9);
  EXPECT_TRUE(
      (*verifications)[0].VerifyDate.Equal(verified->Truncate(std::chrono::microseconds(1))));
}

TEST_F(GroupRecordTest, RolesAndRoleDefinitions) {
  auto ds = Open();
  const std::int64_t g = 500, other = 501;
  auto def = ds->RoleDefinitionSave(g, "Lead", "Keeps the group on track", 3);
  auto other_def = ds->RoleDefinitionSave(other, "Scribe", "", 1);
  ASSERT_TRUE(def && other_def);
  // The later definition gets the larger id.
  EXPECT_GT(*other_def, *def);

  auto defs = ds->RoleDefinitionsByGroupID(g);
  ASSERT_TRUE(defs) << defs.error().message();
  ASSERT_EQ(defs->size(), 1u);
  EXPECT_EQ((*defs)[0].ID, *def);
  EXPECT_EQ((*defs)[0].GroupID, g);
  EXPECT_EQ((*defs)[0].Name, "Lead");
  EXPECT_EQ((*defs)[0].Description, "Keeps the group on track");
  EXPECT_EQ((*defs)[0].Weight, 3);

  // A long description and a negative weight are stored as given.
  ASSERT_TRUE(ds->RoleDefinitionUpdate(*def, g, "Leader", std::string(65535, 'd'), -2));
  defs = ds->RoleDefinitionsByGroupID(g);
  EXPECT_EQ((*defs)[0].Name, "Leader");
  EXPECT_EQ((*defs)[0].Description.size(), 65535u);
  EXPECT_EQ((*defs)[0].Weight, -2);
  // A row of another group matches nothing, and that is a success.
  ASSERT_TRUE(ds->RoleDefinitionUpdate(*other_def, g, "x", "y", 0));
  ASSERT_TRUE(ds->RoleDefinitionDelete(g, *other_def));
  EXPECT_EQ(ds->RoleDefinitionsByGroupID(other)->at(0).Name, "Scribe");

  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  // User ids at both ends of the int64 range are stored without loss.
  auto role = ds->RolesSave(g, *def, big);
  auto role2 = ds->RolesSave(g, *def, std::numeric_limits<std::int64_t>::min());
  ASSERT_TRUE(role && role2);
  EXPECT_NE(*role, *role2);
  auto roles = ds->RolesByGroupID(g);
  ASSERT_TRUE(roles) << roles.error().message();
  ASSERT_EQ(roles->size(), 2u);
  EXPECT_EQ((*roles)[0].RoleDefinitionID, *def);
  // Row order is not asserted, so the largest user id may be in either row.
  EXPECT_TRUE(((*roles)[0].UserID == big) || ((*roles)[1].UserID == big));

  // Role deletion is scoped by group as well.
  ASSERT_TRUE(ds->RolesDelete(other, *role));  // wrong group: nothing happens
  EXPECT_EQ(ds->RolesByGroupID(g)->size(), 2u);
  ASSERT_TRUE(ds->RolesDelete(g, *role));
  EXPECT_EQ(ds->RolesByGroupID(g)->size(), 1u);

  // Deleting a definition leaves the roles that point to it.
  ASSERT_TRUE(ds->RoleDefinitionDelete(g, *def));
  EXPECT_TRUE(ds->RoleDefinitionsByGroupID(g)->empty());
  EXPECT_EQ(ds->RolesByGroupID(g)->size(), 1u);
}

// ---- Failures --------------------------------------------------------------------------

class FailureTest : public DatastoreSuite {
 protected:
  // These tests break the schema: each starts from a fresh one.
  void SetUp() override { TestServer::Get().FreshDatabase(database_); }
};

TEST_F(FailureTest, EveryOperationWrapsTheServersError) {
  auto ds = Open();
  ASSERT_TRUE(ds->TokenSave("u", "a", "r", "t", Time()));  // a connection with statements
  auto raw = Raw();
  // All eight tables are dropped; groups needs backquotes because GROUPS is a reserved word in
  // MySQL 8.
  for (const char* table : {"tokens", "contracts", "stdcontracts", "`groups`", "approvals",
                            "verifications", "roledefs", "roles"}) {
    raw.Exec(fmt::format("DROP TABLE {}", table));
  }
  // Builds the server's text for a missing table, e.g. "Error 1146 (42S02): Table
  // 't_failuretest_4242.tokens' doesn't exist".
  auto missing = [&](const char* table) {
    return fmt::format("Error 1146 (42S02): Table '{}.{}' doesn't exist", database_, table);
  };
  // Each entry pairs a call's message with the prefix that names the operation, and its group
  // where there is one, followed by the server's text unchanged.
  std::vector<std::pair<std::string, std::string>> cases = {
      {ds->Token("u").error().message(), "failed to fetch token: " + missing("tokens")},
      {ds->TokenSave("u", "a", "r", "t", Time()).error().message(),
       "failed to save token in database: " + missing("tokens")},
      {ds->ContractByGroupID(7).error().message(),
       "failed to fetch contract for group 7: " + missing("contracts")},
      {ds->GroupByID(7).error().message(), "failed to fetch group 7: " + missing("groups")},
      {ds->StandardContractLatest().error().message(),
       "failed to fetch standard contract: " + missing("stdcontracts")},
      {ds->ApprovalsByGroupID(7).error().message(),
       "failed to fetch approvals for group 7: " + missing("approvals")},
      {ds->VerificationsByGroupID(7).error().message(),
       "failed to fetch verifications for group 7: " + missing("verifications")},
      {ds->RolesByGroupID(7).error().message(),
       "failed to fetch roles for group 7: " + missing("roles")},
      {ds->RoleDefinitionsByGroupID(7).error().message(),
       "failed to fetch role definitions for group 7: " + missing("roledefs")},
      {ds->GroupsByIDs({7, 8}).error().message(), "failed to fetch groups: " + missing("groups")},
      {ds->ApprovalSave(7, 1).error().message(),
       "failed to write approval for group 7: " + missing("approvals")},
      {ds->VerificationSave(7, 1).error().message(),
       "failed to write verification for group 7: " + missing("verifications")},
      {ds->ContractSave(7, "b").error().message(),
       "failed to write contract for group 7: " + missing("contracts")},
      {ds->ContractDelete(7).error().message(),
       "error while deleting contract for group 7: " + missing("contracts")},
      {ds->RolesSave(7, 1, 2).error().message(),
       "failed to write role for group 7: " + missing("roles")},
      {ds->RolesDelete(7, 1).error().message(),
       "error while deleting role for group 7: " + missing("roles")},
      {ds->RoleDefinitionSave(7, "n", "d", 1).error().message(),
       "failed to create role definition for group 7: " + missing("roledefs")},
      {ds->RoleDefinitionUpdate(3, 7, "n", "d", 1).error().message(),
       "failed to update role definition 3 for group 7: " + missing("roledefs")},
      {ds->RoleDefinitionDelete(7, 3).error().message(),
       "error while deleting role definition for group 7: " + missing("roledefs")},
      {ds->GroupSave(7, true).error().message(), "failed to write group 7: " + missing("groups")},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);

  // No failure but a missing row is ErrNoResult.
  EXPECT_FALSE(ds->Token("u").error().Is(ErrNoResult()));
  EXPECT_FALSE(ds->GroupByID(7).error().Is(ErrNoResult()));
}

TEST_F(FailureTest, UnreadableRowsFailTheRead) {
  auto raw = Raw();
  // Tables that admit what the service never writes: NULLs and values that do not convert.
  raw.Exec("ALTER TABLE approvals MODIFY approvedate DATETIME(6) NULL");
  raw.Exec("ALTER TABLE roledefs MODIFY name TEXT NULL");
  raw.Exec("ALTER TABLE `groups` MODIFY locked BIGINT NULL");
  raw.Exec("ALTER TABLE tokens MODIFY expiry DATETIME(6) NULL");
  // Group 1 has one good approval and one with a NULL date; the single bad row fails the whole
  // read.
  raw.Exec("INSERT INTO approvals (groupid,userid,approvedate) VALUES (1,1,NOW(6)),(1,2,NULL)");
  raw.Exec("INSERT INTO roledefs (groupid,name,description,weight) VALUES (1,NULL,'d',1)");
  raw.Exec("INSERT INTO `groups` (groupid,locked) VALUES (1,NULL),(2,2)");
  raw.Exec(
      "INSERT INTO tokens (userid,access,refresh,tokentype,expiry) VALUES ('n','a','r','t',NULL)");
  auto ds = Open();
  struct {
    std::string got;
    const char* want;
  } cases[] = {
      {ds->ApprovalsByGroupID(1).error().message(),
       "failed to read approvals for group 1: Scan error on column index 3, name "
       "\"approvedate\": converting NULL to time is unsupported"},
      {ds->RoleDefinitionsByGroupID(1).error().message(),
       "failed to read role definitions for group 1: Scan error on column index 2, name "
       "\"name\": converting NULL to string is unsupported"},
      {ds->GroupByID(1).error().message(),
       "failed to fetch group 1: Scan error on column index 2, name \"locked\": converting NULL "
       "to int64 is unsupported"},
      {ds->GroupByID(2).error().message(),
       "failed to fetch group 2: Scan error on column index 2, name \"locked\": couldn't "
       "convert 2 into type bool"},
      {ds->GroupsByIDs({2}).error().message(),
       "failed to read groups: Scan error on column index 2, name \"locked\": couldn't convert "
       "2 into type bool"},
      {ds->Token("n").error().message(),
       "failed to fetch token: Scan error on column index 3, name \"expiry\": converting NULL to "
       "time is unsupported"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// ---- Time ------------------------------------------------------------------------------

class TimeTest : public DatastoreSuite {};

// The instant is 10:20:30.123456789Z. With no loc or loc=UTC it is stored as 10:20:30.123456;
// Kolkata at +19800 s (+5:30) gives 15:50:30, and New York in July at -14400 s (-4:00) gives
// 06:20:30. The last case has no parseTime, yet tokens still read back.
TEST_F(TimeTest, DateTimesRoundTripInTheConnectionsZone) {
  struct {
    const char* options;
    std::int32_t offset;  // of the zone at the instant below
    const char* stored;   // the column's text
  } cases[] = {
      {"parseTime=true", 0, "2026-07-01 10:20:30.123456"},
      {"parseTime=true&loc=UTC", 0, "2026-07-01 10:20:30.123456"},
      {"parseTime=true&loc=Asia%2FKolkata", 19800, "2026-07-01 15:50:30.123456"},
      {"loc=America%2FNew_York", -14400, "2026-07-01 06:20:30.123456"},
  };
  const Time expiry = At("2026-07-01T10:20:30.123456789Z");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    auto ds = Open(c.options);
    ASSERT_TRUE(ds);
    // n gives each case its own user, time-0 to time-3, and after the increment its own approval
    // user id, 1 to 4, all in group 77.
    std::string user = fmt::format("time-{}", n++);
    ASSERT_TRUE(ds->TokenSave(user, "a", "r", "t", expiry));
    EXPECT_EQ(Raw().Value("SELECT expiry FROM tokens WHERE userid='" + user + "'"), c.stored);
    auto token = ds->Token(user);
    ASSERT_TRUE(token) << token.error().message();
    // Whatever the zone, the value read back is the same instant, carrying the connection's
    // offset.
    EXPECT_TRUE(token->Expiry.Equal(expiry.Truncate(std::chrono::microseconds(1))));
    EXPECT_EQ(token->Expiry.Offset(), c.offset);

    // The service's clock, written and read back in that zone.
    auto saved = ds->ApprovalSave(77, n);
    ASSERT_TRUE(saved);
    auto approvals = ds->ApprovalsByGroupID(77);
    ASSERT_TRUE(approvals);
    auto mine = std::find_if(approvals->begin(), approvals->end(),
                             [&](const Approval& a) { return a.UserID == n; });
    ASSERT_NE(mine, approvals->end());
    EXPECT_TRUE(mine->ApproveDate.Equal(saved->Truncate(std::chrono::microseconds(1))));
  }
}

TEST_F(TimeTest, LocalIsTheProcessZone) {
  // The old TZ is copied before setenv, since the pointer getenv returned may not stay valid.
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  setenv("TZ", "Asia/Kolkata", 1);
  // tzset makes the C library take up the new TZ, so loc=Local resolves to Kolkata.
  tzset();
  auto ds = Open("parseTime=true&loc=Local");
  const Time expiry = At("2026-07-01T10:20:30.5Z");
  auto st = ds->TokenSave("local", "a", "r", "t", expiry);
  auto stored = Raw().Value("SELECT expiry FROM tokens WHERE userid='local'");
  auto token = ds->Token("local");
  // TZ is restored before any ASSERT can return early, so a failure does not leave the zone
  // changed for later tests.
  if (old_tz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  ASSERT_TRUE(st);
  EXPECT_EQ(stored, "2026-07-01 15:50:30.500000");
  ASSERT_TRUE(token) << token.error().message();
  // An expiry of .5 s fits the column exactly, so no truncation is needed before comparing.
  EXPECT_TRUE(token->Expiry.Equal(expiry));
  EXPECT_EQ(token->Expiry.Offset(), 19800);
}

TEST_F(TimeTest, YearsOutsideTheColumnsRangeFail) {
  auto ds = Open();
  auto st =
      ds->TokenSave("far", "a", "r", "t", At("9999-12-31T23:59:59Z").Add(std::chrono::hours(1)));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "failed to save token in database: time year 10000 out of range");
}

// ---- Connections -----------------------------------------------------------------------

class ConnectionTest : public DatastoreSuite {};

TEST_F(ConnectionTest, KilledConnectionsAreReplaced) {
  auto ds = Open();
  ASSERT_TRUE(ds->ContractSave(1, "before"));
  // Kills every other connection on the suite database. An ASSERT inside the lambda returns only
  // from the lambda.
  auto kill_all = [&] {
    auto raw = Raw();
    auto ids = raw.Rows(fmt::format(
        "SELECT id FROM information_schema.PROCESSLIST WHERE db='{}' AND id<>CONNECTION_ID()",
        database_));
    ASSERT_FALSE(ids.empty());
    for (const auto& row : ids) raw.Exec("KILL " + row[0]);
    // KILL returns before the server has closed the socket.
    for (int i = 0; i < 100; ++i) {
      if (raw.Value(fmt::format("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE "
                                "db='{}' AND id<>CONNECTION_ID()",
                                database_)) == "0") {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  // A kill before a read, a write and a transaction: each must succeed on a new connection in
  // place of the dead ones.
  kill_all();
  auto c = ds->ContractByGroupID(1);  // a read
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->Body, "before");
  kill_all();
  ASSERT_TRUE(ds->ContractSave(1, "after"));  // a write
  kill_all();
  ASSERT_TRUE(ds->GroupSave(1, true));  // a transaction
  EXPECT_EQ(ds->ContractByGroupID(1)->Body, "after");
  EXPECT_TRUE(ds->GroupByID(1)->Locked);
}

TEST_F(ConnectionTest, ConcurrentUse) {
  auto ds = Open();
  // Shared by all threads, hence atomic.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Eight threads, each on its own group t, so thread t is the only writer of group t's roles.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (!ds->RolesSave(t, i, i)) ++failures;
        auto roles = ds->RolesByGroupID(t);
        // After the i-th save, group t holds exactly i + 1 roles; unlocking deletes approvals and
        // verifications but not roles, so the count is not disturbed.
        if (!roles || roles->size() != static_cast<std::size_t>(i + 1)) ++failures;
        if (!ds->GroupSave(t, i % 2 == 0)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(ConnectionTest, NewReportsThePingsError) {
  const std::string db = database_;
  const unsigned port = TestServer::Get().port();
  // A port where nothing listens: bind one, note it, close it.
  unsigned free_port = 0;
  {
    // Python binds port 0, prints the port it got, and releases it on exit, leaving a port with
    // nothing listening.
    auto r = testing::RunCommand(
        "/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind((\"127.0.0.1\",0)); "
        "print(s.getsockname()[1])'");
    free_port = static_cast<unsigned>(std::stoul(r.output));
  }
  struct {
    std::string urn;
    std::string error;
  } cases[] = {
      {fmt::format("quarn:quarn@tcp(127.0.0.1:{})/{}", free_port, db),
       "Error 2002 (HY000): Can't connect to server on '127.0.0.1' ("},
      {fmt::format("quarn:wrong@tcp(127.0.0.1:{})/{}", port, db),
       "Error 1045 (28000): Access denied for user 'quarn'@'127.0.0.1' (using password: YES)"},
      {fmt::format("quarn:quarn@tcp(127.0.0.1:{})/no_such_db", port),
       "Error 1049 (42000): Unknown database 'no_such_db'"},
      {fmt::format("quarn:quarn@tcp(127.0.0.1:{})/{}?tls=skip-verify", port, db),
       "Error 2026 (HY000): TLS/SSL error: SSL is required, but the server does not support it"},
      {fmt::format("quarn:quarn@tcp(127.0.0.1:{})/{}?tls=true", port, db), "Error 2026 (HY000): "},
      {"quarn:quarn@tcp(127.0.0.1:3306)",
       "failed to open database: invalid DSN: missing the slash "
       "separating the database name"},
      {fmt::format("quarn:quarn@tcp(127.0.0.1:{})/{}?parseTime=true&foo=1", port, db),
       "failed to open database: invalid DSN: unknown option \"foo\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.urn);
    auto ds = Datastore::New(c.urn);
    ASSERT_FALSE(ds);
    // The text of a refused connection ends with the system's error number.
    if (c.error.ends_with("(") || c.error.ends_with(": ")) {
      EXPECT_TRUE(ds.error().message().starts_with(c.error)) << ds.error().message();
    } else {
      EXPECT_EQ(ds.error().message(), c.error);
    }
  }
}

TEST_F(ConnectionTest, OpensOverUnixSocketAndWithOptions) {
  const std::string db = database_;
  // The unix-socket URN is built by hand, so the password comes from the environment, with "quarn"
  // when it is unset.
  const std::string password =
      std::getenv("QUARN_DB_PASSWORD") ? std::getenv("QUARN_DB_PASSWORD") : "quarn";
  for (const std::string& urn :
       {fmt::format("quarn:{}@unix({})/{}?parseTime=true", password, TestServer::Get().socket(),
                    db),
        TestServer::WithOptions(urn_, "tls=preferred&timeout=5s&readTimeout=30s&writeTimeout=30s"),
        TestServer::WithOptions(urn_, "charset=nosuchcharset,utf8mb4")}) {
    SCOPED_TRACE(urn);
    auto ds = Datastore::New(urn);
    ASSERT_TRUE(ds) << ds.error().message();
    // A four-byte UTF-8 character must survive each way of connecting.
    ASSERT_TRUE((*ds)->ContractSave(9, "\xf0\x9f\x98\x80"));
    EXPECT_EQ((*ds)->ContractByGroupID(9)->Body, "\xf0\x9f\x98\x80");
  }
}

// The rows of a query on a connection of the datastore's own kind, as texts.
std::vector<std::vector<std::string>> ConnectionRows(Connection& conn, const std::string& sql,
                                                     std::size_t columns) {
  std::vector<std::vector<std::string>> out;
  auto stmt = conn.Prepare(sql);
  if (!stmt) {
    ADD_FAILURE() << stmt.error().text;
    return out;
  }
  if (auto r = Execute(*stmt, {}); !r) {
    ADD_FAILURE() << r.error().text;
    return out;
  }
  // Every column is read as text; a NULL becomes the string "NULL".
  std::vector<Column> cols(columns, Column{ColumnType::kText, "c"});
  Zone utc;
  RowReader rows(*stmt, cols, utc);
  // A failed bind returns what has been read so far, an empty result, without recording a failure.
  if (!rows.Bind()) return out;
  while (true) {
    auto next = rows.Next();
    // Stops on a read error as well as at the end of the rows.
    if (!next || !*next) break;
    std::vector<std::string> row;
    for (std::size_t i = 0; i < columns; ++i) row.push_back(rows.Text(i).value_or("NULL"));
    out.push_back(std::move(row));
  }
  return out;
}

// Tests that stop their server or need TLS get a private one, shared by this suite.
class PrivateServerTest : public ::testing::Test {
 protected:
  // One TLS-enabled server is created for the whole suite and deleted after its last test; the
  // suite owns the raw pointer.
  static void SetUpTestSuite() { server_ = new testing::PrivateServer(/*tls=*/true); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static testing::PrivateServer* server_;
};
testing::PrivateServer* PrivateServerTest::server_ = nullptr;

TEST_F(PrivateServerTest, SurvivesServerRestart) {
  auto ds = Datastore::New(server_->urn());
  ASSERT_TRUE(ds) << ds.error().message();
  ASSERT_TRUE((*ds)->ContractSave(1, "kept"));
  server_->Stop();
  auto down = (*ds)->ContractByGroupID(1);
  ASSERT_FALSE(down);
  // With the server stopped the read fails with a client-side error code in the 2000s; after Start
  // the same datastore reads the row again.
  EXPECT_TRUE(down.error().message().starts_with("failed to fetch contract for group 1: Error 20"))
      << down.error().message();
  server_->Start();
  auto c = (*ds)->ContractByGroupID(1);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->Body, "kept");
}

TEST_F(PrivateServerTest, TlsModes) {
  const std::string urn = server_->urn();
  struct {
    const char* options;
    bool tls;
  } cases[] = {{"tls=skip-verify", true}, {"tls=preferred", true}, {"tls=false", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    auto cfg = ParseConnectionString(TestServer::WithOptions(urn, c.options));
    ASSERT_TRUE(cfg);
    auto conn = Connection::Open(*cfg);
    ASSERT_TRUE(conn) << conn.error().text;
    auto cipher = ConnectionRows(**conn,
                                 "SELECT VARIABLE_VALUE FROM information_schema.SESSION_STATUS "
                                 "WHERE VARIABLE_NAME='SSL_CIPHER'",
                                 1);
    ASSERT_EQ(cipher.size(), 1u);
    EXPECT_EQ(!cipher[0][0].empty(), c.tls) << cipher[0][0];
  }
  // The certificate is self-signed: checking it fails.
  auto verified = Datastore::New(TestServer::WithOptions(urn, "tls=true"));
  ASSERT_FALSE(verified);
  EXPECT_TRUE(verified.error().message().starts_with("Error 2026 (HY000): "))
      << verified.error().message();

  // Over TLS a killed connection is found and replaced as well.
  auto ds = Datastore::New(TestServer::WithOptions(urn, "tls=skip-verify"));
  ASSERT_TRUE(ds) << ds.error().message();
  ASSERT_TRUE((*ds)->ContractSave(1, "tls"));
  auto admin_cfg = ParseConnectionString(urn);
  auto admin = Connection::Open(*admin_cfg);
  ASSERT_TRUE(admin);
  // Kills every quarn session except the admin's own, including the datastore's pooled connection.
  for (const auto& row : ConnectionRows(**admin,
                                        "SELECT id FROM information_schema.PROCESSLIST WHERE "
                                        "id<>CONNECTION_ID() AND user='quarn'",
                                        1)) {
    ASSERT_TRUE((*admin)->Query("KILL " + row[0]));
  }
  // KILL returns before the server closes the socket, so the pause lets the kill take effect
  // before the write.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE((*ds)->ContractSave(1, "tls again"));  // a write: must not meet the dead one
  auto c = (*ds)->ContractByGroupID(1);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->Body, "tls again");
}

// The connection's character set and collation, as the server sees them.
TEST_F(ConnectionTest, CharacterSetAndCollation) {
  // Registered under ConnectionTest, so it runs with that suite and in its database. The default
  // collation of latin1 is latin1_swedish_ci, and utf8mb4 on its own gives utf8mb4_general_ci.
  struct {
    const char* options;
    const char* charset;
    const char* collation;
  } cases[] = {
      {"parseTime=true", "utf8mb4", "utf8mb4_general_ci"},
      {"collation=utf8mb4_unicode_ci", "utf8mb4", "utf8mb4_unicode_ci"},
      {"charset=latin1", "latin1", "latin1_swedish_ci"},
      {"charset=utf8mb4&collation=utf8mb4_bin", "utf8mb4", "utf8mb4_bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    auto cfg = ParseConnectionString(TestServer::WithOptions(urn_, c.options));
    ASSERT_TRUE(cfg);
    auto conn = Connection::Open(*cfg);
    ASSERT_TRUE(conn) << conn.error().text;
    auto stmt = (*conn)->Prepare("SELECT @@character_set_client, @@collation_connection");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(Execute(*stmt, {}));
    const std::array columns{Column{ColumnType::kText, "cs"}, Column{ColumnType::kText, "co"}};
    Zone utc;
    RowReader rows(*stmt, columns, utc);
    ASSERT_TRUE(rows.Bind());
    // Dereferencing Next assumes the read returned no error; the test expects exactly one row.
    ASSERT_TRUE(*rows.Next());
    EXPECT_EQ(*rows.Text(0), c.charset);
    EXPECT_EQ(*rows.Text(1), c.collation);
  }
}

}  // namespace
}  // namespace quarn::datastore
