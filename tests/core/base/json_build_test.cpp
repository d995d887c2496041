#include "core/base/json_build.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// The linear parser gives exactly what the stock parser gives, key order and repeated keys included.
TEST(JsonBuild, ParsesAsTheStockParserDoes) {
  std::string big = "{";
  for (int i = 0; i < 300; ++i)
    big += (i ? "," : "") + std::string("\"k") + std::to_string(i % 200) + "\":" + std::to_string(i);
  big += "}";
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
      "\xEF\xBB\xBF{\"bom\":1}",
      big,
  };
  for (const auto& t : texts) {
    std::string_view view = t;
    if (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
    const Json expected = Json::parse(view, nullptr, false);
    const auto got = parse_json_linear(t);
    if (expected.is_discarded()) {
      EXPECT_FALSE(got.has_value()) << t;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << t;
    EXPECT_EQ(got->dump(), expected.dump()) << t;
  }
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

}  // namespace
}  // namespace qv
