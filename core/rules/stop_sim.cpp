/*
 * Walks a holding's daily bars from its buy date to the first day a trailing line or a fixed
 * stop-loss line would have sold it, and sets that against holding to the last bar. SimBars cleans
 * the bars and sums their true ranges once, and WalkRules reads the configuration once, so that a
 * sweep can repeat the walk for many pairs of distances cheaply. simulate_stop runs one pair and
 * can record the line day by day; sweep_stops runs many and marks the best row and the holding's
 * own.
 */
#include "core/rules/stop_sim.h"

#include <algorithm>
#include <cmath>

#include "core/rules/engine.h"

namespace qv {

namespace {

// A price that is absent, not finite, zero or negative counts as missing.
bool usable(const std::optional<double>& v) { return v && std::isfinite(*v) && *v > 0; }

double pct_change(double from, double to) { return from != 0 ? (to - from) / from * 100.0 : 0.0; }

// The rules that do not change during a walk, read from the configuration once.
struct WalkRules {
  AdaptiveTiers tiers;
  bool atr_on = false;
  int atr_period = 14;
  double atr_multiplier = 3.0;

  explicit WalkRules(const Config& cfg) : tiers(AdaptiveTiers::from_config(cfg)) {
    atr_on = cfg_bool(cfg, "atr_trailing_enabled");
    atr_period = static_cast<int>(cfg_int(cfg, "atr_period"));
    atr_multiplier = cfg_double(cfg, "atr_multiplier");
    // A multiplier of 0 would put the ATR line on the peak itself, where any close sells, so 0
    // reads as 3.
    if (atr_multiplier == 0) atr_multiplier = 3.0;
  }
};

StopSimResult walk(const SimBars& bars, const StopSimInput& in, const WalkRules& rules,
                   std::vector<TrailPoint>* path) {
  StopSimResult r;
  const auto& days = bars.days();
  const std::size_t start = bars.first_on_or_after(in.buy_date);
  // Written as a negation so that a NaN buy price is refused too. The dates stay empty, which
  // walked() reports as no walk.
  if (start >= days.size() || !(in.buy_price > 0)) return r;
  const double buy = in.buy_price;
  r.first_date = days[start].date;
  r.last_date = days.back().date;
  r.last_close = days.back().close;
  r.hold_return_pct = pct_change(buy, r.last_close);
  // Holds for a walk without an exit; exit_at overwrites it.
  r.days_held = static_cast<int>(days.size() - 1 - start);

  // The drawdown of holding covers the whole span, past any exit. With a buy at 100 and closes of
  // 110 and 99 it is -10 %.
  double top_close = buy;
  for (std::size_t d = start; d < days.size(); ++d) {
    top_close = std::max(top_close, days[d].close);
    r.hold_max_drawdown_pct = std::min(r.hold_max_drawdown_pct, pct_change(top_close, days[d].close));
  }

  // A line that is not above 0 triggers nothing.
  const double stop_line = in.stop_loss_pct > 0 ? buy * (1 - in.stop_loss_pct) : 0.0;
  // Starting at the buy price puts a trailing line in force on the first day: bought at 100 with
  // an effective 10 %, it stands at 90.
  double peak = buy;
  for (std::size_t d = start; d < days.size(); ++d) {
    const SimBars::Day& day = days[d];
    // Only bars before day `d` count, so a day's own range cannot move the line it is tested
    // against. While too few bars precede it, the ATR is 0 and the percentage line applies.
    const double atr = rules.atr_on ? bars.atr_before(d, rules.atr_period) : 0.0;
    // A peak of 120 with an ATR of 4 and a multiplier of 3 gives 108. A line that would fall below
    // 0 becomes 0, which `crossed` takes as no line.
    auto trail_line = [&](double p) {
      if (atr > 0) return std::max(p - atr * rules.atr_multiplier, 0.0);
      const double line = p * (1 - rules.tiers.eff_trailing(in.trailing_pct, pct_change(buy, p)));
      return line > 0 ? line : 0.0;
    };
    // The higher of the lines that `price` is at or below, if any.
    auto crossed = [&](double price, double trail) -> std::optional<std::pair<double, StopLine>> {
      const bool t = trail > 0 && price <= trail;
      const bool s = stop_line > 0 && price <= stop_line;
      // A falling price meets the higher line first, and equal lines count as trailing. A price of
      // 90 under a trailing line of 108 and a stop-loss of 92 yields 108, trailing.
      if (t && (!s || trail >= stop_line)) return std::make_pair(trail, StopLine::kTrailing);
      if (s) return std::make_pair(stop_line, StopLine::kStopLoss);
      return std::nullopt;
    };
    // `peak` is captured by reference: an exit at the open or the low reports the peak of the
    // earlier days, an exit at the close includes this day's high.
    auto exit_at = [&](double price, StopLine line) {
      r.exit_date = day.date;
      r.exit_price = price;
      r.exit_line = line;
      r.exit_return_pct = pct_change(buy, price);
      r.peak_before_exit = peak;
      r.days_held = static_cast<int>(d - start);
    };

    const double line_before = trail_line(peak);
    // The order of the day's high and low is unknown: a gap below a line fills at the open, a low through
    // a line fills at the line, and only a day that crossed neither may raise the peak.
    if (day.open) {
      // Tested before the low: with a line at 90, an open of 85 and a low of 84 sell at 85, where
      // the low's test would give 90.
      if (auto hit = crossed(*day.open, line_before)) {
        if (path) path->push_back({day.date, line_before});
        exit_at(*day.open, hit->second);
        return r;
      }
    }
    if (auto hit = crossed(day.low, line_before)) {
      if (path) path->push_back({day.date, line_before});
      exit_at(hit->first, hit->second);
      return r;
    }
    // The close comes after the day's high, so it may be tested against the raised line. If the
    // peak goes from 100 to 120 at 10 %, the line rises to 108 and a close of 107 sells at 107.
    peak = std::max(peak, day.high);
    const double line_after = trail_line(peak);
    if (path) path->push_back({day.date, line_after});
    if (auto hit = crossed(day.close, line_after)) {
      exit_at(day.close, hit->second);
      return r;
    }
  }
  return r;
}

}  // namespace

const char* stop_line_key(StopLine line) { return line == StopLine::kTrailing ? "trailing" : "stop_loss"; }

// Expects the bars in ascending date order, which the true ranges and the date search both rely
// on.
SimBars::SimBars(const std::vector<Bar>& bars) {
  days_.reserve(bars.size());
  for (const Bar& b : bars) {
    if (!usable(b.close)) continue;
    Day d;
    d.date = b.date;
    d.close = *b.close;
    // A missing open stays absent, so the walk skips the gap test; the close in its place would
    // make a fall during the day look like a gap.
    d.open = usable(b.open) ? b.open : std::nullopt;
    // The range is widened to hold the close: a high of 99 with a close of 100 becomes 100.
    d.high = usable(b.high) ? std::max(*b.high, d.close) : d.close;
    d.low = usable(b.low) ? std::min(*b.low, d.close) : d.close;
    days_.push_back(std::move(d));
  }
  // Day 0 has no close before it and adds nothing. Ranges of 2 and 4 on days 1 and 2 give the sums
  // 0, 0, 2, 6, and atr_before(3, 2) is (6 - 0) / 2 = 3.
  tr_sum_.assign(days_.size() + 1, 0.0);
  for (std::size_t i = 1; i < days_.size(); ++i) {
    const double pc = days_[i - 1].close;
    const double tr =
        std::max({days_[i].high - days_[i].low, std::fabs(days_[i].high - pc), std::fabs(days_[i].low - pc)});
    tr_sum_[i + 1] = tr_sum_[i] + tr;
  }
}

double SimBars::atr_before(std::size_t d, int period) const {
  // Like the live ATR: the last `period` true ranges, each against the close before it.
  if (period <= 0 || d < static_cast<std::size_t>(period) + 1 || d > days_.size()) return 0.0;
  return (tr_sum_[d] - tr_sum_[d - static_cast<std::size_t>(period)]) / period;
}

// A binary search on the date text, whose YYYY-MM-DD form sorts by time. A buy date without a bar
// moves to the next stored day.
std::size_t SimBars::first_on_or_after(const std::string& date) const {
  if (date.empty()) return 0;
  auto it = std::lower_bound(days_.begin(), days_.end(), date,
                             [](const Day& day, const std::string& d) { return day.date < d; });
  return static_cast<std::size_t>(it - days_.begin());
}

StopSimResult simulate_stop(const SimBars& bars, const StopSimInput& in, const Config& config,
                            std::vector<TrailPoint>* path) {
  return walk(bars, in, WalkRules(config), path);
}

StopSimResult simulate_stop(const std::vector<Bar>& bars, const std::string& buy_date, double buy_price,
                            double trailing_pct, double stop_loss_pct, const Config& config) {
  return simulate_stop(SimBars(bars), StopSimInput{buy_date, buy_price, trailing_pct, stop_loss_pct}, config);
}

std::vector<StopSweepRow> sweep_stops(const SimBars& bars, const StopSimInput& holding,
                                      const Config& config) {
  const WalkRules rules(config);
  std::vector<StopSweepRow> rows;
  // Copies the holding so that only the two distances differ between rows.
  auto add = [&](std::string preset, double trailing, double stop_loss) {
    StopSimInput in = holding;
    in.trailing_pct = trailing;
    in.stop_loss_pct = stop_loss;
    rows.push_back({std::move(preset), trailing, stop_loss, walk(bars, in, rules, nullptr)});
  };
  for (int pct = 3; pct <= 30; ++pct) add("", pct / 100.0, holding.stop_loss_pct);
  const Json& presets = cfg_object(config, "strategy_presets");
  for (auto it = presets.begin(); it != presets.end(); ++it) {
    if (!it->is_object()) continue;
    const auto t = it->find("trailing_pct");
    const auto s = it->find("stop_loss_pct");
    // A preset without both numbers is left out of the sweep.
    if (t == it->end() || s == it->end() || !t->is_number() || !s->is_number()) continue;
    add(it.key(), t->get<double>(), s->get<double>());
  }
  auto same = [](double a, double b) { return std::fabs(a - b) < 1e-9; };
  bool have_current = false;
  // Only the first match is marked, so a distance row goes before a preset with the same pair.
  for (auto& row : rows) {
    if (!have_current && same(row.trailing_pct, holding.trailing_pct) &&
        same(row.stop_loss_pct, holding.stop_loss_pct)) {
      row.current = true;
      have_current = true;
    }
  }
  // A holding at 12.5 %, for instance, falls between the 12 % and 13 % rows.
  if (!have_current) {
    add("", holding.trailing_pct, holding.stop_loss_pct);
    rows.back().current = true;
  }
  // `best` points into `rows`, so no row may be added from here on: growth could move them.
  StopSweepRow* best = nullptr;
  for (auto& row : rows) {
    if (!row.result.walked()) continue;
    if (!best) {
      best = &row;
      continue;
    }
    const double gain = row.result.outcome_pct() - best->result.outcome_pct();
    // Outcomes within 1e-9 are a tie, which the tighter trailing distance wins: 12 % goes before
    // 15 % at the same return.
    if (gain > 1e-9 || (gain >= -1e-9 && row.trailing_pct < best->trailing_pct)) best = &row;
  }
  if (best) best->best = true;
  return rows;
}

}  // namespace qv
