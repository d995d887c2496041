/*
 * Checks the texts shown for holdings whose price could not be fetched: the card of a single
 * holding, the warning line when every fetch failed, and the section header. The functions take
 * plain values and return finished strings, so the tests compare whole texts.
 */
#include "core/rules/unpriced_view.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

Position holding(const std::string& code, const std::string& market, const std::string& name = "삼성전자") {
  Position p;
  p.code = code;
  p.market = market;
  p.name = name;
  p.qty = 10;
  p.buy_price = 60000;
  return p;
}

// A last price of 0 and an empty date stand for nothing stored, and both are shown as a dash.
struct CardCase {
  const char* what;
  Position p;
  double last;
  const char* date;
  UnpricedCardTexts want;
};

TEST(UnpricedView, CardTexts) {
  // Won prices are shown without decimals, so 34250.4 becomes 34,250. The US holding gets a dollar
  // sign and two decimals.
  const CardCase cases[] = {
      {"won with a stored price",
       holding("005930", "KS"),
       71500,
       "2026-01-02",
       {"삼성전자", "005930.KS", "71,500", "2026-01-02"}},
      {"an ETF keeps its own market",
       holding("069500", "ET", "KODEX 200"),
       34250.4,
       "2026-01-02",
       {"KODEX 200", "069500.ET", "34,250", "2026-01-02"}},
      {"dollars",
       holding("AAPL", "US", "Apple"),
       189.25,
       "2026-01-02",
       {"Apple", "AAPL.US", "$189.25", "2026-01-02"}},
      {"no stored price", holding("005930", "KS"), 0, "", {"삼성전자", "005930.KS", "—", "—"}},
      {"a price without its day",
       holding("005930", "KS"),
       71500,
       "",
       {"삼성전자", "005930.KS", "71,500", "—"}},
      {"no name: the code", holding("005930", "KS", ""), 0, "", {"005930", "005930.KS", "—", "—"}},
  };
  for (const CardCase& c : cases) {
    const UnpricedCardTexts t = unpriced_card_texts(c.p, c.last, c.date);
    EXPECT_EQ(t.name, c.want.name) << c.what;
    EXPECT_EQ(t.code_text, c.want.code_text) << c.what;
    EXPECT_EQ(t.last_price, c.want.last_price) << c.what;
    EXPECT_EQ(t.last_date, c.want.last_date) << c.what;
  }
}

// The time of the last success is cut to the minute, 10:30:12 to 10:30, and an empty one becomes a
// dash.
TEST(UnpricedView, AllFailedLineNamesTheCountAndTheLastSuccess) {
  EXPECT_EQ(all_unpriced_line(3, "2026-01-05 10:30:12"),
            "⚠️ 가격 조회 실패: 3종목 — 네트워크 또는 시세 서버를 확인하세요 (마지막 조회 성공: 2026-01-05 "
            "10:30)");
  EXPECT_EQ(all_unpriced_line(1, ""),
            "⚠️ 가격 조회 실패: 1종목 — 네트워크 또는 시세 서버를 확인하세요 (마지막 조회 성공: "
            "—)");
}

// The two leading spaces belong to the text.
TEST(UnpricedView, SectionHeader) { EXPECT_EQ(unpriced_section_header(2), "  가격 조회 실패 (2)"); }

}  // namespace
}  // namespace qv
