/*
 * Loads the program's settings from a JSON file into a Config. ReadConfig reads the raw bytes, and
 * ParseConfig parses them with nlohmann's order-keeping JSON type. ParseConfig then builds a table
 * of Field entries whose closures write straight into members of a local Config. DecodeObject
 * walks each object, matches keys to fields and hands each value to its setter along with a dotted
 * path used in error messages. Sections nest by giving a Field whose setter runs DecodeObject on
 * its own field list.
 */
#include "config/config.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

namespace quarn {
namespace {

using Json = nlohmann::ordered_json;

// Compares byte by byte with std::tolower, so only single-byte letters fold, and only strings of
// equal length can match.
bool FoldEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Integer and floating kinds both read as "number". The default case covers null as well as any
// other kind.
const char* KindName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_float:
      return "number";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "number";
    default:
      return "null";
  }
}

// One field of a record: its JSON key and how a value is stored into it.
struct Field {
  const char* key;
  // The setter receives the value and the path built so far, and it returns an error status to
  // stop decoding.
  std::function<Status(const Json&, const std::string& where)> set;
};

// Matches each key of `obj`, in document order, to a field: the exact name first, else the
// name without regard to case. Later keys win, as in a streaming decoder.
Status DecodeObject(const Json& obj, const std::vector<Field>& fields, const std::string& where) {
  // A null object leaves every field unchanged rather than failing.
  if (obj.is_null()) return {};
  if (!obj.is_object()) {
    return Failf("json: cannot unmarshal {} into {} of type object", KindName(obj), where);
  }
  for (const auto& [key, value] : obj.items()) {
    const Field* match = nullptr;
    for (const auto& f : fields) {
      if (key == f.key) {
        match = &f;
        break;
      }
    }
    if (match == nullptr) {
      for (const auto& f : fields) {
        if (FoldEquals(key, f.key)) {
          match = &f;
          break;
        }
      }
    }
    if (match == nullptr) continue;
    // The path grows with each level, for example "Config.oauth.consumer_key", and the first
    // setter error ends the walk.
    if (auto st = match->set(value, where + "." + match->key); !st) return st;
  }
  return {};
}

Field Text(const char* key, std::string& out) {
  // out is held by reference, so the Field must not be used after the string it writes to is gone.
  return {key, [&out](const Json& v, const std::string& where) -> Status {
            if (v.is_null()) return {};
            if (!v.is_string()) {
              return Failf("json: cannot unmarshal {} into field {} of type string", KindName(v),
                           where);
            }
            out = v.get<std::string>();
            return {};
          }};
}

Field Int64(const char* key, std::int64_t& out) {
  return {key, [&out](const Json& v, const std::string& where) -> Status {
            if (v.is_null()) return {};
            // The parser holds non-negative integer literals as unsigned, so this branch sees only
            // negative integers, and the next accepts unsigned values up to the int64 maximum.
            // 18446744073709551615 and any fraction fall through to the error, which quotes the
            // number, such as "number 1.5".
            if (v.is_number_integer() && !v.is_number_unsigned()) {
              out = v.get<std::int64_t>();
              return {};
            }
            if (v.is_number_unsigned() &&
                v.get<std::uint64_t>() <=
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
              out = static_cast<std::int64_t>(v.get<std::uint64_t>());
              return {};
            }
            return Failf("json: cannot unmarshal {} into field {} of type int64",
                         v.is_number() ? "number " + v.dump() : std::string(KindName(v)), where);
          }};
}

Field Section(const char* key, std::vector<Field> fields) {
  // The nested field list is moved into the closure, so the section owns its fields while their
  // references still point into the caller's Config.
  return {key, [fields = std::move(fields)](const Json& v, const std::string& where) {
            return DecodeObject(v, fields, where);
          }};
}

}  // namespace

Result<Config> ParseConfig(const std::string& text) {
  Json doc;
  std::istringstream in(text);
  try {
    // Reading from a stream stops after the first value; what follows is not examined.
    in >> doc;
  } catch (const Json::exception& e) {
    // Empty input or malformed JSON becomes a failure carrying the parser's message.
    return Fail(e.what());
  }
  Config c;
  // Every closure refers to members of c, so decoding must finish before c is returned.
  std::vector<Field> fields = {
      Section("oauth", {Text("consumer_key", c.OAuth.ConsumerKey),
                        Text("consumer_secret", c.OAuth.ConsumerSecret)}),
      Section("https", {Text("cert_path", c.HTTPS.CertPath), Text("key_path", c.HTTPS.KeyPath),
                        Text("addr", c.HTTPS.Addr)}),
      Section("canvas",
              {Text("base_url", c.Canvas.BaseURL), Text("client_id", c.Canvas.ClientID),
               Text("client_secret", c.Canvas.ClientSecret), Text("auth_url", c.Canvas.AuthURL),
               Text("token_url", c.Canvas.TokenURL), Text("redirect_url", c.Canvas.RedirectURL)}),
      Section("db", {Text("urn", c.DB.URN), Text("token_key", c.DB.TokenKey)}),
      Section("educational_resources", {Int64("course_id", c.EducationalResources.CourseID)}),
      Section("session", {Text("salt", c.Session.Salt)}),
  };
  if (auto st = DecodeObject(doc, fields, "Config"); !st) return std::unexpected(st.error());
  return c;
}

Result<Config> ReadConfig(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // The message carries the path and the system error text from errno.
  if (!file) return Failf("open {}: {}", path, std::strerror(errno));
  std::ostringstream buf;
  buf << file.rdbuf();
  // Only a hard stream error fails the read, and an empty file goes on to ParseConfig and fails
  // there.
  if (file.bad()) return Failf("read {}: {}", path, std::strerror(errno));
  return ParseConfig(buf.str());
}

}  // namespace quarn
