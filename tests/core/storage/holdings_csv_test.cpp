#include "core/storage/holdings_csv.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/csv.h"
#include "core/base/i18n.h"
#include "support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

const std::string HEADER =
    "code,name,market,qty,buy_price,target_price,trailing_pct,stop_loss_pct,active,buy_date";

HoldingsRows parse(const std::string& text) {
  auto t = parse_csv_table(text);
  EXPECT_TRUE(t);
  return t ? parse_holdings(*t, 0.1, 0.08) : HoldingsRows{};
}

TEST(HoldingsRows, EveryLeftOutRowHasItsLineAndReason) {
  set_language("en");  // the reasons in English; the monitor test checks the Korean ones
  const HoldingsRows r = parse(HEADER +
                               "\r\n"
                               "005930,삼성전자,KS,10,70000,0,0.1,0.08,1,2024-01-02\r\n"  // 2
                               ",nameless,KS,1,1,0,0.1,0.08,1,\r\n"                       // 3
                               "A1,a,KS,abc,100,0,0.1,0.08,1,\r\n"                        // 4
                               "A2,a,KS,10,inf,0,0.1,0.08,1,\r\n"                         // 5
                               "A3,a,KS,10,100,0,0.1,1e999,1,\r\n"                        // 6
                               "\r\n"                                                     // 7 blank
                               "A4,a,KS,-1,100,0,0.1,0.08,1,\r\n"                         // 8
                               "A5,a,KS,1,-100,0,0.1,0.08,1,\r\n"                         // 9
                               "A6,a,KS,1,100,-5,0.1,0.08,1,\r\n"                         // 10
                               "A7,a,HK,1,100,0,0.1,0.08,1,\r\n"                          // 11
                               "005930,again,ks,1,100,0,0.1,0.08,1,\r\n"                  // 12 (ks is KS)
                               "005930,twin,ET,1,100,0,0.1,0.08,1,\r\n"  // 13 (ET is stored as KS)
                               "\"A8\",\"multi\r\nline\",us,1,100,0,0.1,0.08,0,\r\n"  // 14-15
                               "A9,after,KQ,1,100,,,,,\r\n");                         // 16
  struct Want {
    std::size_t line;
    std::string reason;
  };
  const std::vector<Want> want = {
      {3, "empty code"},
      {4, "qty is not a finite number: abc"},
      {5, "buy_price is not a finite number: inf"},
      {6, "stop_loss_pct is not a finite number: 1e999"},
      {8, "negative qty: -1"},
      {9, "negative buy_price: -100"},
      {10, "negative target_price: -5"},
      {11, "unknown market HK (KS, KQ, ET or US)"},
      {12, "repeats the holding 005930.KS of line 2"},
      {13, "repeats the holding 005930.KS of line 2"},
  };
  ASSERT_EQ(r.skipped.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(r.skipped[i].line, want[i].line) << i;
    EXPECT_EQ(r.skipped[i].reason, want[i].reason) << i;
  }
  ASSERT_EQ(r.holdings.size(), 3u);
  EXPECT_EQ(r.holdings[0].name, "삼성전자");
  EXPECT_EQ(r.holdings[0].buy_date, "2024-01-02");
  EXPECT_EQ(r.holdings[1].code, "A8");
  EXPECT_EQ(r.holdings[1].market, "US");
  EXPECT_EQ(r.holdings[1].name, "multi\r\nline");
  EXPECT_FALSE(r.holdings[1].active);
  EXPECT_EQ(r.holdings[2].code, "A9");
  EXPECT_EQ(r.holdings[2].trailing_pct, 0.1);
  EXPECT_EQ(r.holdings[2].stop_loss_pct, 0.08);
  EXPECT_TRUE(r.holdings[2].active);
}

TEST(HoldingsRows, ZeroAndEmptyNumbersAreKept) {
  const HoldingsRows r = parse("code,qty,buy_price,market\nA,0,0,\nB,,,kq\n");
  EXPECT_TRUE(r.skipped.empty());
  ASSERT_EQ(r.holdings.size(), 2u);
  EXPECT_EQ(r.holdings[0].market, "KS");
  EXPECT_EQ(r.holdings[1].market, "KQ");
}

TEST(HoldingsFileTest, ABadFileIsAnErrorNamingWhatIsWrong) {
  set_language("en");  // the reasons in English; the monitor test checks the Korean ones
  test::TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no file
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"missing.csv", std::nullopt, "cannot read "},
           {"empty.csv", std::string(), "has no header row"},
           {"blank.csv", std::string("\xEF\xBB\xBF\r\n\r\n"), "has no header row"},
           {"nocode.csv", std::string("name,qty\nx,1\n"), "has no code column"},
           {"norows.csv", HEADER + "\n", "has no usable holding row"},
           {"allbad.csv", HEADER + "\n,x,KS,1,1,0,0.1,0.08,1,\n", "has no usable holding row"},
       }) {
    const fs::path path = dir.path() / c.name;
    if (c.bytes) test::write_file(path, *c.bytes);
    const HoldingsFile f = read_holdings_file(path);
    EXPECT_NE(f.error.find(c.error), std::string::npos) << c.name << ": " << f.error;
    EXPECT_NE(f.error.find(c.name), std::string::npos) << c.name << ": " << f.error;
  }
  // A header with spaces around its names still names the columns.
  const fs::path spaced = dir.path() / "spaced.csv";
  test::write_file(spaced, " code , qty \nA,3\n");
  const HoldingsFile f = read_holdings_file(spaced);
  EXPECT_EQ(f.error, "");
  ASSERT_EQ(f.rows.holdings.size(), 1u);
  EXPECT_EQ(f.rows.holdings[0].qty, 3);
}

TEST(SpreadsheetNumber, GroupedDecimalMarkAndPercent) {
  struct Case {
    const char* text;
    char mark;
    bool percent;
    std::optional<double> value;
  };
  const std::vector<Case> cases = {
      {"52,000", '.', false, 52000},
      {" 1,234,567.5 ", '.', false, 1234567.5},
      {"-1,000", '.', false, -1000},
      {"52000", '.', false, 52000},
      {"52,00", '.', false, std::nullopt},
      {"1234,567", '.', false, std::nullopt},
      {"10%", '.', true, 0.1},
      {"12.5 %", '.', true, 0.125},
      {"10%", '.', false, std::nullopt},
      {"0.1", '.', true, 0.1},
      {"0,1", ',', false, 0.1},
      {"52.000,5", ',', false, 52000.5},
      {"10,5%", ',', true, 0.105},
      {"0.1", ',', false, std::nullopt},
      {"abc", '.', false, std::nullopt},
      {"", '.', false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto v = spreadsheet_number(c.text, c.mark, c.percent);
    ASSERT_EQ(v.has_value(), c.value.has_value()) << c.text;
    if (v) {
      EXPECT_DOUBLE_EQ(*v, *c.value) << c.text;
    }
  }
}

TEST(FullCode, KoreanDigitsArePaddedToSix) {
  EXPECT_EQ(full_code("5930", "KS"), "005930");
  EXPECT_EQ(full_code("69500", "ET"), "069500");
  EXPECT_EQ(full_code("35720", "KQ"), "035720");
  EXPECT_EQ(full_code("005930", "KS"), "005930");
  EXPECT_EQ(full_code("1234", "US"), "1234");  // a US symbol is left alone
  EXPECT_EQ(full_code("A5930", "KS"), "A5930");
}

TEST(HoldingsRows, AsASpreadsheetSavesThem) {
  set_language("en");  // the reasons in English; the monitor test checks the Korean ones
  const HoldingsRows r = parse(HEADER +
                               "\r\n"
                               "5930,삼성전자,KS,10,\"52,000\",\" 60,000 \",10%,8 %,1,\r\n"  // 2
                               "005930,again,KS,1,100,0,0.1,0.08,1,\r\n"                     // 3
                               "AAPL,Apple,US, 3 ,\"1,180.5\",0,12%,0.1,1,\r\n");            // 4
  ASSERT_EQ(r.holdings.size(), 2u);
  EXPECT_EQ(r.holdings[0].code, "005930");
  EXPECT_EQ(r.holdings[0].buy_price, 52000);
  EXPECT_EQ(r.holdings[0].target_price, 60000);
  EXPECT_DOUBLE_EQ(r.holdings[0].trailing_pct, 0.1);
  EXPECT_DOUBLE_EQ(r.holdings[0].stop_loss_pct, 0.08);
  EXPECT_EQ(r.holdings[1].qty, 3);
  EXPECT_EQ(r.holdings[1].buy_price, 1180.5);
  ASSERT_EQ(r.skipped.size(), 1u);
  EXPECT_EQ(r.skipped[0].line, 3u);
  EXPECT_EQ(r.skipped[0].reason, "repeats the holding 005930.KS of line 2");
}

TEST(HoldingsFileTest, ASemicolonFileUsesTheCommaAsDecimalMark) {
  test::TempDir dir;
  const fs::path file = dir.path() / "semi.csv";
  test::write_file(
      file,
      "code;name;market;qty;buy_price;target_price;trailing_pct;stop_loss_pct;active;buy_date\r\n"
      "5930;삼성전자;KS;10;52.000,5;0;0,1;8%;1;\r\n"
      "AAPL;\"Apple; Inc\";US;2;180,25;0;;;1;\r\n");
  const HoldingsFile f = read_holdings_file(file, 0.12, 0.09);
  ASSERT_TRUE(f.error.empty()) << f.error;
  ASSERT_EQ(f.rows.holdings.size(), 2u);
  EXPECT_EQ(f.rows.holdings[0].code, "005930");
  EXPECT_DOUBLE_EQ(f.rows.holdings[0].buy_price, 52000.5);
  EXPECT_DOUBLE_EQ(f.rows.holdings[0].trailing_pct, 0.1);
  EXPECT_DOUBLE_EQ(f.rows.holdings[0].stop_loss_pct, 0.08);
  EXPECT_EQ(f.rows.holdings[1].name, "Apple; Inc");
  EXPECT_DOUBLE_EQ(f.rows.holdings[1].buy_price, 180.25);
  EXPECT_DOUBLE_EQ(f.rows.holdings[1].trailing_pct, 0.12);
}

}  // namespace
}  // namespace qv
