#pragma once

// Test support: a real MariaDB server for the datastore's tests, and plain SQL on it.
//
// The server is the one in $QUARN_TEST_DB_DIR (a directory of `scripts/db.sh start`), or,
// when that is not set, a private one that the first test starts in a temporary directory
// with scripts/db.sh (found through $QUARN_SOURCE_DIR) and that StopOwnServer() stops.

#include <fmt/format.h>
#include <mysql.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarn::datastore::testing {

struct CommandResult {
  int status = -1;
  std::string output;  // standard output
};

// Runs a shell command; its standard error goes to the test's.
inline CommandResult RunCommand(const std::string& command) {
  CommandResult r;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
  int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  while (!r.output.empty() && (r.output.back() == '\n' || r.output.back() == '\r')) {
    r.output.pop_back();
  }
  return r;
}

inline std::string SourceDir() {
  if (const char* dir = std::getenv("QUARN_SOURCE_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  // This header lives in src/datastore/.
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
}

inline std::string DbScript() { return SourceDir() + "/scripts/db.sh"; }

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// A private server in a fresh temporary directory, stopped and removed by the destructor.
class PrivateServer {
 public:
  // With `tls`, the server also serves TLS with a self-signed certificate.
  explicit PrivateServer(bool tls = false) : tls_(tls) {
    char tmpl[] = "/tmp/quarn-db-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    Start();
  }
  ~PrivateServer() {
    Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  // Starts the server (again), on the port of its first start.
  void Start() {
    std::string port = std::filesystem::exists(dir_ + "/port")
                           ? fmt::format("PORT={} ", ReadFile(dir_ + "/port"))
                           : std::string();
    auto r = RunCommand(
        fmt::format("{}{}bash {} start {}", tls_ ? "QUARN_DB_TLS=1 " : "", port, DbScript(), dir_));
    if (r.status != 0) throw std::runtime_error("scripts/db.sh start failed in " + dir_);
  }
  void Stop() { RunCommand(fmt::format("bash {} stop {}", DbScript(), dir_)); }

  const std::string& dir() const { return dir_; }
  std::string urn() const { return ReadFile(dir_ + "/urn"); }

 private:
  bool tls_ = false;
  std::string dir_;
};

// The server all suites share.
class TestServer {
 public:
  static TestServer& Get() {
    static TestServer server;
    return server;
  }

  // Stops the server if this process started it.
  static void StopOwnServer() { Get().own_.reset(); }

  const std::string& dir() const { return dir_; }
  unsigned port() const { return static_cast<unsigned>(std::stoul(ReadFile(dir_ + "/port"))); }
  std::string socket() const { return dir_ + "/mysqld.sock"; }

  // A new, empty database with the schema (an older one of that name is dropped first);
  // returns its connection string.
  std::string FreshDatabase(const std::string& name) const {
    auto r = RunCommand(fmt::format("bash {} fresh {} {}", DbScript(), dir_, name));
    if (r.status != 0) throw std::runtime_error("scripts/db.sh fresh failed for " + name);
    return r.output;
  }

  // The connection string with another option string (replaces "parseTime=true").
  static std::string WithOptions(const std::string& urn, const std::string& options) {
    return urn.substr(0, urn.rfind('?')) + (options.empty() ? "" : "?" + options);
  }

 private:
  TestServer() {
    if (const char* dir = std::getenv("QUARN_TEST_DB_DIR"); dir != nullptr && *dir != '\0') {
      dir_ = dir;
      return;
    }
    own_ = std::make_unique<PrivateServer>();
    dir_ = own_->dir();
  }

  std::unique_ptr<PrivateServer> own_;
  std::string dir_;
};

// Plain SQL as user quarn over TCP, for setting up and looking at tables.
class RawSql {
 public:
  explicit RawSql(const std::string& database) {
    mysql_ = mysql_init(nullptr);
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(mysql_, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const char* password = std::getenv("QUARN_DB_PASSWORD");
    if (mysql_real_connect(mysql_, "127.0.0.1", "quarn", password ? password : "quarn",
                           database.c_str(), TestServer::Get().port(), nullptr, 0) == nullptr) {
      throw std::runtime_error(std::string("connect: ") + mysql_error(mysql_));
    }
  }
  ~RawSql() { mysql_close(mysql_); }
  RawSql(const RawSql&) = delete;
  RawSql& operator=(const RawSql&) = delete;

  void Exec(const std::string& sql) {
    if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) {
      throw std::runtime_error(fmt::format("{}: {}", sql, mysql_error(mysql_)));
    }
    if (MYSQL_RES* res = mysql_store_result(mysql_)) mysql_free_result(res);
  }

  // All rows, each column as text ("NULL" for NULL).
  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) {
      throw std::runtime_error(fmt::format("{}: {}", sql, mysql_error(mysql_)));
    }
    std::vector<std::vector<std::string>> rows;
    MYSQL_RES* res = mysql_store_result(mysql_);
    if (res == nullptr) return rows;
    unsigned fields = mysql_num_fields(res);
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
      unsigned long* lengths = mysql_fetch_lengths(res);
      std::vector<std::string> r;
      for (unsigned i = 0; i < fields; ++i) {
        r.push_back(row[i] ? std::string(row[i], lengths[i]) : "NULL");
      }
      rows.push_back(std::move(r));
    }
    mysql_free_result(res);
    return rows;
  }

  // The first column of the first row; "" when there is none.
  std::string Value(const std::string& sql) {
    auto rows = Rows(sql);
    return rows.empty() || rows[0].empty() ? "" : rows[0][0];
  }

  unsigned long ThreadId() { return mysql_thread_id(mysql_); }

 private:
  MYSQL* mysql_;
};

}  // namespace quarn::datastore::testing
