#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/text.h"
#include "core/storage/db.h"

// The trade journal's figures: the typed form read as numbers, the list's cells and totals, and
// the statistics over a stock's entries. Money is in the stock's currency: won, or dollars for a US
// holding (its trades are recorded at their own prices, never converted).
namespace qv {

// The four actions of the form, in button order; any other stored action counts as "기타".
inline constexpr std::array<std::string_view, 4> JOURNAL_ACTIONS = {"매수", "매도", "관찰", "기타"};
inline constexpr std::string_view JOURNAL_BUY = "매수";
inline constexpr std::string_view JOURNAL_SELL = "매도";
inline constexpr std::string_view JOURNAL_WATCH = "관찰";
inline constexpr std::string_view JOURNAL_OTHER = "기타";
inline constexpr std::string_view JOURNAL_ALL = "전체";  // the list filter that shows every entry

// Price, quantity and profit as typed: thousands commas ignored, an empty field counts as 0.
// nullopt when any of the three is not a finite number.
struct JournalNumbers {
  double price = 0;
  double qty = 0;
  double profit = 0;
};
std::optional<JournalNumbers> read_journal_numbers(std::string_view price, std::string_view qty,
                                                   std::string_view profit);

// Profit in percent of price × quantity; 0 when that is not above 0.
double journal_profit_pct(double price, double qty, double profit);

// The first `n` code points of UTF-8 text.
std::string utf8_prefix(std::string_view s, std::size_t n);

// The list's cells: date and time, action, price, quantity, profit, memo; prices and profits in the
// entry's market's currency ("180.55" as "$180.55").
std::array<std::string, 6> journal_cells(const JournalEntry& e);

// A cell read for sorting: ",", "+" and "$" removed and "—" read as 0; nullopt when not a number.
std::optional<double> journal_sort_number(std::string_view cell);

// Whether an entry passes the list filter ("전체" passes all).
bool journal_filter_passes(std::string_view filter, std::string_view action);

// "+12,000원" for 0 and above, "-3,000원" below.
std::string journal_won_text(double v);
// An amount in a currency: "12,000원" / "$12.50", with `plus` "+12,000원" / "+$12.50" for 0 and above.
std::string journal_money(double v, Currency c, bool plus);

// One month's realised profit (sells only), month as YYYY-MM.
struct MonthProfit {
  std::string month;
  double profit = 0;
};

struct JournalStats {
  int entries = 0;
  int buys = 0, sells = 0, watches = 0, others = 0;
  double total_profit = 0;                             // sum of the sells' profits
  int wins = 0, losses = 0;                            // sells above / below 0
  double win_rate = 0;                                 // percent of sells
  double avg_win = 0;                                  // 0 without wins
  double avg_loss = 0;                                 // negative; 0 without losses
  double gross_profit = 0;                             // sum of the winning sells' profits
  double gross_loss = 0;                               // sum of the losing sells' profits (negative)
  double profit_factor = 0;                            // gross profit ÷ |gross loss|; 0 without losses
  double buy_amount = 0, sell_amount = 0;              // Σ price × quantity
  std::vector<MonthProfit> monthly;                    // ascending months
  std::string newest_day, oldest_day;                  // first 10 characters of the newest / oldest ts
  std::optional<MonthProfit> best_month, worst_month;  // the earliest of equal sums
};
JournalStats journal_stats(const std::vector<JournalEntry>& entries);

// The five cards of the statistics tab.
enum class StatTone { kGreen, kRed, kBlue, kText };
struct StatCard {
  std::string title;
  std::string value;
  StatTone tone = StatTone::kText;
  std::string sub;  // empty: no sub-line
};
std::array<StatCard, 5> journal_cards(const JournalStats& s, Currency c = Currency::krw);

// The action bars: counts of 매수, 매도, 관찰, 기타 and the share text "3건 (25%)".
struct ActionBar {
  std::string action;
  int count = 0;
  double share = 0;  // of all entries (of 1 when there are none)
  std::string text;
};
std::array<ActionBar, 4> journal_action_bars(const JournalStats& s);

// A month's sum on the chart in units of 10,000 won, truncated toward zero: "+3만", "0만", "-12만";
// dollars as whole dollars: "+$1,234", "$0", "-$56".
std::string month_bar_label(double sum, Currency c = Currency::krw);

}  // namespace qv
