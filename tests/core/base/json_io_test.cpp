/*
 * Checks how JSON is written, parsed and stored in files. Dumped text is compared byte for byte,
 * so indentation, key order and number form all belong to the contract. Failed parses must come
 * back as an empty optional, with the position in an error struct when the caller passes one. The
 * file cases join both halves inside a temporary directory.
 */
#include "core/base/json_io.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace qv {
namespace {

TEST(JsonIo, DumpRules) {
  const Json j = Json::parse(R"({"name": "삼성전자", "int": 30, "num": 2.0, "frac": 0.1, "list": [1, 2.5], "empty": {}})");
  EXPECT_EQ(dump_json(j),
            "{\n  \"name\": \"삼성전자\",\n  \"int\": 30,\n  \"num\": 2.0,\n  \"frac\": 0.1,\n"
            "  \"list\": [\n    1,\n    2.5\n  ],\n  \"empty\": {}\n}");
  // 2.0 has to stay a float after parsing, or it would be dumped as 2 and change type on the next
  // read.
  EXPECT_TRUE(j["num"].is_number_float());
  EXPECT_TRUE(j["int"].is_number_integer());
}

TEST(JsonIo, InvalidUtf8IsReplacedNotThrown) {
  const Json j = std::string("bad \xFF byte");
  EXPECT_EQ(dump_json(j), "\"bad \xEF\xBF\xBD byte\"");
}

TEST(JsonIo, ParseSkipsBomAndRejectsGarbage) {
  EXPECT_EQ(parse_json("\xEF\xBB\xBF{\"a\": 1}"), (Json{{"a", 1}}));
  EXPECT_FALSE(parse_json("{oops").has_value());
  EXPECT_FALSE(parse_json("").has_value());
  EXPECT_FALSE(parse_json("{} trailing").has_value());
}

TEST(JsonIo, ParseErrorSaysWhereWithoutQuotingTheText) {
  struct Case {
    std::string text;
    size_t byte, line, column;
  };
  const std::vector<Case> cases = {
      // The position of the last character read.
      {"", 0, 1, 1},
      {"{oops", 2, 1, 2},
      {"\xEF\xBB\xBF{oops", 5, 1, 5},  // counted in the text as given, mark included
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", 19, 3, 7},
      {"{\"url\": \"https://h.example/secret-token", 39, 1, 39},
      // A number beyond a double's range: where it is written (once thrown past the caller).
      {"{\n  \"x\": 1e999}", 10, 2, 8},
  };
  for (const auto& c : cases) {
    JsonParseError err;
    EXPECT_FALSE(parse_json(c.text, &err).has_value()) << c.text;
    EXPECT_EQ(err.byte, c.byte) << c.text;
    EXPECT_EQ(err.line, c.line) << c.text;
    EXPECT_EQ(err.column, c.column) << c.text;
    EXPECT_FALSE(err.reason.empty()) << c.text;
    EXPECT_EQ(err.reason.find("oops"), std::string::npos) << err.reason;
    EXPECT_EQ(err.reason.find("secret"), std::string::npos) << err.reason;
    EXPECT_EQ(err.reason.find("json.exception"), std::string::npos) << err.reason;
  }
  // A successful parse leaves the caller's struct at its default.
  JsonParseError untouched;
  EXPECT_EQ(parse_json("{\"a\": 1}", &untouched), (Json{{"a", 1}}));
  EXPECT_EQ(untouched.byte, 0u);
}

TEST(JsonIo, FilesRoundTripInKeyOrder) {
  test::TempDir dir;
  // Nothing here creates folder p beforehand, so the atomic write is expected to make it.
  const auto path = dir.path() / "p" / "state.json";
  Json j = Json::object();
  j["z"] = 1;
  j["a"] = "한글";
  j["m"] = 1.5;
  write_json_atomic(path, j, TempFileName::unique_name(".tmp_", ""));
  EXPECT_EQ(test::read_file(path), "{\n  \"z\": 1,\n  \"a\": \"한글\",\n  \"m\": 1.5\n}");
  EXPECT_EQ(read_json_file(path)->begin().key(), "z");
  write_json_file(dir.path() / "direct.json", Json::array());
  EXPECT_EQ(test::read_file(dir.path() / "direct.json"), "[]");
  EXPECT_FALSE(read_json_file(dir.path() / "missing.json").has_value());
  test::write_file(dir.path() / "bad.json", "not json");
  EXPECT_FALSE(read_json_file(dir.path() / "bad.json").has_value());
}

}  // namespace
}  // namespace qv
