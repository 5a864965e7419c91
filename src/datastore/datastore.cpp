/*
 * Implements the MySQL-backed Datastore: most public operations bind their arguments as
 * placeholder parameters to one of the statement texts below and hand them to Impl, which leases a
 * pooled connection, prepares and runs the statement and decodes rows through RowReader using a
 * column list per table. Impl::Run decides what happens when a connection turns out lost: a read
 * is retried once on a fresh connection, a write only when the loss came before it executed.
 * Tokens are sealed with TokenCipher before they are written and opened after they are read, each
 * bound to its column and user id. GroupSave runs its statements in one transaction with its own
 * retry loop, and failures are wrapped into Error with text naming the operation.
 */
#include "datastore/datastore.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "datastore/connection.hpp"
#include "datastore/connection_string.hpp"
#include "datastore/pool.hpp"
#include "datastore/statement.hpp"
#include "datastore/token_cipher.hpp"

namespace quarn::datastore {
namespace {

// Statement texts: fixed, values only through placeholders.
constexpr std::string_view kTokenSelect =
    "SELECT access,refresh,tokentype,expiry FROM tokens WHERE userid=?;";
// Upsert: when the inserted row's key already exists, the four token values are replaced instead
// of a duplicate-key failure.
constexpr std::string_view kTokenSave =
    "INSERT INTO tokens (userid,access,refresh,tokentype,expiry) VALUES(?,?,?,?,?) ON DUPLICATE "
    "KEY UPDATE access=VALUES(access), refresh=VALUES(refresh), tokentype=VALUES(tokentype), "
    "expiry=VALUES(expiry)";
// At most one row is read from this; ReadOne stops after the first.
constexpr std::string_view kContractByGroupID =
    "SELECT id,groupid,body FROM contracts WHERE groupid=?;";
constexpr std::string_view kGroupByID = "SELECT id,groupid,locked FROM groups WHERE groupid=?;";
// Newest row by creation time; the table has no group column, so callers get GroupID 0.
constexpr std::string_view kStandardContractLatest =
    "SELECT id,body FROM stdcontracts ORDER BY created DESC LIMIT 1";
constexpr std::string_view kApprovalsByGroupID =
    "SELECT id,groupid,userid,approvedate FROM approvals WHERE groupid=?";
constexpr std::string_view kVerificationsByGroupID =
    "SELECT id,groupid,userid,verifydate FROM verifications WHERE groupid=?";
constexpr std::string_view kRolesByGroupID =
    "SELECT id,groupid,roledefid,userid FROM roles WHERE groupid=?;";
constexpr std::string_view kRoleDefinitionsByGroupID =
    "SELECT id,groupid,name,description,weight FROM roledefs WHERE groupid=?;";
constexpr std::string_view kApprovalSave =
    "INSERT INTO approvals (groupid, userid, approvedate) VALUES (?,?,?);";
constexpr std::string_view kVerificationSave =
    "INSERT INTO verifications (groupid, userid, verifydate) VALUES (?,?,?);";
// Upsert like the token save: a second save for the same key replaces the body.
constexpr std::string_view kContractSave =
    "INSERT INTO contracts (groupid, body) VALUES(?,?) ON DUPLICATE KEY UPDATE "
    "body=VALUES(body);";
constexpr std::string_view kContractDelete = "DELETE FROM contracts WHERE groupid=?;";
constexpr std::string_view kRolesSave =
    "INSERT INTO roles (groupid, roledefid, userid) VALUES (?,?,?);";
// Both group and id must match, so an id belonging to another group touches no row and still
// reports success, since Exec does not check affected rows.
constexpr std::string_view kRolesDelete = "DELETE FROM roles WHERE groupid=? AND id=?;";
constexpr std::string_view kRoleDefinitionSave =
    "INSERT INTO roledefs (groupid, name, description, weight) VALUES (?,?,?,?);";
// Placeholder order is name, description, weight, group, id, which differs from the argument order
// of RoleDefinitionUpdate; the params array there follows this text.
constexpr std::string_view kRoleDefinitionUpdate =
    "UPDATE roledefs SET name=?, description=?, weight=? WHERE groupid=? AND id=?;";
constexpr std::string_view kRoleDefinitionDelete = "DELETE from roledefs WHERE groupid=? AND id=?;";
constexpr std::string_view kGroupSave =
    "INSERT INTO groups (groupid, locked) VALUES(?,?) ON DUPLICATE KEY UPDATE "
    "locked=VALUES(locked);";
// Used only inside the unlock transaction of GroupSaveOnce, together with the approvals delete
// below.
constexpr std::string_view kUnlockVerifications = "DELETE FROM verifications WHERE groupid=?";
constexpr std::string_view kUnlockApprovals = "DELETE FROM approvals WHERE groupid=?";
// Sent through Connection::Query rather than prepared, as it takes no parameters.
constexpr std::string_view kStartTransaction = "START TRANSACTION";

// The lists of ids are read with one of a few statement shapes (1, 2, 4, ... placeholders),
// padded by repeating the last id, so each connection prepares at most a handful of them.
constexpr std::size_t kMaxIdsPerQuery = 512;

// Returns the text with the smallest power-of-two count of placeholders that is at least
// `placeholders`: 5 gives 8, 300 gives 512, 1 gives 1. Entry i holds 1<<i marks, so the ten
// entries cover 1 to 512; kMaxIdsPerQuery must not exceed 512 or the index runs past the array.
const std::string& GroupsByIDsStatement(std::size_t placeholders) {
  // Built once on first call; initialisation of a function-local static is thread-safe in C++11
  // and later, so concurrent first callers see one table.
  static const std::array<std::string, 10> texts = [] {
    std::array<std::string, 10> t;
    for (std::size_t i = 0; i < t.size(); ++i) {
      std::string marks;
      for (std::size_t n = 0; n < (std::size_t{1} << i); ++n) marks += n == 0 ? "?" : ",?";
      t[i] = "SELECT id,groupid,locked FROM groups WHERE groupid IN (" + marks + ")";
    }
    return t;
  }();
  std::size_t i = 0;
  while ((std::size_t{1} << i) < placeholders) ++i;
  return texts[i];
}

// Each column list must follow the SELECT order of its statement, since the readers below fetch by
// index (Text(0), DateTime(3) and so on) and RowReader binds by this type list.
constexpr std::array kTokenColumns{
    Column{ColumnType::kText, "access"}, Column{ColumnType::kText, "refresh"},
    Column{ColumnType::kText, "tokentype"}, Column{ColumnType::kDateTime, "expiry"}};
constexpr std::array kContractColumns{Column{ColumnType::kInt, "id"},
                                      Column{ColumnType::kInt, "groupid"},
                                      Column{ColumnType::kText, "body"}};
constexpr std::array kStandardContractColumns{Column{ColumnType::kInt, "id"},
                                              Column{ColumnType::kText, "body"}};
constexpr std::array kGroupColumns{Column{ColumnType::kInt, "id"},
                                   Column{ColumnType::kInt, "groupid"},
                                   Column{ColumnType::kInt, "locked"}};
constexpr std::array kApprovalColumns{
    Column{ColumnType::kInt, "id"}, Column{ColumnType::kInt, "groupid"},
    Column{ColumnType::kInt, "userid"}, Column{ColumnType::kDateTime, "approvedate"}};
constexpr std::array kVerificationColumns{
    Column{ColumnType::kInt, "id"}, Column{ColumnType::kInt, "groupid"},
    Column{ColumnType::kInt, "userid"}, Column{ColumnType::kDateTime, "verifydate"}};
constexpr std::array kRoleColumns{
    Column{ColumnType::kInt, "id"}, Column{ColumnType::kInt, "groupid"},
    Column{ColumnType::kInt, "roledefid"}, Column{ColumnType::kInt, "userid"}};
constexpr std::array kRoleDefinitionColumns{
    Column{ColumnType::kInt, "id"}, Column{ColumnType::kInt, "groupid"},
    Column{ColumnType::kText, "name"}, Column{ColumnType::kText, "description"},
    Column{ColumnType::kInt, "weight"}};

// Only the address of this object serves as the identity of the no-result sentinel; its value
// plays no part.
const int kNoResultIdentity = 0;

// Associated data of a sealed token value: its column and its row.
std::string TokenContext(std::string_view column, std::string_view user_id) {
  // Example: column "access" and user "42" give the 9 bytes "access", NUL, "42". The NUL separates
  // the parts, so no pair of column and user can produce another pair's context, and a sealed
  // value moved to another column or row fails to open.
  std::string s(column);
  s.push_back('\0');
  s.append(user_id);
  return s;
}

// Unpacks a reader's value or hands its failure up, marked as a failure reading a row.
#define QUARN_READ(var, expr)                 \
  auto var##_r = (expr);                      \
  if (!var##_r) {                             \
    SqlError e_ = std::move(var##_r.error()); \
    e_.in_row = true;                         \
    return std::unexpected(std::move(e_));    \
  }                                           \
  auto var = std::move(*var##_r)

}  // namespace

// The same static object is returned on every call, so Is() comparisons against it match the
// identity given in Sentinel.
const Error& ErrNoResult() {
  static const Error error = Error::Sentinel("no result found", &kNoResultIdentity);
  return error;
}

class Datastore::Impl {
 public:
  // zone_ is declared before pool_, so it is initialised first and reads config.loc before pool_
  // takes config by move.
  Impl(ConnectionConfig config, TokenCipher cipher)
      : zone_(config.loc), pool_(std::move(config)), cipher_(std::move(cipher)) {}

  // Checks reachability with a default lease; used by New, so a Datastore is only handed out after
  // one successful round trip.
  Status Ping() {
    auto lease = pool_.Acquire();
    if (!lease) return std::unexpected(lease.error().ToError());
    if (auto p = (*lease)->Ping(); !p) return std::unexpected(p.error().ToError());
    return {};
  }

  // Whether an operation may run a second time after its connection was found lost: a read
  // always; a write only when the loss came before it was executed.
  enum class Kind { kRead, kWrite };

  // Runs `body` on a pooled connection. When the connection turns out lost, it is dropped,
  // and the body runs once more on a new connection if `kind` allows.
  template <class F>
  auto Run(Kind kind, F&& body) -> decltype(body(std::declval<Connection&>())) {
    // At most two attempts: the retry condition below requires attempt == 0.
    for (int attempt = 0;; ++attempt) {
      // The first attempt of a read takes an idle connection as it is, a write asks for a checked
      // one, and a retry always opens a new connection rather than trusting another pooled one.
      auto lease = pool_.Acquire(attempt > 0           ? Pool::Pick::kNew
                                 : kind == Kind::kRead ? Pool::Pick::kIdle
                                                       : Pool::Pick::kChecked);
      // A failed lease is returned as is and never retried.
      if (!lease) return std::unexpected(lease.error());
      auto result = body(**lease);
      if (result) return result;
      SqlError& e = result.error();
      // A lost connection is marked broken before anything else, so releasing the lease does not
      // return it to the pool.
      if (e.connection_lost) (*lease)->MarkBroken();
      // Example: a read whose idle connection was lost retries once; an insert lost after
      // execution does not, as it may already have been applied and a second run could add a
      // duplicate row.
      bool again = attempt == 0 && e.connection_lost && (kind == Kind::kRead || e.before_execute);
      if (!again) return result;
    }
  }

  // Runs a statement and hands each row to `on_row` (returns whether to go on).
  template <class OnRow>
  SqlResult<void> Select(Connection& conn, std::string_view sql, std::span<const Param> params,
                         std::span<const Column> columns, OnRow&& on_row) {
    // Preparation goes through the connection, which caches prepared statements per connection.
    auto stmt = conn.Prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    // Execution and fetch errors pass through conn.Note, which turns a raw statement failure into
    // an SqlError for this connection.
    if (auto r = Execute(*stmt, params); !r) return std::unexpected(conn.Note(r.error()));
    // RowReader converts date-time columns using the zone the database connection was configured
    // with.
    RowReader rows(*stmt, columns, zone_);
    if (auto b = rows.Bind(); !b) return std::unexpected(conn.Note(b.error()));
    while (true) {
      auto next = rows.Next();
      if (!next) {
        SqlError e = conn.Note(next.error());
        // Marking in_row lets ListFailure and GroupsByIDs report "read" instead of "fetch" for a
        // failure after the query ran.
        e.in_row = true;
        return std::unexpected(e);
      }
      // Next yields false once the rows are exhausted; an empty result ends here without calling
      // on_row.
      if (!*next) return {};
      SqlResult<bool> go_on = on_row(rows);
      if (!go_on) return std::unexpected(go_on.error());
      // on_row returning false ends the read early with success; ReadOne uses this to stop after
      // one row.
      if (!*go_on) return {};
    }
  }

  // Runs a statement without rows; returns the id generated for an inserted row.
  SqlResult<std::int64_t> Exec(Connection& conn, std::string_view sql,
                               std::span<const Param> params) {
    auto stmt = conn.Prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto r = Execute(*stmt, params); !r) return std::unexpected(conn.Note(r.error()));
    // mysql_stmt_insert_id gives the AUTO_INCREMENT value generated by this statement, or 0 when
    // none was generated, as for updates and deletes.
    return static_cast<std::int64_t>(mysql_stmt_insert_id(*stmt));
  }

  // A read of at most one row: false when there was none.
  template <class Fill>
  SqlResult<bool> ReadOne(std::string_view sql, std::span<const Param> params,
                          std::span<const Column> columns, Fill&& fill) {
    // Runs as a read, so a lost connection is retried once; the result is false when the statement
    // returned no row, and true after fill accepted the first row.
    return Run(Kind::kRead, [&](Connection& conn) -> SqlResult<bool> {
      bool found = false;
      auto r = Select(conn, sql, params, columns, [&](RowReader& row) -> SqlResult<bool> {
        if (auto f = fill(row); !f) return std::unexpected(f.error());
        found = true;
        // Stops the read after this row.
        return false;
      });
      if (!r) return std::unexpected(r.error());
      return found;
    });
  }

  // Collects every row into a vector, as a read with one retry; Rec must be default-constructible,
  // since each row is filled into a fresh Rec, and rows keep the order the server returns.
  template <class Rec, class Fill>
  SqlResult<std::vector<Rec>> ReadList(std::string_view sql, std::span<const Param> params,
                                       std::span<const Column> columns, Fill&& fill) {
    return Run(Kind::kRead, [&](Connection& conn) -> SqlResult<std::vector<Rec>> {
      std::vector<Rec> list;
      auto r = Select(conn, sql, params, columns, [&](RowReader& row) -> SqlResult<bool> {
        Rec rec;
        if (auto f = fill(row, rec); !f) return std::unexpected(f.error());
        list.push_back(std::move(rec));
        return true;
      });
      if (!r) return std::unexpected(r.error());
      return list;
    });
  }

  // Runs a single statement as a write and returns the id from Exec.
  SqlResult<std::int64_t> Write(std::string_view sql, std::span<const Param> params) {
    return Run(Kind::kWrite, [&](Connection& conn) { return Exec(conn, sql, params); });
  }

  // Takes the current time once and both stores it and returns it, so the caller receives exactly
  // the value written, converted through zone_ for the column.
  Result<Time> SaveDated(std::string_view sql, std::int64_t group_id, std::int64_t user_id,
                         std::string_view what) {
    const Time now = Time::Now();
    auto fail = [&](const SqlError& e) {
      return Failf("failed to write {} for group {}: {}", what, group_id, e.text);
    };
    auto date = Param::DateTime(now, zone_);
    if (!date) return fail(date.error());
    // Parameter order follows the approval and verification inserts: group, user, date.
    const std::array params{Param::Int(group_id), Param::Int(user_id), *date};
    if (auto r = Write(sql, params); !r) return fail(r.error());
    return now;
  }

  // The steps of a lock change, each with its own failure text.
  struct StepError {
    // error carries the flags that GroupSave uses to decide on a retry; message is the text handed
    // to the caller.
    SqlError error;
    std::string message;
  };

  // One attempt at the lock change on the given connection: start, upsert the flag, delete
  // verifications and approvals when unlocking, then commit.
  std::expected<void, StepError> GroupSaveOnce(Connection& conn, std::int64_t group_id,
                                               bool locked) {
    if (auto r = conn.Query(kStartTransaction); !r) {
      SqlError e = r.error();
      // A failure to start leaves nothing changed, so it counts as before execution whatever
      // caused it.
      e.before_execute = true;
      return std::unexpected(StepError{e, fmt::format("failed to start transaction: {}", e.text)});
    }
    // A failed step rolls back; a connection that cannot even do that is dropped, so that no
    // open transaction goes back to the pool.
    auto roll_back = [&](SqlError e, std::string message) {
      // A connection already marked broken is not asked to roll back; one whose rollback fails is
      // marked broken.
      if (!conn.broken() && !conn.Rollback()) conn.MarkBroken();
      // Nothing of an uncommitted transaction outlives a lost connection: it may run again.
      if (e.connection_lost) e.before_execute = true;
      return std::unexpected(StepError{std::move(e), std::move(message)});
    };
    // The flag is stored as 1 or 0.
    const std::array upsert{Param::Int(group_id), Param::Int(locked ? 1 : 0)};
    if (auto r = Exec(conn, kGroupSave, upsert); !r) {
      return roll_back(r.error(),
                       fmt::format("failed to write group {}: {}", group_id, r.error().text));
    }
    // Unlocking clears the group's verifications and approvals inside the same transaction, so
    // they commit or roll back together with the flag.
    if (!locked) {
      const std::array by_group{Param::Int(group_id)};
      if (auto r = Exec(conn, kUnlockVerifications, by_group); !r) {
        return roll_back(r.error(),
                         fmt::format("failed to remove verifications on unlock for group {}: {}",
                                     group_id, r.error().text));
      }
      if (auto r = Exec(conn, kUnlockApprovals, by_group); !r) {
        return roll_back(r.error(),
                         fmt::format("failed to remove approvals on unlock for group {}: {}",
                                     group_id, r.error().text));
      }
    }
    if (auto r = conn.Commit(); !r) {
      // The outcome of a failed commit is unknown: never run it again, never reuse the
      // connection.
      conn.MarkBroken();
      SqlError e = r.error();
      // Forces before_execute off, so GroupSave never retries a commit whose result is unknown.
      e.before_execute = false;
      return std::unexpected(StepError{e, e.text});
    }
    return {};
  }

  // Retries at most once, on a new connection, and only when the first attempt's connection was
  // lost before anything could have been committed.
  Status GroupSave(std::int64_t group_id, bool locked) {
    for (int attempt = 0;; ++attempt) {
      // A transaction lost before its commit left nothing behind and runs again.
      auto lease = pool_.Acquire(attempt > 0 ? Pool::Pick::kNew : Pool::Pick::kIdle);
      // Lease failures carry the same text as a failed start of the transaction.
      if (!lease) return Failf("failed to start transaction: {}", lease.error().text);
      auto r = GroupSaveOnce(**lease, group_id, locked);
      if (r) return {};
      // Marks the lost connection broken here as well, so releasing the lease does not return it
      // to the pool.
      if (r.error().error.connection_lost) (*lease)->MarkBroken();
      // Gives up on a second failure, on any failure other than a lost connection, or on a lost
      // commit.
      if (attempt > 0 || !r.error().error.connection_lost || !r.error().error.before_execute) {
        return std::unexpected(Error(r.error().message));
      }
    }
  }

  // Time zone from the connection configuration, used for every date-time parameter and column.
  const Zone zone_;
  // Leases connections to every operation; each operation holds its lease only for its own
  // duration.
  Pool pool_;
  // Seals and opens tokens; EncryptsTokens reports whether it is enabled.
  const TokenCipher cipher_;
};

// Each step must succeed before the next: parse the connection string, build the cipher from
// options.token_key, create the pool, ping; any failure returns an error and no Datastore.
Result<std::shared_ptr<Datastore>> Datastore::New(const std::string& urn, Options options) {
  auto config = ParseConnectionString(urn);
  if (!config) return Failf("failed to open database: {}", config.error().message());
  auto cipher = TokenCipher::New(std::move(options.token_key));
  if (!cipher) return Failf("failed to open database: {}", cipher.error().message());
  auto impl = std::make_unique<Impl>(std::move(*config), std::move(*cipher));
  if (auto ping = impl->Ping(); !ping) return std::unexpected(ping.error());
  // Built with new because the constructor is private, which make_shared cannot reach.
  return std::shared_ptr<Datastore>(new Datastore(std::move(impl)));
}

Datastore::Datastore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is a complete type, as unique_ptr<Impl> requires for its deleter.
Datastore::~Datastore() = default;

bool Datastore::EncryptsTokens() const { return impl_->cipher_.enabled(); }

// Reads the stored row, then opens both sealed values with contexts naming their column and this
// user id; a failure to open is reported like a failed fetch.
Result<datastore::Token> Datastore::Token(const std::string& user_id) {
  auto fail = [](const Error& e) { return Failf("failed to fetch token: {}", e.message()); };
  datastore::Token token;
  const std::array params{Param::Text(user_id)};
  // The fill lambda writes into `token` by reference; its fields are only meaningful when `found`
  // is true.
  auto found =
      impl_->ReadOne(kTokenSelect, params, kTokenColumns, [&](RowReader& row) -> SqlResult<void> {
        QUARN_READ(access, row.Text(0));
        QUARN_READ(refresh, row.Text(1));
        QUARN_READ(type, row.Text(2));
        QUARN_READ(expiry, row.DateTime(3));
        token.AccessToken = std::move(access);
        token.RefreshToken = std::move(refresh);
        token.TokenType = std::move(type);
        token.Expiry = expiry;
        return {};
      });
  if (!found) return fail(found.error().ToError());
  // An absent row gives the ErrNoResult sentinel itself, without the fetch prefix, so callers can
  // match it with Is().
  if (!*found) return std::unexpected(ErrNoResult());
  const TokenCipher& cipher = impl_->cipher_;
  // Opening happens after the connection has been released, outside the retried read.
  auto access = cipher.Open(token.AccessToken, TokenContext("access", user_id));
  if (!access) return fail(access.error());
  auto refresh = cipher.Open(token.RefreshToken, TokenContext("refresh", user_id));
  if (!refresh) return fail(refresh.error());
  token.AccessToken = std::move(*access);
  token.RefreshToken = std::move(*refresh);
  return token;
}

// Both tokens are sealed before any database work; a sealing or date conversion failure returns
// without writing.
Status Datastore::TokenSave(const std::string& user_id, const std::string& access_token,
                            const std::string& refresh_token, const std::string& token_type,
                            const Time& expiry) {
  auto fail = [](std::string_view text) {
    return Failf("failed to save token in database: {}", text);
  };
  const TokenCipher& cipher = impl_->cipher_;
  // The contexts must match those used by Token for the same column and user, or the stored values
  // would not open later.
  auto access = cipher.Seal(access_token, TokenContext("access", user_id));
  if (!access) return fail(access.error().message());
  auto refresh = cipher.Seal(refresh_token, TokenContext("refresh", user_id));
  if (!refresh) return fail(refresh.error().message());
  auto date = Param::DateTime(expiry, impl_->zone_);
  if (!date) return fail(date.error().text);
  // Only the access and refresh tokens are sealed; the user id and token type are stored as given.
  const std::array params{Param::Text(user_id), Param::Text(*access), Param::Text(*refresh),
                          Param::Text(token_type), *date};
  if (auto r = impl_->Write(kTokenSave, params); !r) return fail(r.error().text);
  return {};
}

// Empty result gives ErrNoResult; a failed query is wrapped with the group id.
Result<Contract> Datastore::ContractByGroupID(std::int64_t group_id) {
  Contract c;
  const std::array params{Param::Int(group_id)};
  auto found = impl_->ReadOne(kContractByGroupID, params, kContractColumns,
                              [&](RowReader& row) -> SqlResult<void> {
                                QUARN_READ(id, row.Int(0));
                                QUARN_READ(gid, row.Int(1));
                                QUARN_READ(body, row.Text(2));
                                c = Contract{id, gid, std::move(body)};
                                return {};
                              });
  if (!found) {
    return Failf("failed to fetch contract for group {}: {}", group_id, found.error().text);
  }
  if (!*found) return std::unexpected(ErrNoResult());
  return c;
}

// The locked column is stored as an integer and read back through Bool.
Result<Group> Datastore::GroupByID(std::int64_t group_id) {
  Group g;
  const std::array params{Param::Int(group_id)};
  auto found =
      impl_->ReadOne(kGroupByID, params, kGroupColumns, [&](RowReader& row) -> SqlResult<void> {
        QUARN_READ(id, row.Int(0));
        QUARN_READ(gid, row.Int(1));
        QUARN_READ(locked, row.Bool(2));
        g = Group{id, gid, locked};
        return {};
      });
  if (!found) return Failf("failed to fetch group {}: {}", group_id, found.error().text);
  if (!*found) return std::unexpected(ErrNoResult());
  return g;
}

// Takes no parameters, hence the empty span.
Result<Contract> Datastore::StandardContractLatest() {
  Contract c;
  auto found = impl_->ReadOne(kStandardContractLatest, {}, kStandardContractColumns,
                              [&](RowReader& row) -> SqlResult<void> {
                                QUARN_READ(id, row.Int(0));
                                QUARN_READ(body, row.Text(1));
                                c = Contract{id, 0, std::move(body)};
                                return {};
                              });
  if (!found) return Failf("failed to fetch standard contract: {}", found.error().text);
  if (!*found) return std::unexpected(ErrNoResult());
  return c;
}

namespace {

// The failure text of a list read: the query's, or reading a row's.
std::unexpected<Error> ListFailure(const SqlError& e, std::string_view what,
                                   std::int64_t group_id) {
  // Chooses "read" when the failure came while reading rows, as flagged by Select or QUARN_READ,
  // and "fetch" otherwise.
  return Failf("failed to {} {} for group {}: {}", e.in_row ? "read" : "fetch", what, group_id,
               e.text);
}

}  // namespace

// An empty vector, not ErrNoResult, means the group has no approvals; the same holds for the other
// list reads below.
Result<std::vector<Approval>> Datastore::ApprovalsByGroupID(std::int64_t group_id) {
  const std::array params{Param::Int(group_id)};
  auto list = impl_->ReadList<Approval>(kApprovalsByGroupID, params, kApprovalColumns,
                                        [](RowReader& row, Approval& a) -> SqlResult<void> {
                                          QUARN_READ(id, row.Int(0));
                                          QUARN_READ(gid, row.Int(1));
                                          QUARN_READ(uid, row.Int(2));
                                          QUARN_READ(date, row.DateTime(3));
                                          a = Approval{id, gid, uid, date};
                                          return {};
                                        });
  if (!list) return ListFailure(list.error(), "approvals", group_id);
  return std::move(*list);
}

Result<std::vector<Verification>> Datastore::VerificationsByGroupID(std::int64_t group_id) {
  const std::array params{Param::Int(group_id)};
  auto list = impl_->ReadList<Verification>(kVerificationsByGroupID, params, kVerificationColumns,
                                            [](RowReader& row, Verification& v) -> SqlResult<void> {
                                              QUARN_READ(id, row.Int(0));
                                              QUARN_READ(gid, row.Int(1));
                                              QUARN_READ(uid, row.Int(2));
                                              QUARN_READ(date, row.DateTime(3));
                                              v = Verification{id, gid, uid, date};
                                              return {};
                                            });
  if (!list) return ListFailure(list.error(), "verifications", group_id);
  return std::move(*list);
}

// Rows map in order to id, group, role definition id and user.
Result<std::vector<Role>> Datastore::RolesByGroupID(std::int64_t group_id) {
  const std::array params{Param::Int(group_id)};
  auto list = impl_->ReadList<Role>(kRolesByGroupID, params, kRoleColumns,
                                    [](RowReader& row, Role& r) -> SqlResult<void> {
                                      QUARN_READ(id, row.Int(0));
                                      QUARN_READ(gid, row.Int(1));
                                      QUARN_READ(def, row.Int(2));
                                      QUARN_READ(uid, row.Int(3));
                                      r = Role{id, gid, def, uid};
                                      return {};
                                    });
  if (!list) return ListFailure(list.error(), "roles", group_id);
  return std::move(*list);
}

// Name and description are moved into the record, avoiding a second copy of the text.
Result<std::vector<RoleDefinition>> Datastore::RoleDefinitionsByGroupID(std::int64_t group_id) {
  const std::array params{Param::Int(group_id)};
  auto list = impl_->ReadList<RoleDefinition>(
      kRoleDefinitionsByGroupID, params, kRoleDefinitionColumns,
      [](RowReader& row, RoleDefinition& d) -> SqlResult<void> {
        QUARN_READ(id, row.Int(0));
        QUARN_READ(gid, row.Int(1));
        QUARN_READ(name, row.Text(2));
        QUARN_READ(desc, row.Text(3));
        QUARN_READ(weight, row.Int(4));
        d = RoleDefinition{id, gid, std::move(name), std::move(desc), weight};
        return {};
      });
  if (!list) return ListFailure(list.error(), "role definitions", group_id);
  return std::move(*list);
}

// Reads in batches of at most kMaxIdsPerQuery ids; an empty input runs no query and returns an
// empty vector. Ids with no row are absent from the result, so it can be shorter than the input.
Result<std::vector<Group>> Datastore::GroupsByIDs(const std::vector<std::int64_t>& group_ids) {
  std::vector<Group> groups;
  for (std::size_t start = 0; start < group_ids.size(); start += kMaxIdsPerQuery) {
    // The last batch may be short: 1000 ids give one batch of 512 and one of 488.
    const std::size_t count = std::min(kMaxIdsPerQuery, group_ids.size() - start);
    const std::string& sql = GroupsByIDsStatement(count);
    // The count is taken from the text itself, so params always match the chosen shape.
    const std::size_t placeholders =
        static_cast<std::size_t>(std::count(sql.begin(), sql.end(), '?'));
    std::vector<Param> params;
    params.reserve(placeholders);
    for (std::size_t i = 0; i < placeholders; ++i) {
      // Slots beyond count repeat the batch's last id: ids 7, 8, 9 fill four placeholders as 7, 8,
      // 9, 9. A repeated value in IN matches the same rows only once.
      params.push_back(Param::Int(group_ids[start + std::min(i, count - 1)]));
    }
    auto list = impl_->ReadList<Group>(sql, params, kGroupColumns,
                                       [](RowReader& row, Group& g) -> SqlResult<void> {
                                         QUARN_READ(id, row.Int(0));
                                         QUARN_READ(gid, row.Int(1));
                                         QUARN_READ(locked, row.Bool(2));
                                         g = Group{id, gid, locked};
                                         return {};
                                       });
    // A failure in any batch discards the groups collected so far.
    if (!list) {
      return Failf("failed to {} groups: {}", list.error().in_row ? "read" : "fetch",
                   list.error().text);
    }
    // Batches are appended in input order; within a batch the order is the server's.
    for (auto& g : *list) groups.push_back(std::move(g));
  }
  return groups;
}

// Returns the stored approval time, as taken in SaveDated.
Result<Time> Datastore::ApprovalSave(std::int64_t group_id, std::int64_t user_id) {
  return impl_->SaveDated(kApprovalSave, group_id, user_id, "approval");
}

Result<Time> Datastore::VerificationSave(std::int64_t group_id, std::int64_t user_id) {
  return impl_->SaveDated(kVerificationSave, group_id, user_id, "verification");
}

// Creates the contract or replaces its body, in one write.
Status Datastore::ContractSave(std::int64_t group_id, const std::string& body) {
  const std::array params{Param::Int(group_id), Param::Text(body)};
  if (auto r = impl_->Write(kContractSave, params); !r) {
    return Failf("failed to write contract for group {}: {}", group_id, r.error().text);
  }
  return {};
}

// Deleting a group with no contract is not an error.
Status Datastore::ContractDelete(std::int64_t group_id) {
  const std::array params{Param::Int(group_id)};
  if (auto r = impl_->Write(kContractDelete, params); !r) {
    return Failf("error while deleting contract for group {}: {}", group_id, r.error().text);
  }
  return {};
}

// Returns the AUTO_INCREMENT id of the new role row.
Result<std::int64_t> Datastore::RolesSave(std::int64_t group_id, std::int64_t role_def_id,
                                          std::int64_t user_id) {
  const std::array params{Param::Int(group_id), Param::Int(role_def_id), Param::Int(user_id)};
  auto id = impl_->Write(kRolesSave, params);
  if (!id) return Failf("failed to write role for group {}: {}", group_id, id.error().text);
  return *id;
}

Status Datastore::RolesDelete(std::int64_t group_id, std::int64_t role_id) {
  const std::array params{Param::Int(group_id), Param::Int(role_id)};
  if (auto r = impl_->Write(kRolesDelete, params); !r) {
    return Failf("error while deleting role for group {}: {}", group_id, r.error().text);
  }
  return {};
}

// Returns the id of the new role definition.
Result<std::int64_t> Datastore::RoleDefinitionSave(std::int64_t group_id, const std::string& name,
                                                   const std::string& desc, std::int64_t weight) {
  const std::array params{Param::Int(group_id), Param::Text(name), Param::Text(desc),
                          Param::Int(weight)};
  auto id = impl_->Write(kRoleDefinitionSave, params);
  if (!id) {
    return Failf("failed to create role definition for group {}: {}", group_id, id.error().text);
  }
  return *id;
}

// Changes only a definition whose id and group both match; no match still returns success.
Status Datastore::RoleDefinitionUpdate(std::int64_t role_definition_id, std::int64_t group_id,
                                       const std::string& name, const std::string& desc,
                                       std::int64_t weight) {
  const std::array params{Param::Text(name), Param::Text(desc), Param::Int(weight),
                          Param::Int(group_id), Param::Int(role_definition_id)};
  if (auto r = impl_->Write(kRoleDefinitionUpdate, params); !r) {
    return Failf("failed to update role definition {} for group {}: {}", role_definition_id,
                 group_id, r.error().text);
  }
  return {};
}

// The group condition keeps a definition from another group untouched.
Status Datastore::RoleDefinitionDelete(std::int64_t group_id, std::int64_t role_definition_id) {
  const std::array params{Param::Int(group_id), Param::Int(role_definition_id)};
  if (auto r = impl_->Write(kRoleDefinitionDelete, params); !r) {
    return Failf("error while deleting role definition for group {}: {}", group_id, r.error().text);
  }
  return {};
}

// Forwards to Impl, which handles its own transaction and retry rather than going through Run.
Status Datastore::GroupSave(std::int64_t group_id, bool locked) {
  return impl_->GroupSave(group_id, locked);
}

}  // namespace quarn::datastore

#undef QUARN_READ
