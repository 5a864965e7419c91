// The datastore's reads through its pool from many threads, against a bare prepared
// "SELECT 1" on raw client connections from as many threads, in the same run; and, to tell
// the server's part from the datastore's, each read's own statement on raw connections.
//
// The server: $QUARN_TEST_DB_DIR (a directory of `scripts/db.sh start`), or a private one
// started for the run. A fresh database is made for the run and dropped at the end.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <mysql.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "datastore/datastore.hpp"
#include "datastore/test_db.hpp"

namespace {

using quarn::datastore::Datastore;
namespace dbtest = quarn::datastore::testing;

// The thread count of every benchmark and of the warm-up in main; the two must stay equal for the
// warm-up to cover each measuring thread.
constexpr int kThreads = 16;
// The group that main seeds with a lock flag and five roles; both the pooled and the raw group and
// role benchmarks read it.
constexpr std::int64_t kGroup = 4711;
// The token owner that main seeds with one token; BM_Token and BM_BareTokenStatement look it up,
// the latter passing its 32 bytes as a string parameter.
const std::string kUser = "0123456789abcdef0123456789abcdef";

// Shared by all benchmark threads; it is set in main before any benchmark runs and released only
// after they have all finished.
std::shared_ptr<Datastore> g_store;
// The prefix bench_ plus the process id, set in main; raw connections open it, and main drops it
// at the end.
std::string g_database;

// A setup failure ends the process with status 1, since the benchmarks would otherwise time reads
// of rows that are not there.
void Check(bool ok, const std::string& what) {
  if (!ok) {
    fmt::print(stderr, "datastore_bench: {}\n", what);
    std::exit(1);
  }
}

// Each iteration is one pooled GroupByID read; an error is reported through SkipWithError with the
// datastore's message, and DoNotOptimize keeps the result from being discarded.
void BM_GroupByID(benchmark::State& state) {
  for (auto _ : state) {
    auto g = g_store->GroupByID(kGroup);
    if (!g) state.SkipWithError(g.error().message().c_str());
    benchmark::DoNotOptimize(g);
  }
}

void BM_RolesByGroupID(benchmark::State& state) {
  for (auto _ : state) {
    auto roles = g_store->RolesByGroupID(kGroup);
    // Five is the number of roles main saves for kGroup, so changing the seed means changing this
    // count.
    if (!roles || roles->size() != 5) state.SkipWithError("RolesByGroupID");
    benchmark::DoNotOptimize(roles);
  }
}

void BM_Token(benchmark::State& state) {
  for (auto _ : state) {
    auto t = g_store->Token(kUser);
    if (!t) state.SkipWithError(t.error().message().c_str());
    benchmark::DoNotOptimize(t);
  }
}

// A raw client connection of the thread's own, outside any pool.
MYSQL* RawConnection(benchmark::State& state) {
  // Called once per thread, before the timing loop, so each thread holds its own connection for
  // the whole run.
  MYSQL* mysql = mysql_init(nullptr);
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol);
  // The password comes from QUARN_DB_PASSWORD, or the built-in default when it is unset.
  const char* password = std::getenv("QUARN_DB_PASSWORD");
  if (mysql_real_connect(mysql, "127.0.0.1", "quarn", password ? password : "quarn",
                         g_database.c_str(), dbtest::TestServer::Get().port(), nullptr,
                         0) == nullptr) {
    // On failure the error is reported, the handle is closed and null is returned; callers then
    // return without entering their timing loop.
    state.SkipWithError(mysql_error(mysql));
    mysql_close(mysql);
    return nullptr;
  }
  return mysql;
}

// The floor: one raw connection per thread and one prepared "SELECT 1", nothing else.
void BM_BareSelect1(benchmark::State& state) {
  MYSQL* mysql = RawConnection(state);
  if (mysql == nullptr) return;
  MYSQL_STMT* stmt = mysql_stmt_init(mysql);
  const char sql[] = "SELECT 1";
  // sizeof sql counts the terminating zero, so sizeof sql - 1 is the 8 characters of the
  // statement.
  mysql_stmt_prepare(stmt, sql, sizeof sql - 1);
  long long value = 0;
  MYSQL_BIND bind;
  // Zeroed so that every field not set below is null or zero; the single result column lands in
  // value.
  std::memset(&bind, 0, sizeof bind);
  bind.buffer_type = MYSQL_TYPE_LONGLONG;
  bind.buffer = &value;
  for (auto _ : state) {
    if (mysql_stmt_execute(stmt) != 0) state.SkipWithError(mysql_stmt_error(stmt));
    // Fetching until a nonzero return drains the result, and freeing it lets the next execute run.
    mysql_stmt_bind_result(stmt, &bind);
    while (mysql_stmt_fetch(stmt) == 0) benchmark::DoNotOptimize(value);
    mysql_stmt_free_result(stmt);
  }
  mysql_stmt_close(stmt);
  mysql_close(mysql);
}

// For reference: an operation's own statement on a raw connection, without pool, conversion
// or decryption; shows what the server's lookup itself costs next to "SELECT 1".
void BareStatement(benchmark::State& state, const char* sql, MYSQL_BIND param) {
  MYSQL* mysql = RawConnection(state);
  if (mysql == nullptr) return;
  MYSQL_STMT* stmt = mysql_stmt_init(mysql);
  if (mysql_stmt_prepare(stmt, sql, std::strlen(sql)) != 0) {
    state.SkipWithError(mysql_stmt_error(stmt));
    return;
  }
  // The result metadata gives the number of columns and their types; one output binding per column
  // is built from it before timing starts.
  MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
  const unsigned n = mysql_num_fields(meta);
  std::vector<MYSQL_BIND> out(n);
  std::vector<long long> ints(n);
  std::vector<MYSQL_TIME> times(n);
  std::vector<std::array<char, 256>> texts(n);
  std::vector<unsigned long> lengths(n);
  for (unsigned i = 0; i < n; ++i) {
    std::memset(&out[i], 0, sizeof out[i]);
    // Integer columns of both widths go to a long long and DATETIME goes to a MYSQL_TIME; every
    // other type is fetched as text into a 256-byte buffer, with its length recorded.
    switch (mysql_fetch_field_direct(meta, i)->type) {
      case MYSQL_TYPE_LONGLONG:
      case MYSQL_TYPE_LONG:
        out[i].buffer_type = MYSQL_TYPE_LONGLONG;
        out[i].buffer = &ints[i];
        break;
      case MYSQL_TYPE_DATETIME:
        out[i].buffer_type = MYSQL_TYPE_DATETIME;
        out[i].buffer = &times[i];
        break;
      default:
        out[i].buffer_type = MYSQL_TYPE_STRING;
        out[i].buffer = texts[i].data();
        out[i].buffer_length = texts[i].size();
        out[i].length = &lengths[i];
    }
  }
  // The metadata is needed only to build the bindings; the buffers they point at live in the
  // vectors until the function returns.
  mysql_free_result(meta);
  std::size_t rows = 0;
  for (auto _ : state) {
    // param is this function's own copy, but its buffer still points at the caller's value, which
    // must stay valid for the whole run.
    mysql_stmt_bind_param(stmt, &param);
    if (mysql_stmt_execute(stmt) != 0) state.SkipWithError(mysql_stmt_error(stmt));
    mysql_stmt_bind_result(stmt, out.data());
    while (mysql_stmt_fetch(stmt) == 0) ++rows;
    mysql_stmt_free_result(stmt);
  }
  benchmark::DoNotOptimize(rows);
  mysql_stmt_close(stmt);
  mysql_close(mysql);
}

// Builds an input binding for a long long; the const_cast only satisfies the binding's non-const
// buffer pointer, and v must stay valid while the statement runs.
MYSQL_BIND IntParam(const long long* v) {
  MYSQL_BIND b;
  std::memset(&b, 0, sizeof b);
  b.buffer_type = MYSQL_TYPE_LONGLONG;
  b.buffer = const_cast<long long*>(v);
  return b;
}

// A long long copy of kGroup with static lifetime, so the LONGLONG binding reads a value of the
// right width from every thread.
const long long kGroupParam = kGroup;

void BM_BareGroupStatement(benchmark::State& state) {
  BareStatement(state, "SELECT id,groupid,locked FROM groups WHERE groupid=?;",
                IntParam(&kGroupParam));
}

void BM_BareRolesStatement(benchmark::State& state) {
  BareStatement(state, "SELECT id,groupid,roledefid,userid FROM roles WHERE groupid=?;",
                IntParam(&kGroupParam));
}

void BM_BareTokenStatement(benchmark::State& state) {
  MYSQL_BIND b;
  std::memset(&b, 0, sizeof b);
  // A string parameter over kUser's 32 bytes, with buffer_length carrying the length.
  b.buffer_type = MYSQL_TYPE_STRING;
  b.buffer = const_cast<char*>(kUser.data());
  b.buffer_length = kUser.size();
  BareStatement(state, "SELECT access,refresh,tokentype,expiry FROM tokens WHERE userid=?;", b);
}

// Threads(kThreads) runs each function at once on 16 threads; UseRealTime reports wall time, which
// is what counts when the threads mostly wait on the server.
BENCHMARK(BM_GroupByID)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_RolesByGroupID)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_Token)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_BareSelect1)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_BareGroupStatement)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_BareRolesStatement)->Threads(kThreads)->UseRealTime();
BENCHMARK(BM_BareTokenStatement)->Threads(kThreads)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initializes the client library once, before any thread calls mysql_init.
  mysql_library_init(0, nullptr, nullptr);

  auto& server = dbtest::TestServer::Get();
  // The process id keeps concurrent runs on one server from sharing a database.
  g_database = fmt::format("bench_{}", getpid());
  std::string urn = server.FreshDatabase(g_database);
  // The key option is 32 repeated 'k' characters; a failed open ends the run through Check.
  auto store = Datastore::New(urn, quarn::datastore::Options{std::string(32, 'k')});
  // The error message is read only when the open failed.
  Check(store.has_value(), store ? "" : store.error().message());
  g_store = *store;

  Check(g_store->GroupSave(kGroup, true).has_value(), "GroupSave");
  for (int i = 0; i < 5; ++i)
    Check(g_store->RolesSave(kGroup, i + 1, 100 + i).has_value(), "RolesSave");
  Check(g_store
            ->TokenSave(kUser, "access-token-value", "refresh-token-value", "Bearer",
                        quarn::Time::Now())
            .has_value(),
        "TokenSave");

  // Open as many pooled connections as there are threads before measuring.
  std::vector<std::thread> warm;
  for (int i = 0; i < kThreads; ++i) {
    warm.emplace_back([] {
      // Each thread does 20 reads and throws the results away; all threads are joined before
      // measuring, so connection setup stays out of the first benchmark's timings.
      for (int j = 0; j < 20; ++j) (void)g_store->GroupByID(kGroup);
    });
  }
  for (auto& t : warm) t.join();

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  g_store.reset();
  // Dropped over a raw connection, with IF EXISTS so that a database already gone does not fail
  // the teardown.
  dbtest::RawSql(g_database).Exec(fmt::format("DROP DATABASE IF EXISTS `{}`", g_database));
  dbtest::TestServer::StopOwnServer();
  return 0;
}
