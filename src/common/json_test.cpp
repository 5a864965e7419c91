/*
 * Checks the JSON writer and reader from the outside: strings and records go out through Dump and
 * Marshal, and text comes back in through Unmarshal and Parse. Two local records are made known to
 * the library by specializing Fields, which pairs each JSON key with a member pointer and, for
 * some keys, kOmitEmpty. Inner nests inside Outer both directly and in lists, so each test
 * exercises recursion as well as scalars. The expected strings pin down exact output, including
 * key order, indentation, escapes and error message texts.
 */
#include "common/json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quarn::json {
namespace {

// None of its fields carries kOmitEmpty, so a zero Inner is still written in full, as "id":0 and
// "display_name":"" in EmptyContainersStayOnOneLine.
struct Inner {
  std::int64_t ID = 0;
  std::string Name;
};

struct Outer {
  std::int64_t ID = 0;
  std::string Text;
  bool Flag = false;
  Time When;
  Inner Sub;
  std::vector<Inner> List;
  std::optional<std::vector<Inner>> Maybe;
};

}  // namespace

template <>
struct Fields<Inner> {
  static constexpr std::string_view kName = "Inner";
  // The JSON key "display_name" differs from the member name, so reads and writes use the key
  // given here.
  static constexpr auto kList =
      std::make_tuple(Field("id", &Inner::ID), Field("display_name", &Inner::Name));
};

template <>
struct Fields<Outer> {
  static constexpr std::string_view kName = "Outer";
  // Only id, text, flag and list carry kOmitEmpty, so a zero when, a zero sub and an unset maybe
  // still appear in the output: the zero time as its text and maybe as null.
  static constexpr auto kList =
      std::make_tuple(Field("id", &Outer::ID, kOmitEmpty), Field("text", &Outer::Text, kOmitEmpty),
                      Field("flag", &Outer::Flag, kOmitEmpty), Field("when", &Outer::When),
                      Field("sub", &Outer::Sub), Field("list", &Outer::List, kOmitEmpty),
                      Field("maybe", &Outer::Maybe));
};

namespace {

TEST(JSONWrite, StringEscapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"line\nfeed\ttab\rret\\", R"("line\nfeed\ttab\rret\\")"},
      {std::string("nul\x01\x1f", 5), R"("nul\u0001\u001f")"},
      {"\b\f", R"("\b\f")"},
      {"\x7f", "\"\x7f\""},
      {"sep\u2028par\u2029", R"("sep\u2028par\u2029")"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"bad\xff", R"("bad\ufffd")"},
      {"trunc\xE2\x82", R"("trunc\ufffd\ufffd")"},
      {"overlong\xC0\xAF", R"("overlong\ufffd\ufffd")"},
      {"surrogate\xED\xA0\x80", R"("surrogate\ufffd\ufffd\ufffd")"},
      {"real \xEF\xBF\xBD", "\"real \xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    // The false argument asks for compact output with no added whitespace.
    EXPECT_EQ(Dump(Value::String(c.in), false), c.want) << c.in;
  }
}

TEST(JSONWrite, RecordCompactAndIndented) {
  Outer o;
  o.ID = 7;
  // 120000000 ns is written as ".12" because trailing zeros are dropped, and the offset of 3600
  // shows the instant as 23:13:20+01:00.
  o.When = Time::FromUnix(1700000000, 120000000, 3600);
  o.Sub = {1, "x"};
  o.List = {{2, "y"}};
  // ID is 7, so it is written. Text and Flag are empty and omitted, and the unset Maybe is written
  // as null.
  auto compact = Marshal(o, false);
  ASSERT_TRUE(compact.has_value());
  EXPECT_EQ(*compact,
            R"({"id":7,"when":"2023-11-14T23:13:20.12+01:00","sub":{"id":1,"display_name":"x"},)"
            R"("list":[{"id":2,"display_name":"y"}],"maybe":null})");
  // Indented output puts each member on its own line, indents two spaces per level and puts ": "
  // after each key.
  auto indented = Marshal(o, true);
  ASSERT_TRUE(indented.has_value());
  EXPECT_EQ(*indented,
            "{\n"
            "  \"id\": 7,\n"
            "  \"when\": \"2023-11-14T23:13:20.12+01:00\",\n"
            "  \"sub\": {\n"
            "    \"id\": 1,\n"
            "    \"display_name\": \"x\"\n"
            "  },\n"
            "  \"list\": [\n"
            "    {\n"
            "      \"id\": 2,\n"
            "      \"display_name\": \"y\"\n"
            "    }\n"
            "  ],\n"
            "  \"maybe\": null\n"
            "}");
}

TEST(JSONWrite, EmptyContainersStayOnOneLine) {
  // With indentation on, an empty array is still written on one line as "[]".
  EXPECT_EQ(*Marshal(std::vector<Inner>{}, true), "[]");
  Outer o;
  // A present but empty optional is written as [] rather than null, while the empty List is
  // omitted because of kOmitEmpty.
  o.Maybe = std::vector<Inner>{};
  EXPECT_EQ(*Marshal(o, true),
            "{\n  \"when\": \"0001-01-01T00:00:00Z\",\n  \"sub\": {\n    \"id\": 0,\n"
            "    \"display_name\": \"\"\n  },\n  \"maybe\": []\n}");
  // Keys of a raw object come out in the order they were appended.
  Value obj = Value::Object();
  obj.object.emplace_back("a", Value::Object());
  obj.object.emplace_back("b", Value::Array());
  EXPECT_EQ(Dump(obj, true), "{\n  \"a\": {},\n  \"b\": []\n}");
  EXPECT_EQ(Dump(Value::Object(), true), "{}");
}

TEST(JSONWrite, TimeOutsideRangeFails) {
  Outer o;
  // Year 10000 lies beyond what the time formatter accepts, so the whole Marshal call must fail
  // with a message naming the time.
  o.When = Time::FromCivil({.year = 10000}, 0);
  auto text = Marshal(o, false);
  ASSERT_FALSE(text.has_value());
  EXPECT_NE(text.error().message().find("json: cannot write time"), std::string::npos);
}

TEST(JSONRead, FirstValueOnly) {
  struct Case {
    std::string in;
    bool ok;
    std::int64_t id;
  };
  // Only the first value is read. Leading whitespace is skipped and anything after the value is
  // ignored, but empty, blank or cut-off input fails.
  const Case cases[] = {
      {R"({"id":1} trailing garbage)", true, 1},
      {R"({"id":2}{"id":3})", true, 2},
      {"  \n{\"id\":4}\n", true, 4},
      {"", false, 0},
      {"   ", false, 0},
      {R"({"id":)", false, 0},
      {R"({"id" 1})", false, 0},
  };
  for (const auto& c : cases) {
    auto r = Unmarshal<Inner>(c.in);
    EXPECT_EQ(r.has_value(), c.ok) << c.in;
    if (r) {
      EXPECT_EQ(r->ID, c.id) << c.in;
    }
  }
  // No value at all reports "EOF", while a value that starts but is cut off reports "unexpected
  // EOF".
  EXPECT_EQ(Unmarshal<Inner>("").error().message(), "EOF");
  EXPECT_EQ(Unmarshal<Inner>("{\"id\":").error().message(), "unexpected EOF");
  auto b = Unmarshal<bool>("true false");
  ASSERT_TRUE(b.has_value());
  EXPECT_TRUE(*b);
  // Scalars follow the same first-value rule: "123x" reads as 123.
  EXPECT_EQ(*Unmarshal<std::int64_t>("123x"), 123);
}

TEST(JSONRead, KeyMatching) {
  struct Case {
    std::string in;
    std::int64_t id;
    std::string name;
  };
  // When the same field appears twice, the later key wins even if the earlier one matched exactly,
  // as in {"ID":2,"id":1} giving 1. Case folding also reaches beyond ASCII, as the long s case
  // shows. Underscores are not ignored, unknown keys are skipped together with their nested
  // values, and null leaves a field as it was, so {"id":4,"id":null} keeps 4.
  const Case cases[] = {
      {R"({"ID":5})", 5, ""},
      {R"({"Id":5,"DISPLAY_NAME":"n"})", 5, "n"},
      {R"({"id":1,"ID":2})", 2, ""},
      {R"({"ID":2,"id":1})", 1, ""},
      {R"({"id":1,"Id":2,"id":3})", 3, ""},
      {R"({"display_name":"a","displayname":"b"})", 0, "a"},
      {"{\"di\xC5\xBFplay_name\":\"long s\"}", 0, "long s"},
      {R"({"unknown":{"deep":[1,2,{"x":null}]},"id":9})", 9, ""},
      {R"({"id":null,"display_name":null})", 0, ""},
      {R"({"id":4,"id":null})", 4, ""},
  };
  for (const auto& c : cases) {
    auto r = Unmarshal<Inner>(c.in);
    ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error().message();
    EXPECT_EQ(r->ID, c.id) << c.in;
    EXPECT_EQ(r->Name, c.name) << c.in;
  }
}

TEST(JSONRead, WrongTypesFail) {
  // Each input must be refused. Cases include int64 fields given strings, fractions, exponents or
  // values above the int64 maximum, bool fields given strings or numbers, objects and arrays
  // swapped, and a bad element inside a list.
  const char* cases[] = {
      R"({"id":"1"})",
      R"({"id":1.5})",
      R"({"id":1e3})",
      R"({"id":true})",
      R"({"id":18446744073709551615})",
      R"({"text":5})",
      R"({"flag":"true"})",
      R"({"flag":1})",
      R"({"when":"yesterday"})",
      R"({"when":5})",
      R"({"sub":[]})",
      R"({"list":{}})",
      R"({"maybe":"x"})",
      R"([])",
      R"("text")",
      R"({"list":[{"id":"x"}]})",
  };
  for (const char* c : cases) {
    EXPECT_FALSE(Unmarshal<Outer>(c).has_value()) << c;
  }
  // The message names the record by its kName and the JSON key, and quotes the offending number.
  EXPECT_EQ(Unmarshal<Outer>(R"({"text":5})").error().message(),
            "json: cannot unmarshal number 5 into field Outer.text of type string");
  EXPECT_EQ(Unmarshal<bool>(R"("yes")").error().message(),
            "json: cannot unmarshal string into value of type bool");
}

TEST(JSONRead, NullsListsAndTimes) {
  // Null for sub and list leaves their defaults, while [] for maybe makes it present and empty.
  auto r = Unmarshal<Outer>(
      R"({"id":-3,"when":"2024-02-29T10:00:00.5-05:00","sub":null,"list":null,"maybe":[]})");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->ID, -3);
  // The parsed offset is kept, so formatting gives back the same text, including "-05:00".
  EXPECT_EQ(*r->When.FormatRFC3339Nano(), "2024-02-29T10:00:00.5-05:00");
  EXPECT_TRUE(r->List.empty());
  ASSERT_TRUE(r->Maybe.has_value());
  EXPECT_TRUE(r->Maybe->empty());

  auto absent = Unmarshal<Outer>(R"({"maybe":null})");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->Maybe.has_value());
  EXPECT_TRUE(absent->When.IsZero());

  // A top-level null leaves the whole record at its default values.
  auto n = Unmarshal<Outer>("null");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->ID, 0);
}

TEST(JSONRead, InvalidUTF8ReadsAsReplacement) {
  // An invalid byte inside a string is read as the three-byte UTF-8 replacement character rather
  // than rejected.
  auto r = Unmarshal<Inner>("{\"display_name\":\"a\xff\"}");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->Name, "a\xEF\xBF\xBD");
}

TEST(JSONRead, DeepNestingIsRefused) {
  // Parse must return an error for 20000 nested opening brackets.
  std::string deep(20000, '[');
  EXPECT_FALSE(Parse(deep).has_value());
}

}  // namespace
}  // namespace quarn::json
