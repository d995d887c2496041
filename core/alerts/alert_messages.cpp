#include "core/alerts/alert_messages.h"

#include <algorithm>
#include <optional>

#include "core/base/i18n.h"
#include "core/rules/fx.h"

namespace qv {

namespace {

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// Per-share prices in the holding's currency: won exactly as fm and the whole format write them,
// dollars with their cents ("$180.55").
std::string price(const PositionStatus& s, double v) {
  return priced_in_dollars(s.market) ? fmt_usd(v) : fm(v);
}
std::string price_whole(const PositionStatus& s, double v) {
  return priced_in_dollars(s.market) ? fmt_usd(v) : fmt_whole(v);
}
// A summary's line for one holding after a line break: "- name (code): price | pct% | status". Written into
// the message as it grows: a summary has a line for every holding.
void append_holding_line(std::string& out, const PositionStatus& s, const std::string& pct) {
  ((((out += "\n- ") += s.name) += " (") += s.code) += "): ";
  ((((out += price(s, s.current_price)) += " | ") += pct) += "% | ") += s.status;
}

// A won amount line's money: the amount and the won label; a dollar holding's at the rate, or in dollars
// when no rate is known.
std::string won_amount(const PositionStatus& s, double v, const std::string& won) {
  if (!priced_in_dollars(s.market)) return fmt_signed_whole(v) + won;
  if (s.fx_missing) return fmt_usd(v, true);
  return fmt_signed_whole(v * s.fx_rate) + won;
}
// The won label after a per-share price: none after dollars.
std::string price_unit(const PositionStatus& s, const std::string& won) {
  return priced_in_dollars(s.market) ? std::string() : won;
}

double share_divisor(const PositionStatus& s) { return static_cast<double>(std::max<long long>(s.qty, 1)); }

// Older records may carry only the value lines (price × quantity); the texts always show per-share prices.
double peak_per_share(const PositionStatus& s) {
  return s.peak_price != 0.0 ? s.peak_price : s.peak_value / share_divisor(s);
}

// A line per share: its price, else its value over the quantity; 0 when the holding has neither.
double per_share(const std::optional<double>& price, const std::optional<double>& value,
                 const PositionStatus& s) {
  if (price && *price != 0.0) return *price;
  return value.value_or(0.0) / share_divisor(s);
}

double trail_per_share(const PositionStatus& s) {
  return per_share(s.trailing_stop_price, s.trailing_stop, s);
}

double stop_per_share(const PositionStatus& s) { return per_share(s.stop_loss_price, s.stop_loss_val, s); }

// The name shown in the crash, take-profit and goal texts: the stock's name, or its code without one.
const std::string& shown_name(const PositionStatus& s) { return s.name.empty() ? s.code : s.name; }

std::string stock_line(const PositionStatus& s) {
  return t("label_stock") + ": " + s.name + " (" + s.code + ")";
}

std::string time_line(const std::string& nows) { return t("label_time") + ": " + nows; }

std::string cur_price_part(const PositionStatus& s) {
  return t("label_cur_price") + ": " + price(s, s.current_price);
}

// Header, stock, time, and price with the stop-loss line.
std::vector<std::string> stop_lines(const char* header, const PositionStatus& s, const std::string& nows) {
  return {
      t(header),
      stock_line(s),
      time_line(nows),
      cur_price_part(s) + " | " + t("label_sl_line") + ": " + price(s, stop_per_share(s)),
  };
}

// "리스크: LOW | 손익: +25,000원 (+3.12%)"
std::string risk_pnl_line(const RiskSummary& risk, double total_profit, double total_rate) {
  return t("label_risk") + ": " + risk.level + " | " + t("label_pnl") + ": " +
         fmt_signed_whole(total_profit) + t("label_won") + " (" + fmt_signed_dec2(total_rate) + "%)";
}

}  // namespace

std::string msg_trail(const PositionStatus& s, const std::string& nows) {
  double peak = peak_per_share(s);
  double drop = peak > 0.0 ? (peak - s.current_price) / peak * 100.0 : 0.0;
  return join_lines({
      t("trail_trigger_header"),
      stock_line(s),
      time_line(nows),
      cur_price_part(s) + " | " + t("label_peak_price") + ": " + price(s, peak) + " | " +
          t("label_trail_line") + ": " + price(s, trail_per_share(s)),
      t("label_peak_drop") + ": " + fmt_dec2(drop) + "%",
  });
}

std::string msg_near_trail(const PositionStatus& s, const std::string& nows) {
  std::vector<std::string> lines = {
      t("trail_near_header"),
      stock_line(s),
      time_line(nows),
      cur_price_part(s) + " | " + t("label_trail_line") + ": " + price(s, trail_per_share(s)),
  };
  if (s.to_trailing) lines.push_back(t("label_distance") + ": " + fmt_dec2(*s.to_trailing) + "%");
  return join_lines(lines);
}

std::string msg_sl(const PositionStatus& s, const std::string& nows) {
  return join_lines(stop_lines("sl_trigger_header", s, nows));
}

std::string msg_near_sl(const PositionStatus& s, const std::string& nows) {
  std::vector<std::string> lines = stop_lines("sl_near_header", s, nows);
  if (s.to_sl) lines.push_back(t("label_distance") + ": " + fmt_dec2(*s.to_sl) + "%");
  return join_lines(lines);
}

std::string msg_hourly(const std::vector<PositionStatus>& statuses, double total_profit, double total_rate,
                       const RiskSummary& risk, const std::string& nows) {
  std::string out = t("hourly_header", {{"nows", nows}});
  (out += '\n') += risk_pnl_line(risk, total_profit, total_rate);
  out += '\n';
  // A negative percentage brings its own minus sign.
  for (const auto& s : statuses)
    append_holding_line(out, s, (s.profit >= 0.0 ? "+" : "") + fmt_dec2(s.profit_pct));
  return out;
}

std::string msg_daily(const std::vector<PositionStatus>& statuses, double total_entry, double total_current,
                      double /*total_peak*/, const std::string& nows) {
  double profit = total_current - total_entry;
  double rate = total_entry != 0.0 ? profit / total_entry * 100.0 : 0.0;
  std::string out = t("daily_header", {{"nows", nows}});
  (out += '\n') += t("label_total_buy") + ": " + fm(total_entry) + " | " + t("label_total_eval") + ": " +
                   fm(total_current) + " | " + t("label_pnl") + ": " + fmt_signed_whole(profit) +
                   t("label_won") + " (" + fmt_signed_dec2(rate) + "%)";
  out += '\n';
  for (const auto& s : statuses) append_holding_line(out, s, fmt_signed_dec2(s.profit_pct));
  return out;
}

std::string msg_report(const std::vector<PositionStatus>& statuses, double total_profit, double total_rate,
                       const RiskSummary& risk, double near_pct, const std::string& nows) {
  std::vector<std::string> lines = {
      t("report_header", {{"nows", nows}}),
      risk_pnl_line(risk, total_profit, total_rate),
      t("label_near_criteria") + ": " + fmt_dec2(near_pct) + "%",
      "",
  };
  for (const auto& s : statuses) {
    lines.push_back("- " + s.name + " (" + s.code + ") [" + s.status + "]");
    // A holding without any trailing line shows "-" as its trail rather than a line at 0.
    const bool no_line = !s.trailing_stop_price && !s.trailing_stop;
    lines.push_back("  " + cur_price_part(s) + " | " + t("label_buy_price") + ": " + price(s, s.buy_price) +
                    " | Trail: " + (no_line ? std::string("-") : price(s, trail_per_share(s))));
    lines.push_back("  " + t("label_pnl") + ": " + fmt_signed_dec2(s.profit_pct) + "%");
  }
  return join_lines(lines);
}

std::string msg_crash(const PositionStatus& s, double reference_price, double change_pct,
                      const std::string& nows) {
  return join_lines({
      t("crash_header"),
      shown_name(s) + " (" + s.code + "." + s.market + ")",
      t("label_cur_price") + ": " + price_whole(s, s.current_price),
      t("label_prev_close") + ": " + price_whole(s, reference_price),
      t("label_change_rate") + ": " + fmt_dec2(change_pct) + "%",
      time_line(nows),
  });
}

std::string msg_take_profit(const PositionStatus& s, double level_pct, double suggest_sell_pct,
                            const std::string& nows) {
  return join_lines({
      t("take_profit_header"),
      shown_name(s) + " (" + s.code + "." + s.market + ")",
      t("label_profit_rate") + ": " + fmt_dec2(s.profit_pct) + "% (" + t("label_criteria") + " " +
          fmt_dec0(level_pct) + "%)",
      t("label_cur_price") + ": " + price_whole(s, s.current_price),
      t("label_suggest") + ": " + fmt_dec0(suggest_sell_pct) + "% " + t("label_sell_pct"),
      time_line(nows),
  });
}

std::string msg_price_fail(const std::string& name, const std::string& code, const std::string& ticker,
                           const std::string& nows, const std::string& reason) {
  return join_lines({
      t("price_fail_header"),
      t("label_stock") + ": " + name + " (" + code + ") [" + ticker + "]",
      time_line(nows),
      t("label_reason") + ": " + reason,
      t("label_daily_once"),
  });
}

std::string msg_rebalance(const std::string& summary) { return t("rebalance_header") + "\n" + summary; }

std::string msg_goal_reached(const PositionStatus& s, double goal_price, const std::string& goal_memo,
                             const std::string& nows) {
  const std::string rule =
      "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
      "\u2500"
      "\u2500\u2500";
  const std::string won = t("label_won");
  // The blanks before the colons line the colons up in Korean.
  std::vector<std::string> lines = {
      t("goal_reached_header") + " " + shown_name(s) + " (" + s.code + "." + s.market + ")",
      rule,
      t("label_cur_price") + "  : " + price_whole(s, s.current_price) + price_unit(s, won),
      t("label_goal_price") + "  : " + price_whole(s, goal_price) + price_unit(s, won),
  };
  if (!goal_memo.empty()) lines.push_back("\U0001F4DD memo: " + goal_memo);
  lines.push_back(t("label_buy_price") + "  : " + price_whole(s, s.buy_price) + price_unit(s, won));
  lines.push_back(t("label_profit_pct") + "  : " + fmt_signed_dec2(s.profit_pct) + "%");
  lines.push_back(t("label_eval_pnl") + ": " + won_amount(s, s.profit, won));
  lines.push_back(t("label_qty") + "    : " + std::to_string(s.qty) + t("label_shares"));
  lines.push_back(rule);
  lines.push_back("\u23F0 " + nows);
  return join_lines(lines);
}

}  // namespace qv
