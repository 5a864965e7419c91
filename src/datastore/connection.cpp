/*
 * Opens and drives one MySQL client connection for the datastore. Open initialises the client
 * library and applies a ConnectionConfig through the Connect helper, trying each listed character
 * set until one is known. It then records whether TLS is in use and may issue SET NAMES for a
 * collation. After that, Prepare caches statements per connection by their SQL text, and the
 * text-protocol helpers run transaction control and pings. Failures of those calls pass through
 * Note, so a lost connection is marked broken for LooksAlive and for callers.
 */
#include "datastore/connection.hpp"

#include <errmsg.h>
#include <fmt/format.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <mutex>

namespace quarn::datastore {
namespace {

// Rounds up to whole seconds with a floor of one, since the client options count seconds: 1500ms
// gives 2 and 200ms gives 1, so a short positive timeout is never turned into 0.
unsigned Seconds(std::chrono::nanoseconds d) {
  auto s = std::chrono::ceil<std::chrono::seconds>(d).count();
  return static_cast<unsigned>(s < 1 ? 1 : s);
}

SqlResult<MysqlHandle> Connect(const ConnectionConfig& cfg, const std::string& charset) {
  MysqlHandle mysql(mysql_init(nullptr));
  if (!mysql) return std::unexpected(ClientError("mysql_init: out of memory"));
  MYSQL* m = mysql.get();

  // Only "unix" selects the socket protocol; "tcp4" and "tcp6" both go over TCP.
  unsigned protocol = cfg.net == "unix" ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  my_bool off = 0;
  mysql_optionsv(m, MYSQL_OPT_RECONNECT, &off);  // a reconnect would lose the statements
  // Zero turns off LOAD DATA LOCAL INFILE for this handle.
  unsigned no_infile = 0;
  mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &no_infile);
  mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, charset.c_str());
  // A zero duration means the option was not given, so the client library's own default stays in
  // force.
  if (cfg.timeout.count() > 0) {
    unsigned s = Seconds(cfg.timeout);
    mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &s);
  }
  if (cfg.read_timeout.count() > 0) {
    unsigned s = Seconds(cfg.read_timeout);
    mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &s);
  }
  if (cfg.write_timeout.count() > 0) {
    unsigned s = Seconds(cfg.write_timeout);
    mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &s);
  }
  my_bool yes = 1;
  // The TLS options are set before mysql_real_connect because the client library applies them
  // during the handshake.
  switch (cfg.tls) {
    case TlsMode::kOff:
      break;
    case TlsMode::kPreferred:
      // TLS when the server offers it; certificate not checked.
      mysql_ssl_set(m, nullptr, nullptr, nullptr, nullptr, nullptr);
      break;
    case TlsMode::kSkipVerify:
      mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &yes);
      mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
      break;
    case TlsMode::kVerify:
      mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &yes);
      mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &yes);
      break;
  }

  const bool unix_socket = cfg.net == "unix";
  // For a unix socket the host is null and the port 0 so the library uses the socket path; an
  // empty database name is passed as null to connect without selecting one.
  if (mysql_real_connect(
          m, unix_socket ? nullptr : cfg.host.c_str(), cfg.user.c_str(), cfg.password.c_str(),
          cfg.database.empty() ? nullptr : cfg.database.c_str(), unix_socket ? 0 : cfg.port,
          unix_socket ? cfg.socket.c_str() : nullptr, 0) == nullptr) {
    return std::unexpected(ConnectionError(m));
  }
  // The client library insists on TLS only when it checks the certificate: make sure of it.
  if ((cfg.tls == TlsMode::kSkipVerify || cfg.tls == TlsMode::kVerify) &&
      mysql_get_ssl_cipher(m) == nullptr) {
    // The message follows the client library's own format and the code is set to
    // CR_SSL_CONNECTION_ERROR, so callers can treat it like the library's TLS error by its code.
    SqlError e = ClientError(fmt::format(
        "Error {} (HY000): TLS/SSL error: SSL is required, but the server does not support it",
        CR_SSL_CONNECTION_ERROR));
    e.code = CR_SSL_CONNECTION_ERROR;
    return std::unexpected(e);
  }
  return mysql;
}

}  // namespace

// call_once makes concurrent first calls wait until mysql_library_init has finished; later calls
// do nothing.
void InitClientLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

SqlResult<std::unique_ptr<Connection>> Connection::Open(const ConnectionConfig& cfg) {
  InitClientLibrary();
  // The first character set the client and the server both know.
  std::vector<std::string> charsets = cfg.charsets;
  if (charsets.empty()) charsets.push_back("utf8mb4");
  SqlResult<MysqlHandle> mysql = std::unexpected(ClientError("no character set"));
  std::string charset;
  // Only CR_CANT_READ_CHARSET moves on to the next name; any other failure, such as a refused
  // login, ends the loop and is returned. For "utf8mb4,utf8" against a client that cannot load
  // utf8mb4, the second attempt connects with utf8. When every name fails, the last error is kept.
  for (const auto& cs : charsets) {
    mysql = Connect(cfg, cs);
    charset = cs;
    if (mysql || mysql.error().code != CR_CANT_READ_CHARSET) break;
  }
  if (!mysql) return std::unexpected(mysql.error());

  std::unique_ptr<Connection> conn(new Connection(std::move(*mysql)));
  // Read once after connecting; LooksAlive uses it to decide how to treat unexpected pending
  // bytes.
  conn->tls_ = mysql_get_ssl_cipher(conn->mysql_.get()) != nullptr;
  // With no charset named, the charset is the collation's prefix up to the first underscore, so
  // "utf8mb4_unicode_ci" gives "utf8mb4". Otherwise the charset that connected is paired with the
  // collation. A failing SET NAMES fails Open, and the new connection is destroyed on return.
  if (!cfg.collation.empty()) {
    // Both names are plain identifiers (checked when the connection string was read).
    std::string cs =
        cfg.charsets.empty() ? cfg.collation.substr(0, cfg.collation.find('_')) : charset;
    auto set = conn->Query(fmt::format("SET NAMES {} COLLATE {}", cs, cfg.collation));
    if (!set) return std::unexpected(set.error());
  }
  return conn;
}

// Closes every cached statement explicitly before the connection handle, since each statement
// handle was made from that connection.
Connection::~Connection() {
  statements_.clear();
  mysql_.reset();
}

SqlResult<MYSQL_STMT*> Connection::Prepare(std::string_view sql) {
  // The transparent hash and equal_to<> let a string_view be looked up without building a
  // std::string. The map keeps its own copy of the text, so the returned pointer stays valid for
  // as long as the entry stays in the map.
  if (auto it = statements_.find(sql); it != statements_.end()) return it->second.get();
  StatementHandle stmt(mysql_stmt_init(mysql_.get()));
  if (!stmt) {
    SqlError e = Note(ConnectionError(mysql_.get()));
    // Marks the error as raised before any execution; Note has already marked the connection
    // broken if the error reports it lost.
    e.before_execute = true;
    return std::unexpected(e);
  }
  if (mysql_stmt_prepare(stmt.get(), sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
    SqlError e = Note(StatementError(stmt.get()));
    e.before_execute = true;
    return std::unexpected(e);
  }
  MYSQL_STMT* raw = stmt.get();
  // Only successfully prepared statements are cached, so SQL text that failed is prepared again on
  // its next use.
  statements_.emplace(std::string(sql), std::move(stmt));
  return raw;
}

SqlResult<void> Connection::Query(std::string_view sql) {
  if (mysql_real_query(mysql_.get(), sql.data(), static_cast<unsigned long>(sql.size())) != 0) {
    return std::unexpected(Note(ConnectionError(mysql_.get())));
  }
  // Fixed control statements deliver no rows; drop a result should one come.
  if (MYSQL_RES* res = mysql_store_result(mysql_.get())) mysql_free_result(res);
  return {};
}

SqlResult<void> Connection::Commit() {
  if (mysql_commit(mysql_.get()) != 0) return std::unexpected(Note(ConnectionError(mysql_.get())));
  return {};
}

SqlResult<void> Connection::Rollback() {
  if (mysql_rollback(mysql_.get()) != 0) {
    return std::unexpected(Note(ConnectionError(mysql_.get())));
  }
  return {};
}

SqlResult<void> Connection::Ping() {
  if (mysql_ping(mysql_.get()) != 0) return std::unexpected(Note(ConnectionError(mysql_.get())));
  return {};
}

bool Connection::LooksAlive() const {
  if (broken_) return false;
  pollfd p{};
  p.fd = mysql_get_socket(mysql_.get());
  if (p.fd < 0) return false;
  // POLLRDHUP reports a peer that has shut down its sending side even when no data is readable; it
  // is a Linux extension.
  p.events = POLLIN | POLLRDHUP;
  while (true) {
    // A zero timeout makes this a look at the current state without waiting.
    int n = poll(&p, 1, 0);
    // A signal interrupting poll is retried rather than taken as a dead socket.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;  // nothing pending: the normal case
    if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) return false;
    // Readable data on an idle connection is treated as a server notice on plain TCP, so false is
    // returned. Over TLS those bytes may be records of the TLS layer, so the connection is kept.
    return tls_;  // bytes nobody asked for
  }
}

}  // namespace quarn::datastore
