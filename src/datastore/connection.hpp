#pragma once

#include <mysql.h>

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "datastore/connection_string.hpp"
#include "datastore/statement.hpp"

namespace quarn::datastore {

struct MysqlDeleter {
  void operator()(MYSQL* mysql) const noexcept { mysql_close(mysql); }
};
struct StatementDeleter {
  void operator()(MYSQL_STMT* stmt) const noexcept { mysql_stmt_close(stmt); }
};
using MysqlHandle = std::unique_ptr<MYSQL, MysqlDeleter>;
using StatementHandle = std::unique_ptr<MYSQL_STMT, StatementDeleter>;

// Initialises the client library once per process; safe to call from any thread.
void InitClientLibrary();

// One connection to the server with its prepared statements, used by one thread at a time.
// Once a call finds it lost (see IsConnectionLost) it is marked broken and never used again.
class Connection {
 public:
  static SqlResult<std::unique_ptr<Connection>> Open(const ConnectionConfig& config);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The prepared statement for `sql`, prepared on first use and kept for the life of the
  // connection. A failure here comes before anything is executed.
  SqlResult<MYSQL_STMT*> Prepare(std::string_view sql);

  // Runs a fixed statement without values through the text protocol (transaction control).
  SqlResult<void> Query(std::string_view sql);
  SqlResult<void> Commit();
  SqlResult<void> Rollback();
  SqlResult<void> Ping();

  // A cheap look at the socket of an idle connection: false when the server has closed it
  // or, on a plain connection, sent something unasked (the notice of a kill or a shutdown).
  // Over TLS unasked bytes may be records of the TLS layer itself, so only the close counts.
  bool LooksAlive() const;

  // Keeps an error of this connection; a lost connection is marked broken.
  SqlError Note(SqlError error) {
    if (error.connection_lost) broken_ = true;
    return error;
  }
  void MarkBroken() { broken_ = true; }
  bool broken() const { return broken_; }

  unsigned long ThreadId() const { return mysql_thread_id(mysql_.get()); }

 private:
  explicit Connection(MysqlHandle mysql) : mysql_(std::move(mysql)) {}

  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };

  MysqlHandle mysql_;
  // Declared after the handle: statements are closed before the connection.
  std::unordered_map<std::string, StatementHandle, TextHash, std::equal_to<>> statements_;
  bool broken_ = false;
  bool tls_ = false;
};

}  // namespace quarn::datastore
