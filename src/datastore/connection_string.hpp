#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "datastore/zone.hpp"

namespace quarn::datastore {

enum class TlsMode {
  kOff,         // "false" (default): plain connection
  kPreferred,   // "preferred": TLS when the server offers it, certificate not checked
  kSkipVerify,  // "skip-verify": TLS required, certificate not checked
  kVerify,      // "true": TLS required, certificate and host name checked
};

// What a connection string names:
//   [user[:password]@][protocol[(address)]]/dbname[?name=value&...]
// Protocols: "tcp" (default; address host[:port], default 127.0.0.1:3306, port 3306 when
// left out; IPv6 hosts in brackets) and "unix" (address: socket path, default
// /tmp/mysql.sock). Options: parseTime (accepted; DATETIME values are always read as points
// in time), loc ("UTC" default, "Local", IANA name; "/" written as %2F), charset (one name or
// a comma list tried in order; default utf8mb4), collation (default utf8mb4_general_ci when
// no charset is named), timeout, readTimeout, writeTimeout (durations such as "5s",
// "500ms"), tls (true, false, skip-verify, preferred). Any other option is refused.
struct ConnectionConfig {
  std::string user;
  std::string password;
  std::string net = "tcp";
  std::string address;  // as resolved: "host:port" or the socket path
  std::string host;     // tcp only, without brackets
  unsigned port = 3306;
  std::string socket;  // unix only
  std::string database;

  bool parse_time = false;
  Zone loc;
  std::vector<std::string> charsets;  // empty: utf8mb4
  std::string collation;              // empty: the charset's default
  std::chrono::nanoseconds timeout{0};
  std::chrono::nanoseconds read_timeout{0};
  std::chrono::nanoseconds write_timeout{0};
  TlsMode tls = TlsMode::kOff;
};

// Parses a connection string. Failure texts start with "invalid DSN: " for a malformed
// string, and name the option for a bad or unknown option.
Result<ConnectionConfig> ParseConnectionString(std::string_view urn);

// Go's duration syntax: a sequence of decimal numbers with optional fraction and a unit
// ("ns", "us", "µs", "ms", "s", "m", "h"), optionally signed: "1.5s", "1m30s", "500ms".
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace quarn::datastore
