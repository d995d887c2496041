/*
 * Follows journal entries from typed numbers to finished texts: form input, the six list cells,
 * totals over many entries, and the cards and bars made from those totals. journal_stats reduces
 * the entries to one JournalStats, and journal_cards and journal_action_bars work from that, with
 * the currency handed over separately. The Korean action words decide how an entry counts: 매도 is a
 * sell, 매수 a buy and 관찰 an observation. The final test reads its entries from a database file,
 * where the limit on the list matters.
 */
#include "core/rules/journal_stats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace qv {
namespace {

// Amounts default to 0 so that tests about counting can leave them out. The market is not set
// here; the dollar tests add it themselves.
JournalEntry entry(const std::string& ts, const std::string& action, double profit = 0, double price = 0,
                   double qty = 0, const std::string& memo = "") {
  JournalEntry e;
  e.ts = ts;
  e.code = "005930";
  e.action = action;
  e.profit = profit;
  e.price = price;
  e.qty = qty;
  e.memo = memo;
  return e;
}

TEST(JournalForm, NumbersAsTyped) {
  struct Case {
    const char *price, *qty, *profit;
    std::optional<JournalNumbers> expected;
  };
  // Blank fields count as 0, and spaces and thousands commas are dropped. One unreadable field
  // rejects the whole form, and so do 1e999, which overflows, and nan, which is not a usable
  // amount.
  const std::vector<Case> cases = {
      {"50,000", "10", "25,000", JournalNumbers{50000, 10, 25000}},
      {"", "", "0", JournalNumbers{0, 0, 0}},  // a memo-only observation
      {" 71000 ", "1,000", "-12,000", JournalNumbers{71000, 1000, -12000}},
      {"abc", "1", "0", std::nullopt},
      {"1", "x", "0", std::nullopt},
      {"1", "1", "1e999", std::nullopt},
      {"1", "1", "nan", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = read_journal_numbers(c.price, c.qty, c.profit);
    // Must be an ASSERT: the comparisons below dereference both optionals.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.price << "/" << c.qty << "/" << c.profit;
    if (!got) continue;
    EXPECT_EQ(got->price, c.expected->price);
    EXPECT_EQ(got->qty, c.expected->qty);
    EXPECT_EQ(got->profit, c.expected->profit);
  }
  // Profit over cost: 25,000 / (50,000 × 10) = 5 %.
  EXPECT_DOUBLE_EQ(journal_profit_pct(50000, 10, 25000), 5.0);
  EXPECT_DOUBLE_EQ(journal_profit_pct(0, 0, 0), 0.0);
  // A cost of zero or less gives 0 % instead of a division by zero or a reversed sign.
  EXPECT_DOUBLE_EQ(journal_profit_pct(100, -1, 5), 0.0);
}

TEST(JournalList, CellsAndSortKeys) {
  // The cells cut the seconds from the time and the memo of 70 characters to 60, and show the
  // quantity with one decimal.
  auto e = entry("2025-01-02 10:30:45", "매도", 25000, 71500, 10, std::string(70, 'm'));
  EXPECT_EQ(journal_cells(e), (std::array<std::string, 6>{"2025-01-02 10:30", "매도", "71,500", "10.0",
                                                          "+25,000", std::string(60, 'm')}));
  e.profit = 0;
  e.qty = 2.5;
  e.memo = "한글메모😀끝";
  auto cells = journal_cells(e);
  EXPECT_EQ(cells[3], "2.5");
  // No profit shows as a dash; the sort below reads that dash as 0, so such rows fall between
  // losses and gains.
  EXPECT_EQ(cells[4], "—");
  // Counts characters, not bytes: Hangul takes three bytes in UTF-8 and the emoji four, and a cut
  // by bytes could split one.
  EXPECT_EQ(utf8_prefix("한글메모😀끝", 5), "한글메모😀");
  e.profit = -3000;
  EXPECT_EQ(journal_cells(e)[4], "-3,000");

  EXPECT_EQ(journal_sort_number("+25,000"), 25000);
  EXPECT_EQ(journal_sort_number("—"), 0);
  EXPECT_EQ(journal_sort_number("10.0"), 10);
  EXPECT_FALSE(journal_sort_number("2025-01-02 10:30"));
  EXPECT_FALSE(journal_sort_number("매수"));
  // An empty cell is not a number here, although the form reads an empty field as 0.
  EXPECT_FALSE(journal_sort_number(""));

  // 전체 means all and lets each action through; another filter has to match the action itself.
  EXPECT_TRUE(journal_filter_passes("전체", "기타"));
  EXPECT_FALSE(journal_filter_passes("매수", "기타"));
  EXPECT_EQ(journal_won_text(0), "+0원");
  EXPECT_EQ(journal_won_text(-12345), "-12,345원");
}

TEST(JournalStats, ThreeSells) {
  const std::vector<JournalEntry> entries = {entry("2025-03-01 10:00", "매도", 30000, 50000, 10),
                                             entry("2025-02-01 10:00", "매도", -10000, 40000, 5),
                                             entry("2025-02-15 10:00", "매도", 0, 1000, 1),
                                             entry("2025-01-05 09:00", "매수", 0, 45000, 15)};
  const JournalStats s = journal_stats(entries);
  // The sell with profit 0 counts as a sell but as neither a win nor a loss, so the rate is 1 of 3
  // and not 1 of 2.
  EXPECT_EQ(s.sells, 3);
  EXPECT_EQ(s.wins, 1);
  EXPECT_EQ(s.losses, 1);
  EXPECT_NEAR(s.win_rate, 33.333, 1e-3);
  EXPECT_DOUBLE_EQ(s.profit_factor, 3.0);
  // Amounts are price × quantity: 45,000 × 15 bought, and 500,000 + 200,000 + 1,000 sold.
  EXPECT_DOUBLE_EQ(s.buy_amount, 675000);
  EXPECT_DOUBLE_EQ(s.sell_amount, 701000);
  EXPECT_EQ(s.newest_day, "2025-03-01");
  EXPECT_EQ(s.oldest_day, "2025-01-05");
  // January holds only a buy, so it has no month in the list. The months run from oldest to newest
  // although the entries start with the newest.
  ASSERT_EQ(s.monthly.size(), 2u);
  EXPECT_EQ(s.monthly[0].month, "2025-02");
  EXPECT_DOUBLE_EQ(s.monthly[0].profit, -10000);
  EXPECT_EQ(s.best_month->month, "2025-03");
  EXPECT_EQ(s.worst_month->month, "2025-02");

  // The cards are total profit, win rate, average win with average loss below it, profit factor,
  // and the number of entries.
  const auto c = journal_cards(s);
  EXPECT_EQ(c[0].value, "+20,000원");
  EXPECT_EQ(c[0].sub, "매도 3건");
  EXPECT_EQ(c[1].value, "33.3%");
  EXPECT_EQ(c[1].tone, StatTone::kRed);
  EXPECT_EQ(c[1].sub, "승 1 / 패 1");
  EXPECT_EQ(c[2].value, "+30,000원");
  EXPECT_EQ(c[2].sub, "평균 손실: -10,000원");
  EXPECT_EQ(c[3].value, "3.00");
  EXPECT_EQ(c[3].tone, StatTone::kBlue);
  EXPECT_EQ(c[4].value, "4건");
  EXPECT_EQ(c[4].sub, "매수 1 / 관찰 0");
}

TEST(JournalStats, ProfitFactorIsGrossProfitOverGrossLoss) {
  // Three wins and one loss of 10,000 each: 30,000 ÷ 10,000, not the ratio of the averages.
  std::vector<JournalEntry> e;
  // The averages of wins and losses are both 10,000 here, so a ratio of averages would give 1.00
  // and fail the check.
  for (int i = 0; i < 3; ++i) e.push_back(entry("2025-01-0" + std::to_string(i + 1), "매도", 10000));
  e.push_back(entry("2025-01-09", "매도", -10000));
  EXPECT_EQ(journal_cards(journal_stats(e))[3].value, "3.00");
  // One win of 5,000 against two losses of 5,000: below 1, in red.
  auto below = journal_cards(
      journal_stats({entry("a", "매도", 5000), entry("b", "매도", -5000), entry("c", "매도", -5000)}))[3];
  EXPECT_EQ(below.value, "0.50");
  EXPECT_EQ(below.tone, StatTone::kRed);
}

TEST(JournalStats, OnlyWinningSells) {
  const auto s = journal_stats({entry("2025-01-02", "매도", 5000), entry("2025-01-03", "매도", 7000)});
  // Without losses there is nothing to divide by. The factor stays 0, and the card shows a dash
  // instead of that number.
  EXPECT_DOUBLE_EQ(s.profit_factor, 0);
  const auto c = journal_cards(s);
  EXPECT_EQ(c[3].value, "—");
  EXPECT_EQ(c[3].tone, StatTone::kRed);
  // No losing sell means no average loss, so the line below the average win stays empty.
  EXPECT_TRUE(c[2].sub.empty());
  EXPECT_EQ(c[1].value, "100.0%");
  EXPECT_EQ(c[1].tone, StatTone::kGreen);
}

TEST(JournalStats, AllNegativeMonths) {
  const auto s = journal_stats({entry("2025-01-10", "매도", -4500), entry("2025-02-10", "매도", -20000),
                                entry("2025-03-10", "매도", -4500), entry("", "매도", -1)});
  ASSERT_EQ(s.monthly.size(), 3u);            // a sell without a date has no month
  EXPECT_EQ(s.best_month->month, "2025-01");  // the earliest of equal sums
  EXPECT_DOUBLE_EQ(s.best_month->profit, -4500);
  EXPECT_EQ(s.worst_month->month, "2025-02");
  // Bars count in units of 10,000 (만), cut toward zero: −4,500 becomes 0 and loses its minus, and
  // 35,000 becomes 3.
  EXPECT_EQ(month_bar_label(-4500), "0만");
  EXPECT_EQ(month_bar_label(-20000), "-2만");
  EXPECT_EQ(month_bar_label(35000), "+3만");
  EXPECT_EQ(month_bar_label(0), "0만");
}

TEST(JournalStats, DollarHoldingKeepsItsDollars) {
  // The market is what makes journal_cells write dollars with cents.
  auto us = [](const std::string& ts, const std::string& action, double profit, double price, double qty) {
    JournalEntry e = entry(ts, action, profit, price, qty);
    e.code = "AAPL";
    e.market = "US";
    return e;
  };
  const JournalEntry sell = us("2025-03-02 10:30:00", "매도", 123.4, 189.25, 4);
  EXPECT_EQ(journal_cells(sell),
            (std::array<std::string, 6>{"2025-03-02 10:30", "매도", "$189.25", "4.0", "+$123.40", ""}));
  EXPECT_EQ(journal_cells(us("2025-03-03", "매도", -56.78, 170, 1))[4], "-$56.78");
  // Sorting has to read the dollar texts back, with the sign in front of the $.
  EXPECT_EQ(journal_sort_number("$189.25"), 189.25);
  EXPECT_EQ(journal_sort_number("-$56.78"), -56.78);
  EXPECT_EQ(journal_sort_number("+$123.40"), 123.4);

  const auto s =
      journal_stats({sell, us("2025-04-01", "매도", -40, 150, 2), us("2025-01-05", "매수", 0, 150.5, 6)});
  EXPECT_DOUBLE_EQ(s.buy_amount, 903);
  // The totals do not say which currency they are in, so the caller passes it: 123.40 − 40 =
  // 83.40.
  const auto c = journal_cards(s, Currency::usd);
  EXPECT_EQ(c[0].value, "+$83.40");
  EXPECT_EQ(c[2].value, "+$123.40");
  EXPECT_EQ(c[2].sub, "평균 손실: -$40.00");
  EXPECT_EQ(journal_money(903, Currency::usd, false), "$903.00");
  EXPECT_EQ(journal_money(903, Currency::krw, false), "903원");
  EXPECT_EQ(journal_money(0, Currency::krw, true), "+0원");
  // Dollar bars drop the cents toward zero: 1,234.9 shows as 1,234 and −56.7 as −56.
  EXPECT_EQ(month_bar_label(1234.9, Currency::usd), "+$1,234");
  EXPECT_EQ(month_bar_label(-56.7, Currency::usd), "-$56");
  EXPECT_EQ(month_bar_label(0, Currency::usd), "$0");
}

TEST(JournalStats, OtherActionsAndBars) {
  const auto s = journal_stats(
      {entry("1", "매수"), entry("2", "매수"), entry("3", "기타"), entry("4", "메모"), entry("5", "관찰")});
  EXPECT_EQ(s.others, 2);  // anything but the first three counts as 기타
  const auto bars = journal_action_bars(s);
  // The bars are shares of all entries, here 2 buys of 5. The second bar is for sells and stays in
  // place with a count of 0.
  EXPECT_EQ(bars[0].text, "2건 (40%)");
  EXPECT_EQ(bars[1].text, "0건 (0%)");
  EXPECT_EQ(bars[3].action, "기타");
  EXPECT_EQ(bars[3].text, "2건 (40%)");
  const auto none = journal_action_bars(journal_stats({}));
  // No entries give a share of 0 instead of 0 / 0.
  EXPECT_EQ(none[0].share, 0);
}

TEST(JournalStats, EveryEntryOfTheCodeCounts) {
  // Declared before the database so that it is destroyed after it; locals go in reverse order.
  test::TempDir dir;
  DB db = DB::open_file(dir.path() / "quorvane.db");
  // 250 entries exceed the list's limit of 200. They alternate between the markets KS and ET,
  // because entries are picked by code whichever market they carry.
  for (int i = 0; i < 250; ++i) {
    char ts[32];
    std::snprintf(ts, sizeof ts, "2024-%02d-%02d 10:00", i % 12 + 1, i % 28 + 1);
    db.add_journal(ts, "005930", "삼성전자", i % 2 ? "KS" : "ET", "매도", 1000, 1, "", "", 100, 10);
  }
  // Another code with a large profit: if it leaked into the sum, the total of 250 × 100 = 25,000
  // would be far off.
  db.add_journal("2024-05-05 10:00", "000660", "SK하이닉스", "KS", "매도", 1000, 1, "", "", 99999, 0);
  EXPECT_EQ(db.list_journal("005930").size(), 200u);  // the list's limit
  // A limit of −1 lifts the cap. With the default the statistics would cover only 200 entries and
  // a profit of 20,000.
  const auto s = journal_stats(db.list_journal("005930", -1));
  EXPECT_EQ(s.entries, 250);
  EXPECT_DOUBLE_EQ(s.total_profit, 25000);
  EXPECT_EQ(journal_cards(s)[4].value, "250건");
}

}  // namespace
}  // namespace qv
