/*
 * Checks how holdings become rows of display text and how columns of that text are sorted.
 * holding_row joins a position with the goals that goals_by_key has indexed. Sorting works on the
 * finished texts: column_sorts_by_value looks at a whole column first, and cell_less then compares
 * two cells under that decision. The two halves are tied, because sort_number has to read what the
 * rows write, such as $ signs, commas and percent signs.
 */
#include "core/rules/holdings_table.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qv {
namespace {

// A target of 0 means the holding has none of its own, so the row looks for a stored goal.
Position pos(std::string code, std::string market, double qty, double buy, double target = 0,
             bool active = true, std::string date = "") {
  Position p;
  p.code = std::move(code);
  p.market = std::move(market);
  p.name = "N " + p.code;
  p.qty = qty;
  p.buy_price = buy;
  p.target_price = target;
  p.active = active;
  p.buy_date = std::move(date);
  return p;
}

TEST(HoldingsTable, RowTexts) {
  // The second goal has no price; it must show as a dash below, not as 0.
  const auto goals = goals_by_key({{"005930.KS", 75000, "", true}, {"069500.KS", 0, "", true}});
  Position p = pos("005930", "KS", 10, 70000.4, 0, true, "2024-01-15");
  p.trailing_pct = 0.1;
  p.stop_loss_pct = 0.125;
  HoldingRow r = holding_row(p, goals);
  EXPECT_EQ(r.cell(HoldingColumn::code), "005930");
  EXPECT_EQ(r.code, "005930");
  // A hand-written file's unpadded code is shown padded but remembered as stored.
  EXPECT_EQ(holding_row(pos("5930", "KQ", 1, 1), goals).cell(HoldingColumn::code), "005930");
  EXPECT_EQ(holding_row(pos("5930", "KQ", 1, 1), goals).code, "5930");
  EXPECT_EQ(r.cell(HoldingColumn::qty), "10");
  // Won prices are rounded to whole numbers: 70,000.4 loses its fraction.
  EXPECT_EQ(r.cell(HoldingColumn::buy_price), "70,000");
  EXPECT_EQ(r.cell(HoldingColumn::target_price), "75,000");  // from the stored goal
  EXPECT_EQ(r.cell(HoldingColumn::trailing_pct), "10.0%");
  EXPECT_EQ(r.cell(HoldingColumn::stop_loss_pct), "12.5%");
  EXPECT_EQ(r.cell(HoldingColumn::buy_date), "2024-01-15");
  EXPECT_EQ(r.cell(HoldingColumn::active), "활성");

  r = holding_row(pos("069500", "ET", 2.5, 30000, 0, false), goals);
  EXPECT_EQ(r.cell(HoldingColumn::qty), "2.5");
  EXPECT_EQ(r.cell(HoldingColumn::target_price), "-");  // a goal without a price
  EXPECT_EQ(r.cell(HoldingColumn::buy_date), "-");
  EXPECT_EQ(r.cell(HoldingColumn::active), "정지");
  EXPECT_FALSE(r.active);

  r = holding_row(pos("AAPL", "US", 1234567, 180.55, 200), goals);
  EXPECT_EQ(r.cell(HoldingColumn::code), "AAPL");
  EXPECT_EQ(r.cell(HoldingColumn::qty), "1.23457e+06");
  EXPECT_EQ(r.cell(HoldingColumn::buy_price), "$180.55");     // dollars keep their cents
  EXPECT_EQ(r.cell(HoldingColumn::target_price), "$200.00");  // the holding's own target wins
  // The goal is stored with a .US suffix while the holding's code is bare; the lookup has to bring
  // the two together.
  const auto us_goals = goals_by_key({{"MSFT.US", 1234.5, "", true}});
  EXPECT_EQ(holding_row(pos("MSFT", "US", 1, 410.2), us_goals).cell(HoldingColumn::target_price),
            "$1,234.50");
}

std::vector<std::string> sorted(std::vector<std::string> texts) {
  std::vector<HoldingRow> rows(texts.size());
  // Index 5 has to be the position of target_price, the column that is examined on the next line.
  for (size_t i = 0; i < texts.size(); ++i) rows[i].cells[5] = texts[i];
  // Decided once for the column. Comparing some pairs by value and others as text could give the
  // sort a contradictory order.
  const bool by_value = column_sorts_by_value(rows, HoldingColumn::target_price);
  std::stable_sort(texts.begin(), texts.end(),
                   [&](const std::string& a, const std::string& b) { return cell_less(a, b, by_value); });
  return texts;
}

TEST(HoldingsTable, ColumnsSortByValueOnlyWhenEveryCellIsANumber) {
  EXPECT_EQ(sorted({"10,000", "9,500", "120"}), (std::vector<std::string>{"120", "9,500", "10,000"}));
  // A single dash turns the whole column to text order, where 10,000 comes before 9,500 because 1
  // is less than 9.
  EXPECT_EQ(sorted({"10,000", "-", "9,500"}), (std::vector<std::string>{"-", "10,000", "9,500"}));
  EXPECT_EQ(sorted({"12.5%", "8.0%", "10.0%"}), (std::vector<std::string>{"8.0%", "10.0%", "12.5%"}));
  EXPECT_EQ(sorted({"정지", "활성", "AAPL"}), (std::vector<std::string>{"AAPL", "정지", "활성"}));
  EXPECT_EQ(sort_number("1,234.5%"), 1234.5);
  EXPECT_EQ(sort_number("$1,234.50"), 1234.5);
  EXPECT_EQ(sort_number("-$3.00"), -3);
  EXPECT_EQ(sorted({"$1,234.50", "$99.90", "$180.55"}),
            (std::vector<std::string>{"$99.90", "$180.55", "$1,234.50"}));
  // It starts like a number, but the whole text has to read as one.
  EXPECT_FALSE(sort_number("2024-01-15"));
}

}  // namespace
}  // namespace qv
