#include "core/base/json_build.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace qv {
namespace {

// The document with the kind of every value, which dump() alone does not show (5 may be signed or not).
std::string typed(const Json& v) {
  std::string out = std::to_string(static_cast<int>(v.type())) + ":";
  if (v.is_object()) {
    for (const auto& [k, m] : v.items()) out += "{" + k + "=" + typed(m) + "}";
  } else if (v.is_array()) {
    for (const auto& m : v) out += "[" + typed(m) + "]";
  } else {
    out += v.dump();
  }
  return out;
}

// The linear parser's answer for `text` is the stock parser's: the same refusal, or the same document.
::testing::AssertionResult reads_as_the_stock_parser(const std::string& text) {
  std::string_view view = text;
  if (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  const Json expected = Json::parse(view, nullptr, false);
  const auto got = parse_json_linear(text);
  if (expected.is_discarded()) {
    if (!got) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "read what the library refuses: " << text;
  }
  if (!got) return ::testing::AssertionFailure() << "refused what the library reads: " << text;
  if (typed(*got) != typed(expected))
    return ::testing::AssertionFailure() << typed(*got) << " instead of " << typed(expected);
  return ::testing::AssertionSuccess();
}

// The linear parser gives exactly what the stock parser gives, key order and repeated keys included.
TEST(JsonBuild, ParsesAsTheStockParserDoes) {
  std::string big = "{";
  for (int i = 0; i < 300; ++i)
    big += (i ? "," : "") + std::string("\"k") + std::to_string(i % 200) + "\":" + std::to_string(i);
  big += "}";
  // Keys alike in length and first and last letters, some repeated, in an object of a few dozen members.
  std::string alike = "{";
  for (int i = 0; i < 40; ++i)
    alike += (i ? "," : "") + std::string("\"k") + std::to_string(10 + i % 27) + "x\":" + std::to_string(i);
  alike += "}";
  std::string distinct = "{";
  for (int i = 0; i < 60; ++i)
    distinct += (i ? "," : "") + std::string("\"k") + std::to_string(10 + i) + "x\":1";
  distinct += "}";
  const std::vector<std::string> texts = {
      "{}",
      "[]",
      "null",
      "1",
      "-2",
      "18446744073709551615",
      "2.0",
      "1e400x",
      "\"삼성전자\"",
      R"({"b":1,"a":{"z":[1,2,{"y":null}],"x":true},"c":"\u00e9"})",
      R"({"a":1,"b":2,"a":3})",  // repeated key: first position, last value
      R"({"a":{"p":1},"b":[],"a":{"q":2}})",
      R"([{"a":1,"a":2},{"b":[{"c":1,"c":{}}]}])",
      // Objects at one depth with more members than the one before: the first ones, nested containers
      // and repeated keys on either side of that.
      R"([{"a":1},{"a":1,"b":2,"c":{"x":1}},{"a":{"p":1,"q":2,"r":3},"b":[{"z":1},{"z":1,"y":2,"z":3,"w":[]}],"a":4}])",
      "\xEF\xBB\xBF{\"bom\":1}",
      big,
      alike,
      distinct,
      // Each way the plain reading takes, and each place where it hands over to the library.
      " \t\r\n{ \"a\" : [ 1 , 2 ] , \"b\" : { } }\n",
      "0",
      "-0",
      "123456789012345678",
      "-123456789012345678",
      "1234567890123456789",
      "-9223372036854775808",
      "-9223372036854775809",
      "18446744073709551616",
      "1.5",
      "-0.0",
      "1e5",
      "1E+5",
      "2.5e-3",
      "0.1",
      "1e-320",
      "1e400",
      "01",
      "1.",
      ".5",
      "-",
      "1e",
      "+1",
      "tru",
      "nul",
      "truex",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "[1 2]",
      "\"tab\there\"",
      "\"esc \\\" \\u00e9 \\n\"",
      "\"del \x7f\"",
      "\"bad \xff\"",
      "\"open",
      std::string("\"nul\0\"", 6),
      "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"
      "]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
      R"({"x":{"x":{"x":{"x":1}},"y":[true,false,null,-1,2.25,"s"]})",
  };
  for (const auto& t : texts) EXPECT_TRUE(reads_as_the_stock_parser(t));
}

TEST(JsonBuild, RefusesWhatIsNotJson) {
  for (const char* t : {"", "{", "{\"a\":}", "[1,]", "{\"a\":1} x", "nul", "\"\\x\""})
    EXPECT_FALSE(parse_json_linear(t).has_value()) << t;
}

TEST(JsonBuild, AppendKeepsTheOrderGiven) {
  Json o = Json::object();
  json_append(o, "b", 1);
  json_append(o, "a", Json::array({1, 2}));
  EXPECT_EQ(o.dump(), R"({"b":1,"a":[1,2]})");
  EXPECT_EQ(o["a"][1], 2);
}

std::string library_text(const Json& v, int indent) {
  return v.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// Values that take each path of the writer: plain and escaped text, UTF-8 (valid and not), every kind of
// number, nesting, empty containers.
std::vector<Json> writer_cases() {
  Json nested = Json::object();
  nested["peak_price"] = 12000.0;
  nested["tp_fired"] = Json::object({{"20", "2024-01-15 09:30:00"}});
  nested["list"] =
      Json::array({1, Json::array(), Json::object(), Json::array({Json::object({{"a", nullptr}})})});
  return {
      Json(),
      true,
      false,
      0,
      -7,
      std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::uint64_t>::max(),
      1.0,
      -0.0,
      0.1,
      10500.0,
      1e300,
      -2.5e-8,
      std::nan(""),
      std::numeric_limits<double>::infinity(),
      "",
      "2024-01-15 09:30:00",
      "삼성전자",
      "quote \" and \\ back",
      "tab\there\nline\x01\x1f\x7f",
      "bad \xff\xfe utf-8 \xc3",
      Json::object(),
      Json::array(),
      Json::object({{"키", "값"}, {"a\"b", 1}, {"", Json::array({1.5, "x"})}}),
      nested,
      Json::array({nested, nested}),
  };
}

// Every value, alone and inside a document, at each indentation, reads exactly as the library writes it.
TEST(JsonWriter, WritesWhatTheLibraryWrites) {
  const auto cases = writer_cases();
  Json all = Json::object();
  for (size_t i = 0; i < cases.size(); ++i) all["k" + std::to_string(i)] = cases[i];
  for (int indent : {-1, 0, 2, 4}) {
    for (const auto& v : cases)
      EXPECT_EQ(json_to_text(v, indent), library_text(v, indent)) << library_text(v, -1);
    EXPECT_EQ(json_to_text(all, indent), library_text(all, indent)) << indent;
    EXPECT_EQ(json_to_text(Json::array({all, cases}), indent),
              library_text(Json::array({all, cases}), indent));
  }
}

// Whole numbers have a short way of their own: around its limits, and at random inside them.
TEST(JsonWriter, WritesWholeNumbersAsTheLibraryDoes) {
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                10500.0,
                                1e14,
                                999999999999999.0,
                                1e15,
                                -1e15,
                                1e15 + 2,
                                123456789012345.0,
                                -999999999999999.0,
                                9007199254740992.0,
                                1e300};
  std::mt19937_64 rng(15);
  for (int i = 0; i < 2000; ++i) {
    const double v = std::trunc(std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 53)));
    values.push_back(i % 2 ? v : -v);
  }
  for (double v : values)
    for (int indent : {-1, 2}) ASSERT_EQ(json_to_text(Json(v), indent), library_text(Json(v), indent)) << v;
}

// A random document of nulls, integers, doubles, `words`, booleans, objects and arrays (fewer than
// `max_members` members each, at most five levels deep).
Json random_document(std::mt19937& rng, const std::vector<std::string>& words, unsigned max_members,
                     int depth = 0) {
  switch (rng() % (depth > 3 ? 5 : 7)) {
    case 0:
      return nullptr;
    case 1:
      return static_cast<std::int64_t>(rng()) - (1LL << 31);
    case 2:
      return std::ldexp(static_cast<double>(rng()), static_cast<int>(rng() % 80) - 40);
    case 3:
      return words[rng() % words.size()];
    case 4:
      return rng() % 2 == 0;
    case 5: {
      Json o = Json::object();
      for (unsigned n = rng() % max_members; n > 0; --n)
        o[words[rng() % words.size()] + std::to_string(n)] =
            random_document(rng, words, max_members, depth + 1);
      return o;
    }
    default: {
      Json a = Json::array();
      for (unsigned n = rng() % max_members; n > 0; --n)
        a.push_back(random_document(rng, words, max_members, depth + 1));
      return a;
    }
  }
}

// Signed and unsigned whole numbers of every length, at each power of ten and either side of it, and
// either side of 2^32.
TEST(JsonWriter, WritesIntegersOfEveryLengthAsTheLibraryDoes) {
  std::vector<Json> values = {std::numeric_limits<std::int64_t>::min(),
                              std::numeric_limits<std::int64_t>::max(),
                              std::numeric_limits<std::uint64_t>::max(),
                              4294967295LL,
                              4294967296LL,
                              -4294967296LL,
                              429496729600LL,
                              4294967296.0,
                              4294967295.0};
  for (std::uint64_t p = 1; p <= 10'000'000'000'000'000'000ULL; p *= 10) {
    for (std::uint64_t v : {p - 1, p, p + 1}) {
      values.push_back(v);
      if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        values.push_back(static_cast<std::int64_t>(v));
        values.push_back(-static_cast<std::int64_t>(v));
      }
    }
    if (p == 10'000'000'000'000'000'000ULL) break;
  }
  for (const Json& v : values) ASSERT_EQ(json_to_text(v, -1), library_text(v, -1)) << library_text(v, -1);
}

// Random documents (fixed seed, so every run checks the same ones).
TEST(JsonWriter, WritesRandomDocumentsAsTheLibraryDoes) {
  std::mt19937 rng(19);
  const std::vector<std::string> words = {"a", "last_price", "삼성", "x\"y", "\n", "\xe2\x82", "2024-01-15"};
  for (int i = 0; i < 300; ++i) {
    const Json doc = random_document(rng, words, 5);
    for (int indent : {-1, 2})
      ASSERT_EQ(json_to_text(doc, indent), library_text(doc, indent)) << library_text(doc, -1);
  }
}

// What the writer writes (random documents, both forms) reads back as the library reads it.
TEST(JsonBuild, ReadsWrittenDocumentsAsTheStockParserDoes) {
  std::mt19937 rng(7);
  const std::vector<std::string> words = {"a", "last_price", "삼성", "x\"y", "2024-01-15 09:30:00", "\x7f"};
  for (int i = 0; i < 300; ++i) {
    const Json doc = random_document(rng, words, 6);
    for (int indent : {-1, 2}) {
      const std::string text = json_to_text(doc, indent);
      const auto got = parse_json_linear(text);
      ASSERT_TRUE(got.has_value()) << text;
      ASSERT_EQ(typed(*got), typed(Json::parse(text))) << text;
    }
  }
}

// The indented text made from the compact one is the document written indented.
TEST(JsonWriter, IndentsCompactTextAsTheLibraryWritesIt) {
  std::mt19937 rng(23);
  const std::vector<std::string> words = {"a", "{", "}", "[]", ",", ":", "x\"y", "\\", "\\\"", "삼성", ""};
  std::vector<Json> docs = writer_cases();
  for (int i = 0; i < 300; ++i) docs.push_back(random_document(rng, words, 5));
  // Many small values deep down: the laid-out text is many times the compact one.
  Json deep = Json::array({Json::array({Json::array({Json::array()})})});
  for (int i = 0; i < 3000; ++i) deep[0][0][0].push_back(i % 10);
  docs.push_back(deep);
  for (const auto& doc : docs)
    for (int indent : {-1, 0, 2, 4})
      ASSERT_EQ(json_indent_text(json_to_text(doc, -1), indent), library_text(doc, indent))
          << library_text(doc, -1);
}

// An object written member by member is the object written whole.
TEST(JsonWriter, WritesAnObjectMemberByMember) {
  const auto cases = writer_cases();
  for (int indent : {-1, 2}) {
    Json whole = Json::object();
    std::string out;
    JsonWriter w(out, indent);
    w.begin_object();
    for (size_t i = 0; i < cases.size(); ++i) {
      whole["m" + std::to_string(i)] = cases[i];
      w.member("m" + std::to_string(i), cases[i]);
    }
    w.end_object();
    EXPECT_EQ(out, library_text(whole, indent));

    std::string empty;
    JsonWriter e(empty, indent);
    e.begin_object();
    e.end_object();
    EXPECT_EQ(empty, "{}");
  }
}

// Strings from bytes that take each branch of the UTF-8 check and of the escapes: each kind of sequence
// at its bounds, cut short, overlong, surrogates, beyond U+10FFFF, at every place in an eight-byte word.
std::vector<std::string> byte_strings() {
  std::vector<std::string> out = {
      "",
      "plain ascii, longer than a word",
      "\x7f del",
      "\xc2\x80 \xdf\xbf",          // two bytes, lowest and highest
      "\xe0\xa0\x80 \xef\xbf\xbf",  // three bytes
      "\xed\x9f\xbf",               // just below the surrogates
      "\xed\xa0\x80",               // a surrogate
      "\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\xc0\x80",          // overlong
      "\xc1\xbf",
      "\xe0\x9f\xbf",
      "\xf0\x8f\xbf\xbf",
      "\xf5\x80\x80\x80",
      "\x80 lone continuation",
      "cut \xe2\x82",
      "cut \xf0\x9f\x98",
      "\xc3",
      "삼성전자 005930",
      "SK하이닉스 \"우\" \\ \t\n\r\b\f\x01\x1f",
      std::string("nul \0 inside", 12),
  };
  const std::vector<std::string> pieces = {
      "a",    "\"",   "\\",           "\n",   "\x01", "\x7f", "\xc3\xa9", "한", "\xf0\x9f\x98\x80",
      "\xc3", "\xa9", "\xed\xa0\x80", "\xff", " "};
  std::mt19937 rng(31);
  for (int i = 0; i < 400; ++i) {
    std::string s(rng() % 9, 'x');  // moves the rest to every place in a word
    for (unsigned n = rng() % 6; n > 0; --n) s += pieces[rng() % pieces.size()];
    out.push_back(s);
  }
  return out;
}

// Text of every kind is written as the library writes it, as a value and as a key, at each indentation,
// and laid out again from the compact text.
TEST(JsonWriter, WritesTextAsTheLibraryDoes) {
  for (const std::string& s : byte_strings()) {
    const Json doc = Json::object({{s, Json::array({s, 1})}});
    for (int indent : {-1, 2}) {
      ASSERT_EQ(json_to_text(Json(s), indent), library_text(Json(s), indent)) << s;
      ASSERT_EQ(json_to_text(doc, indent), library_text(doc, indent)) << s;
      ASSERT_EQ(json_indent_text(library_text(doc, -1), indent), library_text(doc, indent)) << s;
    }
    std::string out;
    JsonWriter w(out, -1);
    w.text(s);
    ASSERT_EQ(out, library_text(Json(s), -1)) << s;
  }
}

// Strings as the library reads them: raw bytes of every kind, and the escapes (surrogate pairs, lone
// surrogates, bad hex, unknown letters), as values and as keys.
TEST(JsonBuild, ReadsTextAsTheStockParserDoes) {
  std::vector<std::string> bodies = byte_strings();
  for (const char* escaped : {"\\u00e9",
                              "\\u00E9",
                              "\\u0000",
                              "\\u001f",
                              "\\u007f",
                              "\\u0800",
                              "\\uffff",
                              "\\ud83d\\ude00",
                              "\\uD83D\\uDE00",
                              "\\ud83d",
                              "\\ud83dx",
                              "\\ud83d\\u0041",
                              "\\ude00",
                              "\\udbff\\udfff",
                              "\\u12",
                              "\\u12g4",
                              "\\/\\b\\f\\n\\r\\t\\\"\\\\",
                              "\\x",
                              "\\",
                              "a\\u0041b\\nc"})
    bodies.push_back(escaped);
  for (const std::string& body : bodies) {
    for (const std::string& text : {"\"" + body + "\"", "{\"" + body + "\":[\"" + body + "\",1]}"})
      ASSERT_TRUE(reads_as_the_stock_parser(text));
  }
}

// Decimal numbers of every length of digits, point and exponent, near the bounds of the short way
// (2^53, 10^22) and past them, read to the same double as the stock parser reads them.
TEST(JsonBuild, ReadsNumbersAsTheStockParserDoes) {
  std::vector<std::string> texts = {"9007199254740992.0",
                                    "9007199254740993.0",
                                    "9007199254740993e-3",
                                    "1e22",
                                    "1e23",
                                    "1.5e-22",
                                    "1.5e-23",
                                    "123456789012345678901234.5",
                                    "0.000000000000000000000000001",
                                    "4.35",
                                    "-4.35",
                                    "-0.0",
                                    "0.10000000000000001",
                                    "1e-1000",
                                    "2e1000",
                                    "1e0000000000000000000000001",
                                    "12.5E+2",
                                    "7e-0"};
  std::mt19937_64 rng(41);
  for (int i = 0; i < 3000; ++i) {
    std::string digits = std::to_string(rng() >> (rng() % 64));
    std::string text = (rng() % 2 ? "-" : "") + digits.substr(0, 1 + rng() % digits.size());
    if (text.size() > 2 && text[text.size() - 1] != '-') {
      const std::size_t point = 1 + rng() % (text.size() - 1);
      if (std::isdigit(static_cast<unsigned char>(text[point - 1])) && rng() % 3) text.insert(point, ".");
    }
    if (text.find('.') == std::string::npos && rng() % 2) text += ".0";
    if (rng() % 3 == 0) text += "e" + std::to_string(static_cast<int>(rng() % 60) - 30);
    if (text.size() > 1 && text[text.front() == '-' ? 1 : 0] == '0' &&
        std::isdigit(static_cast<unsigned char>(text[text.front() == '-' ? 2 : 1])))
      continue;  // a leading zero: not JSON
    texts.push_back(text);
  }
  for (const std::string& text : texts) ASSERT_TRUE(reads_as_the_stock_parser(text));
}

// Pieces written in a batch, and the text written to directly around it, come out in order and nothing
// more: the room kept during the batch is cut back when it ends.
TEST(JsonWriter, BatchKeepsTheOrderOfPiecesAndTheTextAroundIt) {
  std::string out = "[";
  JsonWriter w(out, -1);
  for (int i = 0; i < 3; ++i) {
    if (i > 0) out += ',';
    JsonWriter::Batch batch(w);
    w.raw("{\"n\":");
    w.number(i + 0.5);
    w.raw(",\"name\":");
    w.text(std::string(600, 'x') + "삼성 \xff");  // longer than the room made at once; bytes for the library
    w.raw("}");
  }
  out += ']';
  Json expected = Json::array();
  for (int i = 0; i < 3; ++i)
    expected.push_back({{"n", i + 0.5}, {"name", std::string(600, 'x') + "삼성 \xff"}});
  EXPECT_EQ(out, library_text(expected, -1));
}

// The writer says its text is exact for the values whose text parses back to an equal value.
TEST(JsonWriter, ExactAgreesWithWritingAndParsing) {
  for (const auto& v : writer_cases()) {
    std::string text;
    JsonWriter w(text, -1);
    w.value(v);
    const auto back = parse_json_linear(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(w.exact(), *back == v) << text;
    std::string inside;
    JsonWriter in(inside, -1);
    in.begin_object();
    in.member("a", Json::array({1, v}));
    in.end_object();
    EXPECT_EQ(in.exact(), *back == v) << text;
  }
  for (const std::string& s : byte_strings()) {
    std::string text;
    JsonWriter w(text, -1);
    w.begin_object();
    w.member(s, Json(s));
    w.end_object();
    const auto back = parse_json_linear(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(w.exact(), *back == Json::object({{s, s}})) << text;
  }
}

}  // namespace
}  // namespace qv
