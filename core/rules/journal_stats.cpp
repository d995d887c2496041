/*
 * Reads typed trade figures, renders journal entries as list cells, and reduces a list of entries
 * to statistics, cards and bars. journal_stats makes one pass for counts and sums, then derives
 * averages, ratios and months from them; journal_cards and journal_action_bars only format its
 * result. Amounts are added as recorded with no conversion, so the entries given to journal_stats
 * need to share one currency.
 */
#include "core/rules/journal_stats.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/base/text.h"
#include "core/rules/fx.h"

namespace qv {

namespace {

std::optional<double> read_field(std::string_view text) {
  std::string s = trim(text);
  // Commas go before the empty check, so a field of blanks or commas alone reads as 0, and " 1,200
  // " reads as 1200.
  s.erase(std::remove(s.begin(), s.end(), ','), s.end());
  if (s.empty()) return 0.0;
  auto v = parse_number(s);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::string replace_all(std::string s, std::string_view what, std::string_view with) {
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty.
  for (std::size_t pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
    s.replace(pos, what.size(), with);
  return s;
}

}  // namespace

std::optional<JournalNumbers> read_journal_numbers(std::string_view price, std::string_view qty,
                                                   std::string_view profit) {
  auto p = read_field(price), q = read_field(qty), r = read_field(profit);
  if (!p || !q || !r) return std::nullopt;
  return JournalNumbers{*p, *q, *r};
}

double journal_profit_pct(double price, double qty, double profit) {
  // For price 100, quantity 10 and profit 50 the basis is 1000 and the result 5. A basis of zero,
  // below zero or NaN fails the test and gives 0, which avoids a division by zero.
  const double basis = price * qty;
  return basis > 0 ? profit / basis * 100.0 : 0.0;
}

std::string utf8_prefix(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size()) {
    // Bytes of the form 10xxxxxx continue a character, so only the others are counted. The loop
    // stops at the lead byte of character n + 1, which keeps the last character whole: one
    // character of "매수" is three bytes. Text shorter than n comes back complete.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (count == n) break;
      ++count;
    }
    ++i;
  }
  return std::string(s.substr(0, i));
}

std::array<std::string, 6> journal_cells(const JournalEntry& e) {
  const Currency c = currency_of(e.market);
  const std::string profit = c == Currency::usd ? fmt_usd(e.profit, true) : fmt_signed_whole(e.profit);
  return {utf8_prefix(e.ts, 16),
          e.action,
          fmt_price(e.price, c),
          to_text(e.qty),
          e.profit == 0.0 ? std::string("—") : profit,
          utf8_prefix(e.memo, 60)};
}

std::optional<double> journal_sort_number(std::string_view cell) {
  // journal_cells writes a zero profit as "—", so reading it as 0 sorts those entries between
  // losses and gains.
  std::string s = replace_all(std::string(cell), "—", "0");
  s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == ',' || c == '+' || c == '$'; }),
          s.end());
  if (trim(s).empty()) return std::nullopt;
  auto v = parse_number(s);
  if (!v || std::isnan(*v)) return std::nullopt;
  return v;
}

bool journal_filter_passes(std::string_view filter, std::string_view action) {
  return filter == JOURNAL_ALL || filter == action;
}

std::string journal_won_text(double v) { return journal_money(v, Currency::krw, v >= 0); }

std::string journal_money(double v, Currency c, bool plus) {
  return c == Currency::usd ? fmt_usd(v, plus) : format_fixed(v, 0, plus, true) + "원";
}

JournalStats journal_stats(const std::vector<JournalEntry>& entries) {
  JournalStats s;
  s.entries = static_cast<int>(entries.size());
  // The map keeps its YYYY-MM keys in text order, which is also date order, so monthly comes out
  // ascending without a separate sort.
  std::map<std::string, double> months;
  const JournalEntry* newest = nullptr;
  const JournalEntry* oldest = nullptr;
  for (const auto& e : entries) {
    // Timestamps are compared as text, which matches time order only while they share one
    // fixed-width, year-first format. Strict comparisons keep the first entry among equal ones.
    if (!newest || e.ts > newest->ts) newest = &e;
    if (!oldest || e.ts < oldest->ts) oldest = &e;
    if (e.action == JOURNAL_BUY) {
      ++s.buys;
      s.buy_amount += e.price * e.qty;
    } else if (e.action == JOURNAL_SELL) {
      ++s.sells;
      s.sell_amount += e.price * e.qty;
      s.total_profit += e.profit;
      // A sell with zero profit is neither a win nor a loss but still counts in sells, so it
      // lowers the win rate: one win, one loss and one even sell give 33.3 %.
      if (e.profit > 0) {
        ++s.wins;
        s.gross_profit += e.profit;
      } else if (e.profit < 0) {
        ++s.losses;
        s.gross_loss += e.profit;
      }
      if (!e.ts.empty()) months[utf8_prefix(e.ts, 7)] += e.profit;
    } else if (e.action == JOURNAL_WATCH) {
      ++s.watches;
    } else {
      ++s.others;
    }
  }
  if (s.sells > 0) s.win_rate = static_cast<double>(s.wins) / s.sells * 100.0;
  if (s.wins > 0) s.avg_win = s.gross_profit / s.wins;
  if (s.losses > 0) s.avg_loss = s.gross_loss / s.losses;
  // gross_loss is a sum of negative profits, so its absolute value is the divisor: a profit of 300
  // against -150 gives 2. Without losses the factor stays at its default 0.
  if (s.gross_loss != 0.0) s.profit_factor = s.gross_profit / std::fabs(s.gross_loss);
  for (const auto& [m, p] : months) s.monthly.push_back({m, p});
  for (const auto& m : s.monthly) {
    // The months arrive in ascending order and the comparisons are strict, so the earliest month
    // wins a tie. With a single month, best and worst are the same.
    if (!s.best_month || m.profit > s.best_month->profit) s.best_month = m;
    if (!s.worst_month || m.profit < s.worst_month->profit) s.worst_month = m;
  }
  if (newest) s.newest_day = utf8_prefix(newest->ts, 10);
  if (oldest) s.oldest_day = utf8_prefix(oldest->ts, 10);
  return s;
}

std::array<StatCard, 5> journal_cards(const JournalStats& s, Currency cur) {
  std::array<StatCard, 5> c;
  c[0] = {"총 실현손익", journal_money(s.total_profit, cur, s.total_profit >= 0),
          s.total_profit >= 0 ? StatTone::kGreen : StatTone::kRed, "매도 " + std::to_string(s.sells) + "건"};
  c[1] = {"승률 (매도 기준)", format_fixed(s.win_rate, 1) + "%",
          s.win_rate >= 50 ? StatTone::kGreen : StatTone::kRed,
          "승 " + std::to_string(s.wins) + " / 패 " + std::to_string(s.losses)};
  c[2] = {"평균 수익 (승)", s.wins > 0 ? journal_money(s.avg_win, cur, true) : std::string("—"),
          StatTone::kGreen,
          s.losses > 0 ? "평균 손실: " + journal_money(s.avg_loss, cur, false) : std::string()};
  // Tells a factor that could not be computed from a real 0, which occurs when there are losses
  // but no wins.
  const bool has_loss = s.gross_loss != 0.0;
  c[3] = {"Profit Factor", has_loss ? format_fixed(s.profit_factor, 2) : std::string("—"),
          has_loss && s.profit_factor >= 1 ? StatTone::kBlue : StatTone::kRed, "수익/손실 비율 (>1 양호)"};
  c[4] = {"기록 건수", std::to_string(s.entries) + "건", StatTone::kText,
          "매수 " + std::to_string(s.buys) + " / 관찰 " + std::to_string(s.watches)};
  return c;
}

std::array<ActionBar, 4> journal_action_bars(const JournalStats& s) {
  // The order must match JOURNAL_ACTIONS, because the loop below pairs counts and names by index.
  const int counts[4] = {s.buys, s.sells, s.watches, s.others};
  int total = counts[0] + counts[1] + counts[2] + counts[3];
  // Avoids dividing by zero; with no entries, every share is 0.
  if (total == 0) total = 1;
  std::array<ActionBar, 4> out;
  for (int i = 0; i < 4; ++i) {
    out[i].action = std::string(JOURNAL_ACTIONS[i]);
    out[i].count = counts[i];
    out[i].share = static_cast<double>(counts[i]) / total;
    out[i].text = std::to_string(counts[i]) + "건 (" + format_fixed(out[i].share * 100.0, 0) + "%)";
  }
  return out;
}

std::string month_bar_label(double sum, Currency c) {
  if (c == Currency::usd) {
    // Truncating before choosing the sign keeps a small loss from showing as minus zero: -0.4
    // becomes "$0", while -56.9 becomes "-$56".
    const double whole = std::trunc(sum);
    return (whole < 0 ? "-$" : sum > 0 ? "+$" : "$") + fmt_whole(std::fabs(whole));
  }
  // 34,999 won becomes 3 and shows "+3만". A loss of 5,000 won truncates to the integer 0, which
  // carries no minus, and shows "0만".
  const long long units = static_cast<long long>(std::trunc(sum / 10000.0));
  return (sum > 0 ? "+" : "") + std::to_string(units) + "만";
}

}  // namespace qv
