#pragma once

// JSON reading and writing with the rules the service speaks on the wire.
//
// Writing: object keys in field order, "omitted when zero" fields left out, points in time
// as RFC 3339 with their own offset, <, >, &, U+2028 and U+2029 escaped as \u sequences,
// bytes that are not valid UTF-8 written as \ufffd; compact or indented by two blanks.
//
// Reading: only the first JSON value of the input is read; object keys are matched to fields
// by exact name, else without regard to letter case, in document order (a later key
// overrides an earlier one); unknown keys are ignored; a missing key or null leaves the field
// at its zero value; a value of the wrong type fails the reading.
//
// A record takes part by specialising `quarn::json::Fields<T>`:
//
//   template <> struct json::Fields<Contract> {
//     static constexpr std::string_view kName = "Contract";
//     static constexpr auto kList = std::make_tuple(json::Field("body", &Contract::Body,
//                                                               json::kOmitEmpty));
//   };

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/time.hpp"

namespace quarn::json {

// A parsed or to-be-written JSON value. Objects keep their keys in order, duplicates
// included.
struct Value {
  enum class Kind { kNull, kBool, kInt, kUint, kFloat, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  std::string s;  // string value, or the literal text of a float
  std::vector<Value> array;
  std::vector<std::pair<std::string, Value>> object;

  static Value Null() { return {}; }
  static Value Bool(bool v);
  static Value Int(std::int64_t v);
  static Value String(std::string v);
  static Value Array();
  static Value Object();

  // JSON name of the kind for error texts: "string", "number", "object", ...
  std::string_view KindName() const;
};

// Text of a value: compact, or one element per line with two blanks per level
// (empty objects and arrays stay "{}" and "[]"), no line break at the end.
std::string Dump(const Value& v, bool indent);

// Reads the first JSON value of `text`; whatever follows it is not looked at.
// Fails with "EOF" for an input of blanks only.
Result<Value> Parse(std::string_view text);

// `text` with every byte that does not start a valid UTF-8 sequence replaced by U+FFFD.
std::string ToValidUTF8(std::string_view text);

// True when `key` equals the field name `name` (ASCII) without regard to letter case,
// with the Unicode letters that fold to ASCII (U+212A KELVIN SIGN, U+017F LONG S) included.
bool EqualFold(std::string_view key, std::string_view name);

inline constexpr bool kOmitEmpty = true;

template <class C, class M>
struct FieldDef {
  std::string_view key;
  M C::*member;
  bool omit_empty;
};

template <class C, class M>
constexpr FieldDef<C, M> Field(std::string_view key, M C::*member, bool omit_empty = false) {
  return {key, member, omit_empty};
}

template <class T>
struct Fields;  // specialised per record: kName, kList

template <class T>
concept Record = requires {
  { Fields<T>::kName } -> std::convertible_to<std::string_view>;
  Fields<T>::kList;
};

template <class T>
struct IsVector : std::false_type {};
template <class E>
struct IsVector<std::vector<E>> : std::true_type {};
template <class T>
struct IsOptionalVector : std::false_type {};
template <class E>
struct IsOptionalVector<std::optional<std::vector<E>>> : std::true_type {};

// ---- writing ----

template <class T>
bool IsEmptyValue(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_integral_v<T>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (IsVector<T>::value) {
    return v.empty();
  } else if constexpr (IsOptionalVector<T>::value) {
    return !v.has_value() || v->empty();
  } else {
    return false;  // records and points in time are never empty
  }
}

Result<Value> EncodeTime(const Time& t);

template <class T>
Result<Value> Encode(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return Value::Bool(v);
  } else if constexpr (std::is_integral_v<T>) {
    return Value::Int(static_cast<std::int64_t>(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return Value::String(v);
  } else if constexpr (std::is_same_v<T, Time>) {
    return EncodeTime(v);
  } else if constexpr (IsVector<T>::value) {
    Value out = Value::Array();
    out.array.reserve(v.size());
    for (const auto& e : v) {
      auto ev = Encode(e);
      if (!ev) return std::unexpected(ev.error());
      out.array.push_back(std::move(*ev));
    }
    return out;
  } else if constexpr (IsOptionalVector<T>::value) {
    if (!v) return Value::Null();
    return Encode(*v);
  } else {
    static_assert(Record<T>, "no JSON form for this type");
    Value out = Value::Object();
    Status st;
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& field) {
            if (!st) return;
            const auto& member = v.*(field.member);
            if (field.omit_empty && IsEmptyValue(member)) return;
            auto ev = Encode(member);
            if (!ev) {
              st = std::unexpected(ev.error());
              return;
            }
            out.object.emplace_back(std::string(field.key), std::move(*ev));
          };
          (one(f), ...);
        },
        Fields<T>::kList);
    if (!st) return std::unexpected(st.error());
    return out;
  }
}

// The value as JSON text (see Dump).
template <class T>
Result<std::string> Marshal(const T& v, bool indent) {
  auto ev = Encode(v);
  if (!ev) return std::unexpected(ev.error());
  return Dump(*ev, indent);
}

// ---- reading ----

template <class T>
std::string_view TypeName() {
  if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_integral_v<T>) {
    return "int64";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, Time>) {
    return "time";
  } else if constexpr (IsVector<T>::value || IsOptionalVector<T>::value) {
    return "list";
  } else {
    return Fields<T>::kName;
  }
}

// "json: cannot unmarshal string into field Contract.body of type string"
Error TypeError(const Value& got, std::string_view where, std::string_view type);
Status DecodeInt(const Value& v, std::int64_t& out, std::string_view where);
Status DecodeTime(const Value& v, Time& out, std::string_view where);

template <class T>
Status Decode(const Value& v, T& out, std::string_view where = {}) {
  using K = Value::Kind;
  if constexpr (IsVector<T>::value || IsOptionalVector<T>::value) {
    if (v.kind == K::kNull) {  // null empties a list
      if constexpr (IsVector<T>::value) {
        out.clear();
      } else {
        out.reset();
      }
      return {};
    }
  } else {
    if (v.kind == K::kNull) return {};  // null leaves the value as it is
  }
  if constexpr (std::is_same_v<T, bool>) {
    if (v.kind != K::kBool) return std::unexpected(TypeError(v, where, TypeName<T>()));
    out = v.b;
    return {};
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return DecodeInt(v, out, where);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (v.kind != K::kString) return std::unexpected(TypeError(v, where, TypeName<T>()));
    out = v.s;
    return {};
  } else if constexpr (std::is_same_v<T, Time>) {
    return DecodeTime(v, out, where);
  } else if constexpr (IsVector<T>::value || IsOptionalVector<T>::value) {
    if (v.kind != K::kArray) return std::unexpected(TypeError(v, where, TypeName<T>()));
    typename std::conditional_t<IsVector<T>::value, T, typename T::value_type> list;
    list.resize(v.array.size());
    for (std::size_t n = 0; n < v.array.size(); ++n) {
      if (auto st = Decode(v.array[n], list[n], where); !st) {
        list.resize(n + 1);
        out = std::move(list);
        return st;
      }
    }
    out = std::move(list);
    return {};
  } else {
    static_assert(Record<T>, "no JSON form for this type");
    if (v.kind != K::kObject) return std::unexpected(TypeError(v, where, TypeName<T>()));
    constexpr auto& list = Fields<T>::kList;
    constexpr std::size_t n_fields = std::tuple_size_v<std::remove_cvref_t<decltype(list)>>;
    for (const auto& [key, val] : v.object) {
      // Exact name first, then without regard to letter case.
      std::size_t found = n_fields;
      std::size_t idx = 0;
      std::apply(
          [&](const auto&... f) {
            ((found == n_fields&& f.key == key ? found = idx : 0, ++idx), ...);
          },
          list);
      if (found == n_fields) {
        idx = 0;
        std::apply(
            [&](const auto&... f) {
              ((found == n_fields && EqualFold(key, f.key) ? found = idx : 0, ++idx), ...);
            },
            list);
      }
      if (found == n_fields) continue;
      Status st;
      idx = 0;
      std::apply(
          [&](const auto&... f) {
            auto one = [&](const auto& field) {
              if (idx++ != found) return;
              std::string at = std::string(Fields<T>::kName) + "." + std::string(field.key);
              st = Decode(val, out.*(field.member), at);
            };
            (one(f), ...);
          },
          list);
      if (!st) return st;
    }
    return {};
  }
}

// Reads the first JSON value of `text` into `out`; on failure `out` holds what was read
// before the fault.
template <class T>
Status UnmarshalInto(std::string_view text, T& out) {
  auto v = Parse(text);
  if (!v) return std::unexpected(v.error());
  return Decode(*v, out);
}

// Reads the first JSON value of `text` into a new T.
template <class T>
Result<T> Unmarshal(std::string_view text) {
  T out{};
  if (auto st = UnmarshalInto(text, out); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace quarn::json
