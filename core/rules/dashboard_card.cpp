/*
 * Turns computed holding records and portfolio sums into display texts, each paired with a tone
 * where colour matters. card_model takes one PositionStatus and an optional goal and fills the
 * card in order: header, peak, trailing badge, track, value row, profit and goal. Optional parts
 * stay unset when their inputs are absent or unusable. Peak and trailing line per share are worked
 * out twice, because the header and track refuse a quantity of 0 while the value row divides by at
 * least 1. The functions share the status strings that calc_status writes and keep no state
 * between calls.
 */
#include "core/rules/dashboard_card.h"

#include <algorithm>
#include <cmath>

#include "core/base/text.h"
#include "core/market/fundamentals_format.h"
#include "core/rules/break_even.h"
#include "core/rules/fx.h"

namespace qv {

namespace {

// Absent, NaN, infinite, zero and negative figures all count as not set, so a value that passes
// can also be used as a divisor.
bool set_positive(const std::optional<double>& v) { return v && std::isfinite(*v) && *v > 0; }

Tone gain_tone(double v) { return v >= 0 ? Tone::green : Tone::red; }

std::string won(double v) { return fmt_whole(v) + "원"; }

std::string dec1(double v) { return format_fixed(v, 1); }

// The peak per share: `peak_price`, else `peak_value` ÷ quantity. `min_qty_one` divides by at least
// 1 (the value row); otherwise a quantity of 0 gives no peak (the header and the track).
double peak_per_share(const PositionStatus& d, bool min_qty_one) {
  // The stored per-share price wins because it needs no quantity. Only without it is the total
  // divided: 800,000 over 10 shares gives 80,000.
  if (d.peak_price > 0) return d.peak_price;
  if (d.peak_value == 0) return 0;
  if (min_qty_one) return d.peak_value / static_cast<double>(std::max<long long>(d.qty, 1));
  return d.qty > 0 ? d.peak_value / static_cast<double>(d.qty) : 0;
}

// The trailing line per share: `trailing_stop_price`, else `trailing_stop` ÷ quantity.
double trail_per_share(const PositionStatus& d, bool min_qty_one) {
  if (set_positive(d.trailing_stop_price)) return *d.trailing_stop_price;
  if (!d.trailing_stop) return 0;
  if (min_qty_one) return *d.trailing_stop / static_cast<double>(std::max<long long>(d.qty, 1));
  return d.qty > 0 ? *d.trailing_stop / static_cast<double>(d.qty) : 0;
}

// Returns 0 when no stop line can be worked out; card_model then estimates the lower end of the
// track instead.
double stop_per_share(const PositionStatus& d) {
  if (set_positive(d.stop_loss_price)) return *d.stop_loss_price;
  if (set_positive(d.stop_loss_val) && d.qty > 0) return *d.stop_loss_val / static_cast<double>(d.qty);
  return 0;
}

// NaN fails both comparisons inside std::clamp and would come out unchanged, and converting it to
// int in the track geometry would be undefined. Any non-finite fraction therefore becomes 0.
double clamp01(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

}  // namespace

std::string fund_ticker(const std::string& code, const std::string& market) {
  if (market == "US") return code;
  return code + "." + (market == "ET" ? std::string("KS") : market);
}

std::string goal_ticker(const std::string& code, const std::string& market) {
  return code + "." + (market == "ET" ? std::string("KS") : market);
}

std::string max_weight_who(const RiskSummary& risk) {
  const std::string name = risk.max_weight_name.value_or("");
  const std::string code = risk.max_weight_code.value_or("");
  // A code of "-" is never put in brackets behind a name; the result is then just "-".
  if (!name.empty() && !code.empty() && code != "-") return name + "(" + code + ")";
  return code.empty() ? std::string("-") : code;
}

BannerTexts banner_texts(const RiskSummary& risk, const PortfolioSummary& p) {
  BannerTexts b;
  b.total = won(p.total_current);
  const Tone t = gain_tone(p.total_profit);
  // Only the plus is added here, as a loss brings its own minus with the number. A profit of
  // exactly 0 reads as a green "+0원".
  b.profit = {(p.total_profit >= 0 ? "+" : "") + won(p.total_profit), t};
  b.rate = {format_fixed(p.total_rate, 2, true) + "%", t};
  b.trigger_cnt = "T:" + std::to_string(risk.trigger_cnt);
  b.near_cnt = "N:" + std::to_string(risk.near_cnt);
  b.safe_cnt = "S:" + std::to_string(risk.safe_cnt);
  b.max_weight = "│ 최대비중 " + format_fixed(risk.max_weight_pct, 0) + "% (" + max_weight_who(risk) + ")";
  // The note about missing rates takes precedence over the rate itself, because the totals beside
  // it are then incomplete.
  if (p.fx_missing > 0)
    b.fx = "환율 미확인: 미국 " + std::to_string(p.fx_missing) + "종목 합계 제외";
  else if (p.usd_krw)
    b.fx = "USD/KRW " + format_fixed(*p.usd_krw, 2, false, true) +
           (p.usd_krw_date.empty() ? std::string() : " (" + p.usd_krw_date + ")");
  return b;
}

std::string section_header(const SectionSpec& s, std::size_t count) {
  return std::string("  ") + s.title + "  (" + std::to_string(count) + ")";
}

std::array<std::vector<std::size_t>, 3> section_members(const std::vector<PositionStatus>& details) {
  std::array<std::vector<std::size_t>, 3> out;
  for (std::size_t i = 0; i < details.size(); ++i) {
    if (!details[i].active) continue;
    // The section statuses differ from one another, so a record lands in one section at most, and
    // in none if its status matches no section. The indices hold only as long as `details` keeps
    // its order.
    for (std::size_t s = 0; s < SECTIONS.size(); ++s)
      if (details[i].status == SECTIONS[s].status) out[s].push_back(i);
  }
  return out;
}

StatusColours status_colours(const std::string& status) {
  using G = StatusColours::Ground;
  if (status == "TRIGGER") return {Tone::red, G::red_bg};
  if (status == "NEAR") return {Tone::yellow, G::yellow_bg};
  if (status == "SAFE") return {Tone::green, G::green_bg};
  return {Tone::muted, G::card};
}

int track_bar_width(const Track& t, int width) { return static_cast<int>(width * clamp01(t.fill)); }

int track_marker_x(const Track& t, int width) {
  // Subtracting 1 keeps a marker at the far end inside the track: width 200 and fraction 1 give x
  // 199. Fraction 0 would give -1 and is raised to 0.
  return std::max(0, static_cast<int>(width * clamp01(t.trail)) - 1);
}

Tinted card_w52(double current_price, std::optional<double> w52h, std::optional<double> w52l, Currency c) {
  return {w52_text(w52h, w52l, c), near_w52_high(current_price, w52h) ? Tone::orange : Tone::muted};
}

FundTexts card_fund_texts(const std::string& market, const Fundamentals& f) {
  return format_fundamentals(f, DASHBOARD_FUND_RULES, currency_of(market));
}

CardModel card_model(const PositionStatus& d, const std::optional<Goal>& goal) {
  CardModel m;
  const double cur = d.current_price;
  // Per-share figures in the holding's own currency (dollars for US holdings).
  auto px = [&](double v) { return price_text(d.market, v); };
  m.name = d.name;
  m.badge = " " + d.status + " ";
  m.badge_colours = status_colours(d.status);
  m.code_text = d.code + "." + d.market;
  m.fund_ticker = fund_ticker(d.code, d.market);

  m.price = px(cur);
  m.stale = d.stale_quote;
  m.profit_pct = {format_fixed(d.profit_pct, 2, true) + "%", gain_tone(d.profit_pct)};
  if (set_positive(d.prev_close) && cur > 0) {
    // The change is relative to the previous close: 71,400 after 70,000 is +2.0%.
    const double change = (cur - *d.prev_close) / *d.prev_close * 100;
    m.day_change = Tinted{"  전일비 " + format_fixed(change, 1, true) + "%", gain_tone(change)};
  }

  if (set_positive(d.day_high)) m.day_high = "금일고점 " + px(*d.day_high);
  const double peak = peak_per_share(d, false);
  if (peak > 0 && cur > 0) {
    const double drop = (cur - peak) / peak * 100;
    // A gap under 0.01 percent counts as standing at the peak and shows neither line. At 71,500
    // under a peak of 80,000 the drop is -10.625 percent, shown as "▼10.6%".
    if (std::abs(drop) >= 0.01) {
      m.peak_line = "매수후최고가 " + px(peak) + "  (" +
                    (d.buy_date.empty() ? std::string("최근30일") : d.buy_date + " 이후") + ")";
      m.peak_drop =
          drop < 0 ? Tinted{"▼" + dec1(std::abs(drop)) + "%", Tone::red} : Tinted{"▲고점", Tone::green};
    }
  }
  if (d.to_trailing) {
    const double t = *d.to_trailing;
    // A fixed 2.0 band here, whatever the configured near distance.
    if (t <= 0)
      m.trail = Tinted{"Trail 이탈 " + dec1(std::abs(t)) + "%", Tone::red};
    else if (t <= 2.0)
      m.trail = Tinted{"Trail " + dec1(t) + "% 근접", Tone::yellow};
    else
      m.trail = Tinted{"Trail ▲" + dec1(t) + "%", Tone::green};
  }

  const double trail_line = trail_per_share(d, false);
  if (trail_line > 0) {
    const double stop = stop_per_share(d);
    // The track runs from the stop line to the peak. Without a stop line the lower end is
    // estimated below both the trailing line and the buy price: a line at 99 and a buy price of
    // 100 give min(94.05, 90) = 90.
    const double lo = stop > 0 ? stop : std::min(trail_line * 0.95, d.buy_price * 0.9);
    // At a new peak the upper end moves 2 percent above the price, so the bar keeps some room on
    // the right.
    const double hi = peak > cur ? peak : cur * 1.02;
    const double range = hi - lo;
    Track tr;
    if (range > 0) {
      // With a stop at 90, a peak of 110, a price of 100 and a trailing line at 99, the fill is
      // 10/20 = 0.5 and the marker 9/20 = 0.45. An empty range skips the division and leaves both
      // at 0.
      tr.fill = clamp01((cur - lo) / range);
      tr.trail = clamp01((trail_line - lo) / range);
    }
    tr.bar = status_colours(d.status).fg;
    m.track = tr;
  }

  m.values.push_back({"매수가", {px(d.buy_price), Tone::text}});
  // The column is left out when the buy price is not above 0. A holding bought at 70,000 breaks
  // even near 70,161 after fees and tax, so at 70,100 it is still yellow.
  if (const auto bep = break_even_price(d.buy_price))
    m.values.push_back({"손익분기", {px(*bep), cur < *bep ? Tone::yellow : Tone::green}});
  const double trail_row = trail_per_share(d, true);
  if (trail_row > 0) {
    const bool broken = d.to_trailing && *d.to_trailing <= 0;
    m.values.push_back({"Trail선", {px(trail_row), broken ? Tone::red : Tone::orange}});
  }
  if (d.to_trailing) {
    const double t = *d.to_trailing;
    const std::string text = t < 0 ? "▼" + dec1(std::abs(t)) + "% 이탈" : "▲" + dec1(t) + "% 여유";
    m.values.push_back({"Trail거리", {text, t <= 0 ? Tone::red : t <= 2 ? Tone::yellow : Tone::green}});
  }
  if (set_positive(d.stop_loss_val)) {
    // stop_loss_val is the total for the holding, so it is divided back to one share. calc_status
    // makes that total 0 for a quantity of 0, which leaves the column out.
    const double sl = *d.stop_loss_val / static_cast<double>(std::max<long long>(d.qty, 1));
    m.values.push_back({"손절선", {px(sl), Tone::orange}});
  }
  const double peak_row = peak_per_share(d, true);
  if (peak_row > 0) {
    m.values.push_back({"고점가", {px(peak_row), Tone::muted}});
    if (cur > 0) {
      // The drop is written as a positive number behind the arrow; a price level with the peak
      // already counts as a new high.
      const Tinted v = cur < peak_row ? Tinted{"▼" + dec1((peak_row - cur) / peak_row * 100) + "%", Tone::red}
                                      : Tinted{"고점갱신중", Tone::green};
      m.values.push_back({"고점대비", v});
    }
  }
  m.profit = {won_amount_text(d, d.profit, true), gain_tone(d.profit)};

  if (goal && goal->goal_active && goal->goal_price > 0) {
    const double gp = goal->goal_price;
    // The distance is relative to the current price: a goal of 90,000 at 87,200 is +3.2% away.
    const double dist = cur != 0 ? (gp - cur) / cur * 100 : 0;
    const std::string state =
        cur >= gp ? std::string("🎯 도달!") : "목표까지 " + format_fixed(dist, 1, true) + "%";
    m.goal = Tinted{"  " + price_won_text(d.market, gp) + "  (" + state + ")",
                    dist <= 0 ? Tone::green : Tone::muted};
  }
  return m;
}

}  // namespace qv
