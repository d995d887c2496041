/*
 * Prepares one holding for the chart page, from its list label to the coloured figure row. A
 * PositionStatus is the common input: holding_detail supplies it from the last cycle or builds a
 * neutral one from the stored position, and the ticker, storage key, trailing line and figures are
 * all derived from that record. The functions keep no state of their own and only read the
 * monitoring state.
 */
#include "core/rules/chart_view.h"

#include <algorithm>
#include <cmath>

#include "core/base/text.h"
#include "core/rules/fx.h"

namespace qv {

std::string holding_label(const Position& p) { return p.name + "  (" + p.code + "." + p.market + ")"; }

PositionStatus holding_detail(const Position& p, const std::vector<PositionStatus>& cycle,
                              std::optional<double> last_price) {
  for (const PositionStatus& s : cycle)
    if (s.code == p.code && s.market == p.market) return s;
  PositionStatus d;
  d.ticker = p.ticker();
  d.code = p.code;
  d.name = p.name;
  d.market = p.market.empty() ? "KS" : p.market;
  d.active = p.active;
  d.qty = static_cast<long long>(std::llround(p.qty));
  d.buy_price = p.buy_price;
  // A missing, zero or negative last price falls back to the buy price, which agrees with the zero
  // profit set below.
  d.current_price = last_price && *last_price > 0 ? *last_price : p.buy_price;
  d.trailing_stop = std::nullopt;
  d.profit = 0;
  d.profit_pct = 0;
  d.trailing_pct = p.trailing_pct;
  d.stop_loss_pct = p.stop_loss_pct;
  d.buy_date = p.buy_date;
  // A new PositionStatus starts as "SAFE", so the text has to be emptied; chart_figures then shows
  // a muted dash.
  d.status.clear();
  return d;
}

std::optional<double> state_last_price(const MonitorState& st, const std::string& ticker,
                                       const std::string& code) {
  const HoldingState* h = st.peek_holding(ticker, code);
  if (!h) return std::nullopt;
  return h->get(keys::last_price);
}

double trail_per_share(const PositionStatus& d) {
  if (!d.trailing_stop) return 0;
  // trailing_stop covers the whole holding: 900,000 for 10 shares is a line at 90,000. The minimum
  // of 1 keeps a quantity of 0 from dividing by zero.
  return *d.trailing_stop / static_cast<double>(std::max<long long>(d.qty, 1));
}

std::string detail_ticker(const PositionStatus& d) {
  return ticker_of(d.code, d.market.empty() ? "KS" : d.market);
}
std::string detail_storage_key(const PositionStatus& d) {
  return _ticker_key(d.code, d.market.empty() ? "KS" : d.market);
}

std::vector<Figure> chart_figures(const PositionStatus& d, std::optional<double> bep,
                                  const std::optional<Goal>& goal) {
  std::vector<Figure> out;
  const double cur = d.current_price;
  // Per-share figures in the holding's currency: won whole, dollars with cents.
  auto px = [&](double v) { return price_text(d.market, v); };
  out.push_back({"cur", "현재가", px(cur), "text"});
  out.push_back({"buy", "매수가", px(d.buy_price), "green"});

  // The rounded break-even feeds the text, the distance and the colour alike. At a price of 71,500
  // and a break-even of 70,000 the distance is +2.14%.
  const double be = bep && *bep > 0 ? round_price(d.market, *bep) : 0;
  const double dist = be > 0 ? (cur - be) / be * 100 : 0;
  out.push_back({"bep", "손익분기", px(be) + " (" + format_fixed(dist, 2, true) + "%)",
                 cur >= be ? "green" : "yellow"});

  const double trail = trail_per_share(d);
  out.push_back({"trail", "Trail선", trail > 0 ? px(trail) : std::string("—"), "red"});
  out.push_back(
      {"profit", "손익", format_fixed(d.profit_pct, 2, true) + "%", d.profit_pct >= 0 ? "green" : "red"});

  const std::string& st = d.status;
  const char* st_colour = st == "TRIGGER" ? "red"
                          : st == "NEAR"  ? "yellow"
                          : st == "SAFE"  ? "green"
                                          : "muted";
  out.push_back({"status", "상태", st.empty() ? std::string("—") : st, st_colour});

  if (goal && goal->goal_active && goal->goal_price > 0) {
    const double g = goal->goal_price;
    const bool reached = cur >= g;
    // Measured from the current price, not from the goal: 80,000 with a goal of 90,000 gives
    // +12.5%. A price of 0 would divide by zero.
    const double to_goal = cur != 0 ? (g - cur) / cur * 100 : 0;
    const std::string tail =
        reached ? std::string("🎯 도달!") : "목표까지 " + format_fixed(to_goal, 1, true) + "%";
    out.push_back({"goal", "목표가", px(g) + " (" + tail + ")", reached ? "green" : "muted"});
  }
  return out;
}

}  // namespace qv
