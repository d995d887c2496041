/*
 * Checks the rules behind the form for entering a holding. Small helpers clean codes and names,
 * read and write field texts, and convert between slider positions and stored fractions.
 * check_stock_form takes the whole input and returns either a warning or a position with its goal,
 * memo and peak-reset flag. Its second argument is the holding being edited, or null for a new
 * one.
 */
#include "core/rules/stock_form.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Blanks are trimmed first, then a code of digits is filled up to six for KS, KQ and ET. Longer
// codes are not cut, and an empty one stays empty instead of becoming "000000", which lets the
// form report it as missing.
TEST(StockForm, PadsDigitsOnlyKoreanCodes) {
  struct Case {
    const char* code;
    const char* market;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{{"5930", "KS", "005930"},
                                         {" 69500 ", "ET", "069500"},
                                         {"35720", "KQ", "035720"},
                                         {"00104K", "KS", "00104K"},
                                         {"5930", "US", "5930"},
                                         {"AAPL", "US", "AAPL"},
                                         {"1234567", "KS", "1234567"},
                                         {"", "KS", ""}})
    EXPECT_EQ(pad_stock_code(c.code, c.market), c.want) << c.code << " " << c.market;
}

// A dash cuts the name when it has blanks around it, so hyphens inside names survive. Tags are
// removed, and runs of blanks, including non-breaking ones (&nbsp; or the bytes C2 A0), shrink to
// one space; a lone "<" is not taken for a tag.
TEST(StockForm, NameCleaningCutsOnlyAtBarsAndSpacedDashes) {
  struct Case {
    const char* raw;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {"삼성전자 - 네이버 금융", "삼성전자"},
           {"삼성전자 — 사이트", "삼성전자"},
           {"SK하이닉스|증권정보", "SK하이닉스"},
           {"S-Oil", "S-Oil"},
           {"Coca-Cola", "Coca-Cola"},
           {"LG-Ericsson", "LG-Ericsson"},
           {"The Coca-Cola Company - Yahoo", "The Coca-Cola Company"},
           {"<b>NAVER</b>&nbsp;Corp", "NAVER Corp"},
           {"A - B", "A - B"},  // one character before the dash: kept whole
           {"  Apple \xC2\xA0 Inc.  ", "Apple Inc."},
           {"a < b", "a < b"},
       })
    EXPECT_EQ(clean_stock_name(c.raw), c.want) << c.raw;
}

TEST(StockForm, BuyDatesMustBeRealDaysInTheFormat) {
  for (const char* ok : {"2024-01-15", "2024-02-29"}) EXPECT_TRUE(is_buy_date(ok)) << ok;
  // The shape alone is not enough: 2023-02-29 is refused because 2023 is no leap year. Nothing is
  // trimmed or padded either, so a trailing blank or a one-digit month fails.
  for (const char* bad :
       {"2024/01/15", "2024-13-45", "2023-02-29", "2024-1-5", "2024-01-15 ", "", "abcd-ef-gh"})
    EXPECT_FALSE(is_buy_date(bad)) << bad;
}

TEST(StockForm, FieldNumbers) {
  EXPECT_EQ(read_form_number("75,000"), 75000.0);
  EXPECT_EQ(read_form_number(" 180.55 "), 180.55);
  EXPECT_EQ(read_form_number("1e3"), 1000.0);
  // "inf" and "nan" are refused although common number parsers accept them; a NaN would slip
  // through later comparisons such as a price being <= 0.
  for (const char* bad : {"", "abc", "inf", "nan", "12x", "-"}) EXPECT_FALSE(read_form_number(bad)) << bad;

  EXPECT_EQ(price_field_text(75000), "75000");
  EXPECT_EQ(price_field_text(180.55), "180.55");
  // Writing a price into the field and reading it back must give the identical value, or saving an
  // untouched form would change the stored price.
  EXPECT_EQ(read_form_number(price_field_text(180.55)), 180.55);
  EXPECT_EQ(qty_field_text(10), "10.0");
  EXPECT_EQ(qty_field_text(2.5), "2.5");
}

TEST(StockForm, PriceCaptionsCarryTheMarketsCurrency) {
  const struct {
    const char* market;
    const char* want;
  } cases[] = {{"KS", "매수가(원)"},
               {"KQ", "매수가(원)"},
               {"ET", "매수가(원)"},
               {"US", "매수가($)"},
               {"", "매수가(원)"}};
  // Any market in these cases other than US, the empty one included, is captioned in won.
  for (const auto& c : cases) EXPECT_EQ(unit_caption("매수가", c.market), c.want) << c.market;
}

TEST(StockForm, SlidersKeepAStoredFractionUntilMoved) {
  // 0.29 × 100 is slightly below 29 in floating point, so the value has to be rounded, not cut.
  // The last two arguments are the slider's ends: 0.35 shows as 30 and 0.01 as 3.
  EXPECT_EQ(slider_percent(0.29, 1, 30), 29);
  EXPECT_EQ(slider_percent(0.125, 3, 20), 12);  // ties to even
  EXPECT_EQ(slider_percent(0.35, 1, 30), 30);
  EXPECT_EQ(slider_percent(0.01, 3, 20), 3);

  // The arguments are the slider's position now, the position it first showed, and the stored
  // fraction. While the first two agree the stored fraction is returned, so 0.125 shown as 12 is
  // not saved as 0.12, and 0.35 beyond the slider's end is kept. Once moved to 13, the result is
  // 0.13.
  EXPECT_EQ(slider_fraction(29, 29, 0.29), 0.29);
  EXPECT_EQ(slider_fraction(29, std::nullopt, std::nullopt), 0.29);
  EXPECT_EQ(slider_fraction(12, 12, 0.125), 0.125);
  EXPECT_EQ(slider_fraction(13, 12, 0.125), 0.13);
  EXPECT_EQ(slider_fraction(30, 30, 0.35), 0.35);
  EXPECT_EQ(slider_fraction(10, std::nullopt, std::nullopt), 0.1);
}

TEST(StockForm, SearchLines) {
  EXPECT_EQ(search_line({"005930", "삼성전자", "KS"}), "005930  삼성전자  [KS]");
  EXPECT_EQ(search_line({"069500", "KODEX 200", "ET"}), "069500  KODEX 200  [ETF]");
}

// Fills in a Korean holding that passes the check unless an argument spoils it; the fields not set
// here keep their defaults.
StockFormInput form(const char* code, const char* buy, const char* qty, const char* date = "2024-01-15") {
  StockFormInput in;
  in.code = code;
  in.market = "KS";
  in.buy_price = buy;
  in.qty = qty;
  in.buy_date = date;
  return in;
}

TEST(StockForm, SaveRefusesInOrder) {
  struct Case {
    StockFormInput in;
    const char* warning;
  };
  // Each case spoils one field. An empty quantity counts as not a number, while an empty code, a
  // price of 0 and a negative quantity count as missing.
  for (const Case& c : std::vector<Case>{
           {form("005930", "abc", "10"), FORM_NOT_NUMBERS},
           {form("005930", "70000", ""), FORM_NOT_NUMBERS},
           {form("", "70000", "10"), FORM_MISSING},
           {form("005930", "0", "10"), FORM_MISSING},
           {form("005930", "70000", "-1"), FORM_MISSING},
           {form("005930", "70000", "10", "2024/01/15"), FORM_BAD_DATE},
           {form("005930", "70000", "10", "2024-13-45"), FORM_BAD_DATE},
       }) {
    const StockFormResult r = check_stock_form(c.in, nullptr);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.warning_title, FORM_WARNING_TITLE);
    EXPECT_EQ(r.warning_text, c.warning) << c.in.code << " " << c.in.buy_price << " " << c.in.buy_date;
  }
}

TEST(StockForm, SaveBuildsTheHolding) {
  // The code needs trimming and padding, the price has a separator, and the blank name is to be
  // replaced by the code.
  StockFormInput in = form(" 5930 ", "70,000", "10");
  in.name = "  ";
  in.goal = "80,000";
  in.memo = " 목표 ";
  in.goal_active = false;
  in.trailing_pct = 0.125;
  in.stop_loss_pct = 0.29;
  StockFormResult r = check_stock_form(in, nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.position.code, "005930");
  EXPECT_EQ(r.position.name, "005930");
  EXPECT_EQ(r.position.buy_price, 70000);
  EXPECT_EQ(r.position.target_price, 80000);
  EXPECT_EQ(r.position.trailing_pct, 0.125);
  EXPECT_EQ(r.position.stop_loss_pct, 0.29);
  EXPECT_TRUE(r.position.active);
  // The goal is kept under code and market joined by a dot, with the padded code.
  EXPECT_EQ(r.goal_key, "005930.KS");
  EXPECT_EQ(r.goal, 80000);
  EXPECT_EQ(r.memo, "목표");
  EXPECT_FALSE(r.goal_active);
  EXPECT_TRUE(r.reset_peak);

  // The copy has the same buy date as the form, so the edit keeps the peak; it also keeps the
  // holding inactive, where a new one starts active.
  Position existing = r.position;
  existing.active = false;
  // An unreadable goal becomes 0 and does not stop the save, unlike an unreadable price or
  // quantity.
  in.goal = "abc";
  r = check_stock_form(in, &existing);
  EXPECT_FALSE(r.position.active);
  EXPECT_EQ(r.goal, 0);
  EXPECT_EQ(r.position.target_price, 0);
  EXPECT_FALSE(r.reset_peak);  // same buy date
  existing.buy_date = "";
  EXPECT_TRUE(check_stock_form(in, &existing).reset_peak);

  in.market = "US";
  in.code = "AAPL";
  in.buy_price = "180.55";
  r = check_stock_form(in, nullptr);
  EXPECT_EQ(r.position.buy_price, 180.55);
  EXPECT_EQ(r.goal_key, "AAPL.US");

  // A blank date is allowed and stored as empty, although is_buy_date refuses the empty text.
  in.buy_date = " ";
  r = check_stock_form(in, nullptr);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.position.buy_date, "");
}

}  // namespace
}  // namespace qv
