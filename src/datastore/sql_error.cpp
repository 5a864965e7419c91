/*
 * Turns the error state of a client-library connection or prepared statement into an SqlError.
 * ConnectionError and StatementError read the number, SQLSTATE and message and pass them to Make,
 * which formats the text and asks IsConnectionLost whether that number makes the connection
 * unusable. ClientError builds failures found on this side, with code 0 and no flag set.
 */
#include "datastore/sql_error.hpp"

#include <errmsg.h>
#include <fmt/format.h>
#include <mysqld_error.h>

#include <cstring>

namespace quarn::datastore {
namespace {

SqlError Make(unsigned code, const char* sqlstate, const char* message) {
  SqlError e;
  e.code = code;
  // The SQLSTATE appears in the text only when it is present and is not the no-error state 00000.
  // For example, 1146 with 42S02 gives "Error 1146 (42S02): ...", and an empty SQLSTATE gives
  // "Error 1146: ...".
  if (sqlstate != nullptr && sqlstate[0] != '\0' && std::strcmp(sqlstate, "00000") != 0) {
    e.text = fmt::format("Error {} ({}): {}", code, sqlstate, message);
  } else {
    e.text = fmt::format("Error {}: {}", code, message);
  }
  e.connection_lost = IsConnectionLost(code);
  return e;
}

}  // namespace

// Numbers from both the client library (CR_) and the server (ER_) count as a loss; every other
// number returns false.
bool IsConnectionLost(unsigned code) {
  switch (code) {
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_COMMANDS_OUT_OF_SYNC:
    case CR_SERVER_LOST_EXTENDED:
    case CR_ERR_NET_READ:
    case CR_ERR_NET_WRITE:
    case CR_ERR_NET_UNCOMPRESS:
    case ER_SERVER_SHUTDOWN:
    case ER_NET_READ_ERROR:
    case ER_NET_READ_INTERRUPTED:
    case ER_NET_ERROR_ON_WRITE:
    case ER_CONNECTION_KILLED:
      return true;
    default:
      return false;
  }
}

SqlError ConnectionError(MYSQL* mysql) {
  return Make(mysql_errno(mysql), mysql_sqlstate(mysql), mysql_error(mysql));
}

SqlError StatementError(MYSQL_STMT* stmt) {
  return Make(mysql_stmt_errno(stmt), mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt));
}

SqlError ClientError(std::string text) {
  SqlError e;
  e.text = std::move(text);
  return e;
}

}  // namespace quarn::datastore
