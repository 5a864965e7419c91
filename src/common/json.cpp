/*
 * Turns JSON text into a Value tree and a Value tree back into text. It also holds the out-of-line
 * helpers that json.hpp's templates call for numbers, times and type errors. Parse first replaces
 * bytes that are not UTF-8. It then drives nlohmann's event reader with TreeBuilder, which keeps
 * keys in order and caps nesting. Dump walks the tree through DumpTo and WriteString. WriteString
 * shares ValidSequenceLength with ToValidUTF8, so both treat the same bytes as invalid.
 */
#include "common/json.hpp"

#include <nlohmann/json.hpp>

namespace quarn::json {
namespace {

// The largest number of arrays and objects that may be open at once; Open fails the parse when one
// more would exceed it.
constexpr std::size_t kMaxDepth = 10000;

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when its first byte does
// not start one (overlong forms, surrogates and values above U+10FFFF are invalid).
std::size_t ValidSequenceLength(std::string_view s) {
  // This read is unchecked: callers pass a non-empty text, so index 0 exists, and later indexes go
  // through cont.
  auto at = [&](std::size_t n) { return static_cast<unsigned char>(s[n]); };
  // True when byte n exists and lies in [lo, hi]; the defaults are the plain continuation range
  // 80..BF.
  auto cont = [&](std::size_t n, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return n < s.size() && at(n) >= lo && at(n) <= hi;
  };
  unsigned char c = at(0);
  if (c < 0x80) return 1;
  // C0 and C1 would only give overlong forms of ASCII, so two-byte leads start at C2. For example,
  // C3 A9 (é) gives 2.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  // After E0 the second byte must be at least A0, which rules out overlong three-byte forms below
  // U+0800.
  if (c == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  // ED with a second byte above 9F would encode the surrogates U+D800..U+DFFF, so those are
  // refused.
  if (c == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  // F0 needs 90 or more next to it to avoid overlong four-byte forms. F4 further down needs at
  // most 8F, so the value stays at or below U+10FFFF.
  if (c == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  // F5..FF, C0, C1 and continuation bytes met as a first byte start nothing.
  return 0;
}

// ASCII goes byte by byte through the escapes, while other bytes are checked as whole UTF-8
// sequences. An invalid byte is therefore replaced alone, and the scan goes on at the next byte.
void WriteString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (c < 0x20 || c == '<' || c == '>' || c == '&') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    std::size_t n = ValidSequenceLength(s.substr(i));
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

// Starts a new line indented by two blanks per level.
void Newline(std::string& out, std::size_t depth) {
  out.push_back('\n');
  out.append(depth * 2, ' ');
}

// With indent set, each element goes on its own line one level deeper, and the closing bracket
// returns to `depth`. For example, [1,2] at depth 0 becomes "[", "  1,", "  2", "]" on four lines.
void DumpTo(std::string& out, const Value& v, bool indent, std::size_t depth) {
  using K = Value::Kind;
  switch (v.kind) {
    case K::kNull:
      out += "null";
      return;
    case K::kBool:
      out += v.b ? "true" : "false";
      return;
    case K::kInt:
      out += std::to_string(v.i);
      return;
    case K::kUint:
      out += std::to_string(v.u);
      return;
    // Floats are written from their literal source text, so 1.50 read in comes out as 1.50 rather
    // than a reformatted double.
    case K::kFloat:
      out += v.s;
      return;
    case K::kString:
      WriteString(out, v.s);
      return;
    case K::kArray:
      if (v.array.empty()) {
        out += "[]";
        return;
      }
      out.push_back('[');
      for (std::size_t n = 0; n < v.array.size(); ++n) {
        if (n > 0) out.push_back(',');
        if (indent) Newline(out, depth + 1);
        DumpTo(out, v.array[n], indent, depth + 1);
      }
      if (indent) Newline(out, depth);
      out.push_back(']');
      return;
    case K::kObject:
      if (v.object.empty()) {
        out += "{}";
        return;
      }
      out.push_back('{');
      for (std::size_t n = 0; n < v.object.size(); ++n) {
        if (n > 0) out.push_back(',');
        if (indent) Newline(out, depth + 1);
        WriteString(out, v.object[n].first);
        // Indented output puts one blank after the colon, and compact output puts none.
        out += indent ? ": " : ":";
        DumpTo(out, v.object[n].second, indent, depth + 1);
      }
      if (indent) Newline(out, depth);
      out.push_back('}');
      return;
  }
}

// Builds a Value tree from the reader's events, keeping every object key in order.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return Put(Value::Null()); }
  bool boolean(bool val) override { return Put(Value::Bool(val)); }
  bool number_integer(number_integer_t val) override { return Put(Value::Int(val)); }
  bool number_unsigned(number_unsigned_t val) override {
    Value v;
    v.kind = Value::Kind::kUint;
    v.u = val;
    return Put(std::move(v));
  }
  // The parsed double is dropped and only the source text is kept; Value has no member for a
  // double.
  bool number_float(number_float_t, const string_t& text) override {
    Value v;
    v.kind = Value::Kind::kFloat;
    v.s = text;
    return Put(std::move(v));
  }
  bool string(string_t& val) override { return Put(Value::String(std::move(val))); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return Open(Value::Object()); }
  // The key is held until the next Put or Open moves it into the enclosing object's entry.
  bool key(string_t& val) override {
    key_ = std::move(val);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(Value::Array()); }
  bool end_array() override { return Close(); }
  // Keeps a short message for Parse; returning false ends the parse, and Parse then fails with
  // error_.
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // "[json.exception.parse_error.101] parse error at ...": keep the part after the tag.
    if (auto p = what.find("] "); what.rfind("[json.exception", 0) == 0 && p != std::string::npos) {
      what = what.substr(p + 2);
    }
    // Any truncated input, such as {"a": with nothing after it, reports as "unexpected EOF".
    if (what.find("unexpected end of input") != std::string::npos) {
      error_ = "unexpected EOF";
    } else {
      error_ = what;
    }
    return false;
  }

  Value& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  // Adds a scalar as the root when nothing is open. Otherwise it goes to the innermost open array,
  // or to the innermost open object under the last key seen.
  bool Put(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Value& top = *stack_.back();
    if (top.kind == Value::Kind::kArray) {
      top.array.push_back(std::move(v));
    } else {
      top.object.emplace_back(std::move(key_), std::move(v));
    }
    return true;
  }
  // Adds a container the way Put adds a scalar, then makes it the innermost one. Its pointer on
  // stack_ stays valid while it is open, because its parent gets no new elements until this child
  // is closed and popped.
  bool Open(Value v) {
    // The depth is checked before adding, so with 10000 containers open the 10001st fails.
    if (stack_.size() >= kMaxDepth) {
      error_ = "exceeded max depth";
      return false;
    }
    Value* slot;
    if (stack_.empty()) {
      root_ = std::move(v);
      slot = &root_;
    } else {
      Value& top = *stack_.back();
      if (top.kind == Value::Kind::kArray) {
        top.array.push_back(std::move(v));
        slot = &top.array.back();
      } else {
        top.object.emplace_back(std::move(key_), std::move(v));
        slot = &top.object.back().second;
      }
    }
    stack_.push_back(slot);
    return true;
  }
  // Pops the innermost container; its contents are already in place in its parent or in root_.
  bool Close() {
    stack_.pop_back();
    return true;
  }

  Value root_;
  // Pointers to the open containers, outermost first, pointing into root_ or into their parents'
  // vectors.
  std::vector<Value*> stack_;
  std::string key_;
  std::string error_;
};

}  // namespace

// Each factory sets kind and the one member that kind uses; all other members keep their zero
// values.
Value Value::Bool(bool v) {
  Value out;
  out.kind = Kind::kBool;
  out.b = v;
  return out;
}

Value Value::Int(std::int64_t v) {
  Value out;
  out.kind = Kind::kInt;
  out.i = v;
  return out;
}

Value Value::String(std::string v) {
  Value out;
  out.kind = Kind::kString;
  out.s = std::move(v);
  return out;
}

Value Value::Array() {
  Value out;
  out.kind = Kind::kArray;
  return out;
}

Value Value::Object() {
  Value out;
  out.kind = Kind::kObject;
  return out;
}

std::string_view Value::KindName() const {
  switch (kind) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
    // Int, Uint and Float all report as "number", the JSON name that TypeError shows.
    case Kind::kUint:
    case Kind::kFloat:
      return "number";
    case Kind::kString:
      return "string";
    case Kind::kArray:
      return "array";
    case Kind::kObject:
      return "object";
  }
  return "value";
}

std::string Dump(const Value& v, bool indent) {
  std::string out;
  DumpTo(out, v, indent, 0);
  return out;
}

// Copies valid sequences whole and replaces each invalid byte with EF BF BD, the UTF-8 form of
// U+FFFD. For example, the bytes 61 FF 62 become "a", U+FFFD, "b".
std::string ToValidUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t n = ValidSequenceLength(text.substr(i));
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

Result<Value> Parse(std::string_view text) {
  // An empty text also counts as blanks only.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Fail("EOF");
  // Texts may carry bytes that are not UTF-8; they read as U+FFFD, as the writer writes them.
  std::string valid = ToValidUTF8(text);
  TreeBuilder builder;
  // strict=false lets the reader stop after the first complete value, leaving any trailing text
  // unread.
  bool ok = nlohmann::json::sax_parse(valid.begin(), valid.end(), &builder,
                                      nlohmann::json::input_format_t::json, /*strict=*/false);
  // When the builder recorded no message, the error text is "invalid JSON".
  if (!ok) return Fail(builder.error().empty() ? "invalid JSON" : builder.error());
  return std::move(builder.root());
}

// Walks `name` and consumes `key` as it goes: one byte per ASCII character, three for the Kelvin
// sign and two for the long s. For example, key "ID" matches name "id", and the Kelvin sign
// followed by "ey" matches "key".
bool EqualFold(std::string_view key, std::string_view name) {
  std::size_t k = 0;
  for (char n : name) {
    if (k >= key.size()) return false;
    char lower_n = (n >= 'A' && n <= 'Z') ? static_cast<char>(n - 'A' + 'a') : n;
    char c = key[k];
    if (static_cast<unsigned char>(c) < 0x80) {
      char lower_c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower_c != lower_n) return false;
      ++k;
      continue;
    }
    // Two letters outside ASCII fold to ASCII ones: U+212A KELVIN SIGN to k, U+017F
    // LATIN SMALL LETTER LONG S to s.
    if (lower_n == 'k' && key.substr(k, 3) == "\xE2\x84\xAA") {
      k += 3;
    } else if (lower_n == 's' && key.substr(k, 2) == "\xC5\xBF") {
      k += 2;
    } else {
      return false;
    }
  }
  // The key must be used up exactly, so "ida" does not match "id".
  return k == key.size();
}

// A time that FormatRFC3339Nano cannot format fails the writing, with "json: cannot write time: "
// in front of its error.
Result<Value> EncodeTime(const Time& t) {
  auto text = t.FormatRFC3339Nano();
  if (!text) return std::unexpected(text.error().Wrap("json: cannot write time: "));
  return Value::String(std::move(*text));
}

// A number shows its value, e.g. "json: cannot unmarshal number 1.5 into field Group.id of type
// int64". An empty `where` names only the type.
Error TypeError(const Value& got, std::string_view where, std::string_view type) {
  std::string what(got.KindName());
  if (got.kind == Value::Kind::kFloat || got.kind == Value::Kind::kUint ||
      got.kind == Value::Kind::kInt) {
    what = "number " + (got.kind == Value::Kind::kFloat  ? got.s
                        : got.kind == Value::Kind::kUint ? std::to_string(got.u)
                                                         : std::to_string(got.i));
  }
  if (where.empty()) {
    return Error(fmt::format("json: cannot unmarshal {} into value of type {}", what, type));
  }
  return Error(
      fmt::format("json: cannot unmarshal {} into field {} of type {}", what, where, type));
}

// Accepts signed integers, and unsigned ones up to INT64_MAX.
Status DecodeInt(const Value& v, std::int64_t& out, std::string_view where) {
  if (v.kind == Value::Kind::kInt) {
    out = v.i;
    return {};
  }
  if (v.kind == Value::Kind::kUint &&
      v.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(v.u);
    return {};
  }
  // Larger unsigned values and every float, even 3.0, end here.
  return std::unexpected(TypeError(v, where, "int64"));
}

Status DecodeTime(const Value& v, Time& out, std::string_view where) {
  // Only strings are read as times.
  if (v.kind != Value::Kind::kString) return std::unexpected(TypeError(v, where, "time"));
  auto t = Time::ParseRFC3339(v.s);
  if (!t) {
    // A parse failure keeps its own text, behind "json: " and, when given, the field path and a
    // colon.
    return std::unexpected(t.error().Wrap(where.empty() ? std::string("json: ")
                                                        : "json: " + std::string(where) + ": "));
  }
  out = *t;
  return {};
}

}  // namespace quarn::json
