/*
 * Turns a MySQL connection string into a ConnectionConfig. ParseConnectionString splits the text
 * at the last slash. From the left part it takes the credentials and the protocol with its
 * parenthesised address; from the right part it takes the database name and the query options.
 * Each option goes to ParseOption, which sets one field, and SetAddress resolves the address last.
 * Options are therefore checked before the address, so a string with both a bad option and a bad
 * port reports the option. ParseDuration supplies the timeout values and can also be called on its
 * own.
 */
#include "datastore/connection_string.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <limits>

namespace quarn::datastore {
namespace {

using std::chrono::nanoseconds;

// strconv.ParseBool's spellings.
bool ReadBool(std::string_view v, bool& out) {
  // Accepts exactly these twelve spellings; anything else, such as "yes" or "on", is reported by
  // the caller as an invalid bool.
  if (v == "1" || v == "t" || v == "T" || v == "true" || v == "TRUE" || v == "True") {
    out = true;
    return true;
  }
  if (v == "0" || v == "f" || v == "F" || v == "false" || v == "FALSE" || v == "False") {
    out = false;
    return true;
  }
  return false;
}

// Returns -1 for any character that is not a hexadecimal digit, so the caller can test both digits
// of an escape together.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query unescaping: %XX and '+' for a blank.
Result<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // An escape needs two characters after '%'. For "ab%4" the message quotes the short tail
      // "%4", because substr stops at the end of the text.
      if (i + 2 >= s.size()) {
        return Failf("invalid URL escape \"{}\"", s.substr(i, 3));
      }
      int hi = HexValue(s[i + 1]);
      int lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return Failf("invalid URL escape \"{}\"", s.substr(i, 3));
      // Two hex digits form one byte: "%2F" gives 2*16+15 = 47, the slash.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Charset and collation names go into "SET NAMES"; they are plain identifiers.
bool IsIdentifier(std::string_view s) {
  // Names are limited to 64 ASCII letters, digits and underscores, so a name such as "utf8;DROP"
  // is refused before it could reach the SET NAMES text.
  if (s.empty() || s.size() > 64) return false;
  for (char c : s) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

Status SetAddress(ConnectionConfig& cfg) {
  if (cfg.net == "unix") {
    // A unix address is a socket path and is copied unchanged into both socket and address; no
    // host or port is derived from it.
    cfg.socket = cfg.address.empty() ? "/tmp/mysql.sock" : cfg.address;
    cfg.address = cfg.socket;
    return {};
  }
  if (cfg.net != "tcp" && cfg.net != "tcp4" && cfg.net != "tcp6") {
    return Failf("invalid DSN: unknown network '{}'", cfg.net);
  }
  // An empty address, as with "tcp" without parentheses or "tcp()", means the local default, which
  // is then split like any other address.
  if (cfg.address.empty()) cfg.address = "127.0.0.1:3306";
  std::string_view addr = cfg.address;
  std::string_view host;
  std::string_view port;
  // A bracketed host may hold colons. "[::1]:3310" gives host "::1" and port "3310", while "[::1]"
  // alone gets port 3306. Any other text after ']' is refused.
  if (addr.starts_with('[')) {
    auto close = addr.find(']');
    if (close == std::string_view::npos) {
      return Failf("invalid DSN: address {}: missing ']'", cfg.address);
    }
    host = addr.substr(1, close - 1);
    std::string_view rest = addr.substr(close + 1);
    if (rest.empty()) {
      port = "3306";
    } else if (rest.starts_with(':')) {
      port = rest.substr(1);
    } else {
      return Failf("invalid DSN: address {}: unexpected text after ']'", cfg.address);
    }
  } else {
    auto colon = addr.find(':');
    if (colon == std::string_view::npos) {
      host = addr;
      port = "3306";
    } else if (addr.find(':', colon + 1) != std::string_view::npos) {
      host = addr;  // a bare IPv6 address
      port = "3306";
    } else {
      host = addr.substr(0, colon);
      port = addr.substr(colon + 1);
    }
  }
  unsigned p = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
  // The port must be digits only and at most 65535. from_chars alone would accept "12x" by
  // stopping early, hence the end check; an empty port as in "h:" is refused too.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || p > 65535) {
    return Failf("invalid DSN: invalid port \"{}\"", port);
  }
  // An empty host, as from ":3310", becomes 127.0.0.1.
  cfg.host = host.empty() ? "127.0.0.1" : std::string(host);
  cfg.port = p;
  // The address is rebuilt as host and numeric port, with brackets restored around an IPv6 host:
  // "h" becomes "h:3306" and host "::1" becomes "[::1]:3306".
  if (host.find(':') != std::string_view::npos) {
    cfg.address = fmt::format("[{}]:{}", host, p);
  } else {
    cfg.address = fmt::format("{}:{}", host, p);
  }
  return {};
}

// Wraps ParseDuration errors with the option name. Zero is allowed, and Connect treats it as not
// set; a negative value is refused.
Status ParseTimeout(std::string_view name, std::string_view value, nanoseconds& out) {
  auto d = ParseDuration(value);
  if (!d) return Failf("invalid DSN: option {}: {}", name, d.error().message());
  if (d->count() < 0) return Failf("invalid DSN: option {}: negative duration", name);
  out = *d;
  return {};
}

// Each recognised name overwrites its field, so a repeated option keeps its last value; charset
// replaces the whole list rather than extending it.
Status ParseOption(ConnectionConfig& cfg, std::string_view name, std::string_view value) {
  if (name == "parseTime") {
    if (!ReadBool(value, cfg.parse_time)) {
      return Failf("invalid DSN: option parseTime: invalid bool value: {}", value);
    }
  } else if (name == "loc") {
    // loc is the one value unescaped here, because a literal slash would be taken as the database
    // separator. "Europe%2FBerlin" becomes "Europe/Berlin" before the zone lookup.
    auto unescaped = QueryUnescape(value);
    if (!unescaped) return Failf("invalid DSN: option loc: {}", unescaped.error().message());
    auto zone = Zone::Named(*unescaped);
    if (!zone) return Failf("invalid DSN: option loc: {}", zone.error().message());
    cfg.loc = *zone;
  } else if (name == "charset") {
    cfg.charsets.clear();
    std::string_view rest = value;
    // Splits on commas and checks each element, so an empty element, as in "utf8,,latin1" or a
    // trailing comma, fails as an invalid name.
    while (true) {
      auto comma = rest.find(',');
      std::string_view one = rest.substr(0, comma);
      if (!IsIdentifier(one)) return Failf("invalid DSN: option charset: invalid name \"{}\"", one);
      cfg.charsets.emplace_back(one);
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
  } else if (name == "collation") {
    if (!IsIdentifier(value)) {
      return Failf("invalid DSN: option collation: invalid name \"{}\"", value);
    }
    cfg.collation = std::string(value);
  } else if (name == "timeout") {
    return ParseTimeout(name, value, cfg.timeout);
  } else if (name == "readTimeout") {
    return ParseTimeout(name, value, cfg.read_timeout);
  } else if (name == "writeTimeout") {
    return ParseTimeout(name, value, cfg.write_timeout);
  } else if (name == "tls") {
    bool b = false;
    // ReadBool is tried first, so every bool spelling maps to full verification or to no TLS; only
    // the two remaining words select the weaker modes.
    if (ReadBool(value, b)) {
      cfg.tls = b ? TlsMode::kVerify : TlsMode::kOff;
    } else if (value == "skip-verify") {
      cfg.tls = TlsMode::kSkipVerify;
    } else if (value == "preferred") {
      cfg.tls = TlsMode::kPreferred;
    } else {
      return Failf("invalid DSN: option tls: invalid value \"{}\"", value);
    }
  } else {
    return Failf("invalid DSN: unknown option \"{}\"", name);
  }
  return {};
}

// Pairs are split on '&', and each value starts after the first '=', so a value may itself contain
// '='. Values other than loc are used as written, without unescaping.
Status ParseOptions(ConnectionConfig& cfg, std::string_view params) {
  while (!params.empty()) {
    auto amp = params.find('&');
    std::string_view pair = params.substr(0, amp);
    params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
    // Empty pairs from "&&" or a trailing '&' are skipped.
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    if (eq == std::string_view::npos) {
      return Failf("invalid DSN: option \"{}\" has no value", pair);
    }
    if (auto st = ParseOption(cfg, pair.substr(0, eq), pair.substr(eq + 1)); !st) return st;
  }
  return {};
}

}  // namespace

// The steps run in a fixed order: the slash split, credentials, protocol and address text, then
// options, then address resolution. Each step works on what the one before left.
Result<ConnectionConfig> ParseConnectionString(std::string_view dsn) {
  ConnectionConfig cfg;
  // The last slash separates the database name (and options) from the rest.
  auto slash = dsn.rfind('/');
  // Without any slash there is no database part, while "/" alone is valid: it names TCP to the
  // default address and no database.
  if (slash == std::string_view::npos) {
    return Fail("invalid DSN: missing the slash separating the database name");
  }
  std::string_view left = dsn.substr(0, slash);
  std::string_view right = dsn.substr(slash + 1);

  // [user[:password]@]: the last '@' ends the credentials, the first ':' splits them.
  std::string_view server = left;
  // For "u:pa:ss@word@tcp(h:1)" this gives user "u", password "pa:ss@word" and server "tcp(h:1)";
  // with no ':' the password stays empty.
  if (auto at = left.rfind('@'); at != std::string_view::npos) {
    std::string_view cred = left.substr(0, at);
    auto colon = cred.find(':');
    cfg.user = std::string(cred.substr(0, colon));
    if (colon != std::string_view::npos) cfg.password = std::string(cred.substr(colon + 1));
    server = left.substr(at + 1);
  }
  // [protocol[(address)]]
  if (auto open = server.find('('); open != std::string_view::npos) {
    // A ')' after the '(' in text that does not end with ')' means the address was closed early,
    // the usual sign of an unescaped slash in an option. For example, "tcp(h)/db?loc=Asia/Kolkata"
    // leaves the server part as "tcp(h)/db?loc=Asia". With no ')' at all, the address is simply
    // unterminated.
    if (!server.ends_with(')')) {
      if (server.substr(open + 1).find(')') != std::string_view::npos) {
        return Fail("invalid DSN: did you forget to escape a param value?");
      }
      return Fail("invalid DSN: network address not terminated (missing closing brace)");
    }
    cfg.net = std::string(server.substr(0, open));
    // Everything between the first '(' and the final ')' is the address, so it may itself contain
    // parentheses.
    cfg.address = std::string(server.substr(open + 1, server.size() - open - 2));
  } else {
    cfg.net = std::string(server);
  }
  // Strings such as "/quarn" or "user@/db" name no protocol and get TCP.
  if (cfg.net.empty()) cfg.net = "tcp";

  // dbname[?options]
  auto question = right.find('?');
  // The database name may be empty, as in "tcp(h:3306)/", and is then not selected on connect.
  cfg.database = std::string(right.substr(0, question));
  if (question != std::string_view::npos) {
    if (auto st = ParseOptions(cfg, right.substr(question + 1)); !st) {
      return std::unexpected(st.error());
    }
  }
  // Address resolution runs last and also refuses unknown networks such as "localhost".
  if (auto st = SetAddress(cfg); !st) return std::unexpected(st.error());
  return cfg;
}

// Number segments are summed in nanoseconds, and the sign is applied once to the total at the end.
Result<nanoseconds> ParseDuration(std::string_view text) {
  const std::string original(text);
  auto invalid = [&] { return Failf("time: invalid duration \"{}\"", original); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare "0", signed or not, is the only number accepted without a unit.
  if (s == "0") return nanoseconds(0);
  if (s.empty()) return invalid();
  // Whole nanoseconds, as a floating sum would lose precision for large values.
  long double total = 0;
  // Each pass reads one number and its unit: "1m30s" is read as 1 with "m" and then 30 with "s",
  // totalling 90e9 nanoseconds.
  while (!s.empty()) {
    std::size_t i = 0;
    std::uint64_t whole = 0;
    bool digits = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      whole = whole * 10 + static_cast<unsigned>(s[i] - '0');
      // A whole part above 2^63 is refused at once, whatever unit follows it.
      if (whole > (std::uint64_t{1} << 63)) return invalid();
      digits = true;
      ++i;
    }
    long double frac = 0;
    // The fraction accumulates digit by digit: ".25" adds 0.2 and then 0.05.
    if (i < s.size() && s[i] == '.') {
      ++i;
      long double scale = 0.1L;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        frac += scale * (s[i] - '0');
        scale /= 10;
        digits = true;
        ++i;
      }
    }
    // Either side of the point may be empty but not both: ".5s" and "1.s" pass, while a lone "."
    // or a bare unit such as "s" does not.
    if (!digits) return invalid();
    std::size_t unit_start = i;
    while (i < s.size() && !(s[i] >= '0' && s[i] <= '9') && s[i] != '.') ++i;
    // The unit is every character up to the next digit or point, so "5x" yields unit "x" and "1d"
    // yields unit "d", both unknown; the two micro spellings are two different Unicode characters.
    std::string_view unit = s.substr(unit_start, i - unit_start);
    long double scale = 0;
    if (unit == "ns") {
      scale = 1;
    } else if (unit == "us" || unit == "\u00b5s" || unit == "\u03bcs") {
      scale = 1e3L;
    } else if (unit == "ms") {
      scale = 1e6L;
    } else if (unit == "s") {
      scale = 1e9L;
    } else if (unit == "m") {
      scale = 60e9L;
    } else if (unit == "h") {
      scale = 3600e9L;
    } else if (unit.empty()) {
      return Failf("time: missing unit in duration \"{}\"", original);
    } else {
      return Failf("time: unknown unit \"{}\" in duration \"{}\"", unit, original);
    }
    total += (static_cast<long double>(whole) + frac) * scale;
    // The running total is checked against the int64 maximum after each segment, so
    // "9999999999999h" fails here although its digits fit in the whole part.
    if (total > static_cast<long double>(std::numeric_limits<std::int64_t>::max())) {
      return invalid();
    }
    s.remove_prefix(i);
  }
  auto ns = static_cast<std::int64_t>(total);
  // The cast drops any fractional nanosecond, so "1.5ns" gives 1 and "-1.5ns" gives -1.
  return nanoseconds(negative ? -ns : ns);
}

}  // namespace quarn::datastore
