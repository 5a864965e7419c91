/*
 * Exercises ParseConnectionString and ParseDuration with tables of inputs. Valid strings are
 * checked field by field, comparing host and port only for tcp and the socket path only for unix.
 * Options are checked once all together, once as defaults, and in pairs of tls and loc. Invalid
 * strings are matched against their exact error text, which pins the wording. Durations are
 * checked for exact nanosecond counts and for refusal of malformed text.
 */
#include "datastore/connection_string.hpp"

#include <gtest/gtest.h>

namespace quarn::datastore {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// One expected parse. Unix rows leave host empty and port at 3306, and tcp rows leave socket
// empty, because the test ignores those fields for that network.
struct ValidCase {
  const char* urn;
  const char* user;
  const char* password;
  const char* net;
  const char* host;    // tcp
  unsigned port;       // tcp
  const char* socket;  // unix
  const char* database;
};

TEST(ConnectionStringTest, ReadsValidStrings) {
  const ValidCase cases[] = {
      {"quarn:secret@tcp(db.example:3307)/quarn?parseTime=true", "quarn", "secret", "tcp",
       "db.example", 3307, "", "quarn"},
      {"/quarn", "", "", "tcp", "127.0.0.1", 3306, "", "quarn"},
      {"user@/db", "user", "", "tcp", "127.0.0.1", 3306, "", "db"},
      {"user:@tcp/db", "user", "", "tcp", "127.0.0.1", 3306, "", "db"},
      {"u:p@tcp(10.0.0.5)/db", "u", "p", "tcp", "10.0.0.5", 3306, "", "db"},
      {"u:p@tcp([::1]:3310)/db", "u", "p", "tcp", "::1", 3310, "", "db"},
      {"u:p@tcp([::1])/db", "u", "p", "tcp", "::1", 3306, "", "db"},
      {"u:p@tcp(:3310)/db", "u", "p", "tcp", "127.0.0.1", 3310, "", "db"},
      // The first colon splits user and password; the last at sign ends them.
      {"u:pa:ss@word@tcp(h:1)/db", "u", "pa:ss@word", "tcp", "h", 1, "", "db"},
      {"u:p@unix(/run/mysqld/mysqld.sock)/db?parseTime=true", "u", "p", "unix", "", 3306,
       "/run/mysqld/mysqld.sock", "db"},
      {"u@unix/db", "u", "", "unix", "", 3306, "/tmp/mysql.sock", "db"},
      {"u:p@tcp(h:3306)/", "u", "p", "tcp", "h", 3306, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.urn);
    auto cfg = ParseConnectionString(c.urn);
    ASSERT_TRUE(cfg) << cfg.error().message();
    EXPECT_EQ(cfg->user, c.user);
    EXPECT_EQ(cfg->password, c.password);
    EXPECT_EQ(cfg->net, c.net);
    EXPECT_EQ(cfg->database, c.database);
    // Only tcp rows compare host and port, since a unix config keeps an empty host and the 3306
    // default port.
    if (cfg->net == "tcp") {
      EXPECT_EQ(cfg->host, c.host);
      EXPECT_EQ(cfg->port, c.port);
    } else {
      EXPECT_EQ(cfg->socket, c.socket);
    }
  }
}

// One string sets every option at once. "timeout=1.5s" shows a fractional duration becoming
// 1500ms, and "charset=utf8mb4,utf8" keeps the list in the order Open tries it.
TEST(ConnectionStringTest, ReadsOptions) {
  auto cfg = ParseConnectionString(
      "u:p@tcp(h)/db?parseTime=true&loc=Europe%2FBerlin&charset=utf8mb4,utf8&collation=utf8mb4_"
      "unicode_ci&timeout=1.5s&readTimeout=500ms&writeTimeout=1m30s&tls=skip-verify");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_TRUE(cfg->parse_time);
  EXPECT_EQ(cfg->loc.name(), "Europe/Berlin");
  EXPECT_EQ(cfg->charsets, (std::vector<std::string>{"utf8mb4", "utf8"}));
  EXPECT_EQ(cfg->collation, "utf8mb4_unicode_ci");
  EXPECT_EQ(cfg->timeout, milliseconds(1500));
  EXPECT_EQ(cfg->read_timeout, milliseconds(500));
  EXPECT_EQ(cfg->write_timeout, seconds(90));
  EXPECT_EQ(cfg->tls, TlsMode::kSkipVerify);

  // Without options the config keeps its declared defaults: loc named "UTC", an empty charset list
  // and an empty collation.
  auto defaults = ParseConnectionString("u:p@tcp(h)/db");
  ASSERT_TRUE(defaults);
  EXPECT_FALSE(defaults->parse_time);
  EXPECT_EQ(defaults->loc.name(), "UTC");
  EXPECT_TRUE(defaults->charsets.empty());
  EXPECT_TRUE(defaults->collation.empty());
  EXPECT_EQ(defaults->tls, TlsMode::kOff);

  // "tls=true" and "tls=1" both select full verification, since tls accepts every bool spelling;
  // the loc values show escaped slashes restored in zone names.
  struct {
    const char* options;
    TlsMode tls;
    const char* loc;
  } more[] = {{"tls=true&loc=Local", TlsMode::kVerify, "Local"},
              {"tls=false&loc=UTC", TlsMode::kOff, "UTC"},
              {"tls=preferred&loc=Asia%2FKolkata", TlsMode::kPreferred, "Asia/Kolkata"},
              {"tls=1&loc=America%2FNew_York", TlsMode::kVerify, "America/New_York"}};
  for (const auto& m : more) {
    SCOPED_TRACE(m.options);
    auto c = ParseConnectionString(std::string("u@tcp(h)/db?") + m.options);
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(c->tls, m.tls);
    EXPECT_EQ(c->loc.name(), m.loc);
  }
}

// Each error is matched word for word. The empty string and a string with no slash both fail first
// on the slash. The "loc=Asia/Kolkata" row is refused as an unescaped value because its slash is
// taken as the database separator.
TEST(ConnectionStringTest, RefusesInvalidStrings) {
  struct {
    const char* urn;
    const char* error;
  } cases[] = {
      {"", "invalid DSN: missing the slash separating the database name"},
      {"quarn:quarn@tcp(127.0.0.1:3306)",
       "invalid DSN: missing the slash separating the database name"},
      {"u:p@tcp(h:3306/db", "invalid DSN: network address not terminated (missing closing brace)"},
      {"u:p@tcp(h:3306)x/db", "invalid DSN: did you forget to escape a param value?"},
      {"u:p@localhost/db", "invalid DSN: unknown network 'localhost'"},
      {"u:p@tcp(h:port)/db", "invalid DSN: invalid port \"port\""},
      {"u:p@tcp(h:70000)/db", "invalid DSN: invalid port \"70000\""},
      {"u:p@tcp(h:)/db", "invalid DSN: invalid port \"\""},
      {"u:p@tcp([::1)/db", "invalid DSN: address [::1: missing ']'"},
      // The last slash separates the database name, so a slash in an option is escaped.
      {"u:p@tcp(h)/db?loc=Asia/Kolkata", "invalid DSN: did you forget to escape a param value?"},
      {"u:p@tcp(h)/db?foo=bar", "invalid DSN: unknown option \"foo\""},
      {"u:p@tcp(h)/db?parseTime=true&allowOldPasswords=1",
       "invalid DSN: unknown option \"allowOldPasswords\""},
      {"u:p@tcp(h)/db?parseTime", "invalid DSN: option \"parseTime\" has no value"},
      {"u:p@tcp(h)/db?parseTime=yes", "invalid DSN: option parseTime: invalid bool value: yes"},
      {"u:p@tcp(h)/db?loc=Mars%2FOlympus",
       "invalid DSN: option loc: unknown time zone Mars/Olympus"},
      {"u:p@tcp(h)/db?loc=%zz", "invalid DSN: option loc: invalid URL escape \"%zz\""},
      {"u:p@tcp(h)/db?timeout=5",
       "invalid DSN: option timeout: time: missing unit in duration \"5\""},
      {"u:p@tcp(h)/db?readTimeout=5x",
       "invalid DSN: option readTimeout: time: unknown unit \"x\" in duration \"5x\""},
      {"u:p@tcp(h)/db?writeTimeout=-1s", "invalid DSN: option writeTimeout: negative duration"},
      {"u:p@tcp(h)/db?tls=custom", "invalid DSN: option tls: invalid value \"custom\""},
      {"u:p@tcp(h)/db?charset=utf8;DROP",
       "invalid DSN: option charset: invalid name \"utf8;DROP\""},
      {"u:p@tcp(h)/db?collation=x%20y", "invalid DSN: option collation: invalid name \"x%20y\""},
  };
  // SCOPED_TRACE tags any failure with the string under test; ASSERT_FALSE ends the test at the
  // first string that unexpectedly parses.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.urn);
    auto cfg = ParseConnectionString(c.urn);
    ASSERT_FALSE(cfg);
    EXPECT_EQ(cfg.error().message(), c.error);
  }
}

TEST(ConnectionStringTest, ParsesDurations) {
  using std::chrono::nanoseconds;
  struct {
    const char* text;
    std::int64_t ns;
  } ok[] = {{"0", 0},
            {"5s", 5'000'000'000},
            {"500ms", 500'000'000},
            {"1.5s", 1'500'000'000},
            {"1m30s", 90'000'000'000},
            {"2h", 7'200'000'000'000},
            {"10us", 10'000},
            {"10\u00b5s", 10'000},
            {"7ns", 7},
            {"-1s", -1'000'000'000},
            {".5s", 500'000'000}};
  // Accepted forms include a bare "0", the ASCII and µ micro spellings, a leading minus, and a
  // missing whole part as in ".5s".
  for (const auto& c : ok) {
    SCOPED_TRACE(c.text);
    auto d = ParseDuration(c.text);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(*d, nanoseconds(c.ns));
  }
  // Refused forms are: empty text, a unit alone, a number without a unit, "1.s5" whose trailing
  // "5" has no unit, the unknown unit "d", a doubled sign, and an hour count whose nanoseconds
  // exceed int64.
  for (const char* bad : {"", "s", "1", "1.s5", "1d", "--1s", "9999999999999h"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseDuration(bad));
  }
}

}  // namespace
}  // namespace quarn::datastore
