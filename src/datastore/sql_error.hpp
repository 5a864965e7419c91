#pragma once

#include <mysql.h>

#include <string>

#include "common/error.hpp"

namespace quarn::datastore {

// A failure met while talking to the server, before an operation wraps it in its own text.
struct SqlError {
  // "Error 1146 (42S02): Table 'quarn.groups' doesn't exist"; for failures found on this
  // side (a NULL where a value belongs) the plain description.
  std::string text;
  unsigned code = 0;  // server or client error number; 0 for failures found on this side
  // The connection can no longer be used (lost, killed, out of sync); the pool drops it.
  bool connection_lost = false;
  // Nothing of the operation reached the server's execution (the failure came while
  // preparing), so it may run again on another connection.
  bool before_execute = false;
  // The statement ran; reading one of its rows failed (a NULL, a value that does not
  // convert, or the delivery of rows broke off).
  bool in_row = false;

  Error ToError() const { return Error(text); }
};

// The error of the connection's last call.
SqlError ConnectionError(MYSQL* mysql);
// The error of the statement's last call.
SqlError StatementError(MYSQL_STMT* stmt);
// A failure found on this side (conversion of a value).
SqlError ClientError(std::string text);

// Whether the error number means that the connection is gone or unusable.
bool IsConnectionLost(unsigned code);

}  // namespace quarn::datastore
