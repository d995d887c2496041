/*
 * Drives the rules that turn a holding, a price and stored monitor state into a status: how the
 * trailing distance tightens as peak profit grows, where the trailing and stop-loss lines fall,
 * and which status follows. Most tests build a position with holding(), start from an empty or
 * seeded MonitorState and call calc_status. That call returns the figures and also writes the peak
 * back into the state, so calls sharing a state depend on their order. Tests that need another
 * rule edit a Config from default_config(). The last ones cover the JSON form and the sums over
 * several statuses.
 */
#include "core/rules/engine.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/rules/portfolio_summary.h"
#include "core/storage/config.h"
#include "core/storage/state_record.h"

namespace qv {
namespace {

Position holding(double qty = 10, double buy = 50000, double trailing = 0.1, double stop = 0.08) {
  Position p;
  p.code = "005930";
  p.name = "삼성전자";
  p.market = "KS";
  p.qty = qty;
  p.buy_price = buy;
  p.trailing_pct = trailing;
  p.stop_loss_pct = stop;
  p.buy_date = "2024-01-15";
  return p;
}

// Seeds only the peak price, under the full ticker, so a peak above the current price in a result
// must have come from the state.
MonitorState state_with_peak(double peak) {
  MonitorState st;
  st.take_holding("005930.KS", "005930").set(keys::peak_price, peak);
  return st;
}

TEST(AdaptiveFactor, DefaultTiers) {
  Config cfg = default_config();
  // A tier starts at its minimum inclusive: 19.999 still has factor 1.0, while exactly 20 gives
  // 0.7 and exactly 50 gives 0.5. A peak below the buy price (-5) gets 1.0 too.
  struct Case {
    double peak_pp, factor;
  } cases[] = {{-5, 1.0}, {0, 1.0}, {19.999, 1.0}, {20, 0.7}, {49.9, 0.7}, {50, 0.5}, {500, 0.5}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(adaptive_factor(cfg, c.peak_pp), c.factor) << c.peak_pp;
}

TEST(AdaptiveFactor, SwitchedOffOrNoTiers) {
  Config cfg = default_config();
  // The switch overrides the tiers: a peak profit of 80 would otherwise fall in the 0.5 tier.
  cfg["adaptive_trailing_enabled"] = false;
  EXPECT_EQ(adaptive_factor(cfg, 80), 1.0);
  cfg = default_config();
  // An empty list is valid and means no tightening, unlike a malformed tier, which throws.
  cfg["adaptive_trailing_factors"] = Json::array();
  EXPECT_EQ(adaptive_factor(cfg, 80), 1.0);
}

TEST(AdaptiveFactor, TiersAreSortedStablyByMinimum) {
  Config cfg = default_config();
  // Deliberately out of order. Sorted by minimum the tiers read 5, 10, 30, 30, and the last one
  // whose minimum is reached applies, so 12 takes the factor of the 10 tier.
  cfg["adaptive_trailing_factors"] = Json::parse(R"([
    {"min_profit_pct": 30, "factor": 0.6}, {"min_profit_pct": 10, "factor": 0.9},
    {"min_profit_pct": 30, "factor": 0.4}, {"min_profit_pct": 5, "factor": 0.95}])");
  EXPECT_DOUBLE_EQ(adaptive_factor(cfg, 0), 0.95);  // below every tier: the lowest tier's factor
  EXPECT_DOUBLE_EQ(adaptive_factor(cfg, 12), 0.9);
  // Equal minimums keep their order, so the later of the two 30 % tiers wins.
  EXPECT_DOUBLE_EQ(adaptive_factor(cfg, 30), 0.4);
}

TEST(AdaptiveFactor, BrokenTierThrows) {
  Config cfg = default_config();
  // A tier without its factor is an error, not a silent 1.0.
  cfg["adaptive_trailing_factors"] = Json::parse(R"([{"min_profit_pct": 10}])");
  EXPECT_THROW(adaptive_factor(cfg, 12), std::exception);
  // A minimum given as text is refused as well, because tiers can only be ordered by number.
  cfg["adaptive_trailing_factors"] = Json::parse(R"([{"min_profit_pct": "ten", "factor": 0.5}])");
  EXPECT_THROW(adaptive_factor(cfg, 12), std::exception);
}

TEST(EffTrailingPct, CappedAtBaseAndFloored) {
  Config cfg = default_config();
  // A peak profit of 20 reaches the 0.7 tier: 0.1 × 0.7 = 0.07.
  EXPECT_DOUBLE_EQ(eff_trailing_pct(cfg, 0.1, 20), 0.07);
  EXPECT_DOUBLE_EQ(eff_trailing_pct(cfg, 0.1, 0), 0.1);
  EXPECT_DOUBLE_EQ(eff_trailing_pct(cfg, 0.005, 0), 0.01);  // the floor comes last
  // A factor above 1 would widen the distance to 0.15; the cap brings it back to the holding's own
  // 0.1.
  cfg["adaptive_trailing_factors"] = Json::parse(R"([{"min_profit_pct": 0, "factor": 1.5}])");
  EXPECT_DOUBLE_EQ(eff_trailing_pct(cfg, 0.1, 10), 0.1);  // never wider than the base
}

TEST(CalcStatus, WorkedExample) {
  Config cfg = default_config();
  MonitorState st = state_with_peak(60000);
  // The peak is 20 % above the buy price, so the distance tightens from 10 % to 7 % and the line
  // is 60,000 × 0.93 = 55,800.
  PositionStatus s = calc_status(holding(), 57000, st, cfg);
  EXPECT_EQ(s.ticker, "005930.KS");
  EXPECT_DOUBLE_EQ(s.peak_price, 60000);
  EXPECT_DOUBLE_EQ(s.peak_value, 600000);
  EXPECT_DOUBLE_EQ(s.peak_pp, 20.0);
  EXPECT_DOUBLE_EQ(s.eff_trailing, 0.07);
  // Stops the test here if the line is absent, since the next checks dereference the optional.
  ASSERT_TRUE(s.trailing_stop_price);
  EXPECT_NEAR(*s.trailing_stop_price, 55800, 1e-6);
  EXPECT_NEAR(*s.trailing_stop, 558000, 1e-5);
  // Distances are percentages of the line, not of the price: (57,000 − 55,800) / 55,800 = 2.15 %,
  // just outside the near band.
  EXPECT_NEAR(*s.to_trailing, 2.1505376, 1e-6);
  EXPECT_FALSE(s.t_trig);
  EXPECT_DOUBLE_EQ(*s.stop_loss_price, 46000);
  EXPECT_DOUBLE_EQ(*s.stop_loss_val, 460000);
  // Same form for the stop line: (57,000 − 46,000) / 46,000 = 23.9 %.
  EXPECT_NEAR(*s.to_sl, 23.913043, 1e-5);
  EXPECT_FALSE(s.sl_trig);
  EXPECT_EQ(s.status, "SAFE");
  EXPECT_DOUBLE_EQ(s.profit, 70000);
  EXPECT_DOUBLE_EQ(s.profit_pct, 14.0);
  EXPECT_DOUBLE_EQ(s.entry_value, 500000);
  EXPECT_DOUBLE_EQ(s.current_value, 570000);
  EXPECT_EQ(s.trailing_pct, 0.1);
  EXPECT_EQ(s.stop_loss_pct, 0.08);
  EXPECT_EQ(s.buy_date, "2024-01-15");

  st = state_with_peak(60000);
  // 700 above the line is 1.25 % of it, inside the near band of 2 %.
  s = calc_status(holding(), 56500, st, cfg);
  EXPECT_NEAR(*s.to_trailing, 1.2544803, 1e-6);
  EXPECT_EQ(s.status, "NEAR");

  // A price on the line triggers just as one below it does.
  for (double price : {55800.0, 55000.0}) {
    st = state_with_peak(60000);
    s = calc_status(holding(), price, st, cfg);
    EXPECT_EQ(s.status, "TRIGGER") << price;
    EXPECT_TRUE(s.t_trig);
  }
}

TEST(CalcStatus, PriceExactlyOnTheLineTriggersAndNearBandIncludesItsEnd) {
  Config cfg = default_config();
  // With tightening off the distance stays at the holding's 10 % whatever the peak profit is.
  cfg["adaptive_trailing_enabled"] = false;
  // Peak 100 and 10 %: the line is 90 (the product is exactly 90 in binary).
  MonitorState st;
  st.take_holding("005930.KS", "005930").set(keys::peak_price, 100.0);
  // Stop-loss 0 means there is no stop line, so the trigger can only come from the trailing line.
  PositionStatus s = calc_status(holding(1, 0, 0.1, 0), 90, st, cfg);
  EXPECT_TRUE(s.t_trig);
  EXPECT_EQ(*s.to_trailing, 0.0);
  EXPECT_EQ(s.status, "TRIGGER");

  // 2.0 % above a stop line of 50: 51 is exactly on the upper end of the near band.
  MonitorState st2;
  // The empty state makes 51 the peak, so the trailing line is 25.5 and far away. Only the stop
  // line at 100 × 0.5 = 50 can bring the status to NEAR.
  s = calc_status(holding(1, 100, 0.5, 0.5), 51, st2, cfg);
  EXPECT_DOUBLE_EQ(*s.to_sl, 2.0);
  EXPECT_EQ(s.status, "NEAR");
}

TEST(CalcStatus, FirstCallTakesThePriceAsPeakAndWritesTheState) {
  Config cfg = default_config();
  MonitorState st;
  PositionStatus s = calc_status(holding(), 50000, st, cfg);
  EXPECT_DOUBLE_EQ(s.peak_price, 50000);
  // With the peak at 50,000 the line is 45,000, and 5,000 / 45,000 = 11.1 %.
  EXPECT_NEAR(*s.to_trailing, 11.111111, 1e-5);
  EXPECT_EQ(s.status, "SAFE");
  // Read back from the state, not from the result: the next call depends on what was stored. Both
  // the peak price and the peak value (50,000 × 10) are kept.
  const HoldingState* h = st.find_holding("005930.KS");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->get(keys::peak_price), 50000.0);
  EXPECT_EQ(h->get(keys::peak_value), 500000.0);
}

TEST(CalcStatus, PeakOnlyRises) {
  Config cfg = default_config();
  MonitorState st = state_with_peak(60000);
  // The result is dropped on purpose; this call is made for the new peak it writes into the state.
  calc_status(holding(), 61000, st, cfg);
  EXPECT_EQ(st.find_holding("005930.KS")->get(keys::peak_price), 61000.0);
  // A later, lower price must neither lower the reported peak nor overwrite the stored one.
  PositionStatus s = calc_status(holding(), 59000, st, cfg);
  EXPECT_DOUBLE_EQ(s.peak_price, 61000);
  EXPECT_EQ(st.find_holding("005930.KS")->get(keys::peak_price), 61000.0);
}

TEST(CalcStatus, OlderStatesWithPeakValueOrCodeKey) {
  Config cfg = default_config();
  MonitorState st;
  // Only a peak value is stored, so the peak price is worked out from the quantity: 600,000 / 10 =
  // 60,000, above the current 55,000.
  st.holding("005930.KS").set(keys::peak_value, 600000.0);
  EXPECT_DOUBLE_EQ(calc_status(holding(), 55000, st, cfg).peak_price, 60000);

  // An entry under the bare code moves to the ticker.
  MonitorState old = MonitorState::from_json(Json::parse(R"({"005930": {"peak_price": 70000}})"));
  // The stored 70,000 is above the price of 65,000, so it can only show up if the old entry was
  // found and carried over.
  PositionStatus s = calc_status(holding(), 65000, old, cfg);
  EXPECT_DOUBLE_EQ(s.peak_price, 70000);
  EXPECT_FALSE(old.contains("005930"));
  EXPECT_TRUE(old.contains("005930.KS"));

  // A peak value that is not a number is no peak: the price is used.
  MonitorState bad =
      MonitorState::from_json(Json::parse(R"({"005930.KS": {"peak_value": "lots", "atr": "x"}})"));
  EXPECT_DOUBLE_EQ(calc_status(holding(), 55000, bad, cfg).peak_price, 55000);
}

TEST(CalcStatus, QuantityIsTruncatedAndNeverNegative) {
  Config cfg = default_config();
  MonitorState st;
  // The fraction is cut, not rounded: 10.7 counts as 10 shares, worth 500,000 and not 535,000.
  PositionStatus s = calc_status(holding(10.7), 50000, st, cfg);
  EXPECT_EQ(s.qty, 10);
  EXPECT_DOUBLE_EQ(s.current_value, 500000);

  MonitorState st2 = state_with_peak(60000);
  // A negative quantity becomes 0, so the amounts are 0, and the profit percentage is 0 although
  // the entry value it would be divided by is 0.
  s = calc_status(holding(-3), 56500, st2, cfg);
  EXPECT_EQ(s.qty, 0);
  EXPECT_EQ(s.current_value, 0);
  EXPECT_EQ(s.entry_value, 0);
  EXPECT_EQ(s.peak_value, 0);
  EXPECT_EQ(*s.trailing_stop, 0);
  EXPECT_EQ(s.profit_pct, 0);
  // Lines and status still come from the prices.
  EXPECT_NEAR(*s.trailing_stop_price, 55800, 1e-6);
  EXPECT_EQ(s.status, "NEAR");
}

TEST(CalcStatus, StopLossEdges) {
  Config cfg = default_config();
  // The two flags differ because a distance is a percentage of the line: a line at or below 0 is
  // still reported but has no distance.
  struct Case {
    double buy, stop;
    bool line_present;
    bool to_sl_present;
  } cases[] = {
      {0, 0.08, true, false},     // buy price 0: the line is 0
      {50000, 0, false, false},   // no stop-loss at all
      {50000, 1.0, true, false},  // line exactly 0
      {50000, 1.5, true, false},  // line negative
      {50000, 0.08, true, true},
  };
  for (const auto& c : cases) {
    MonitorState st;
    // At 40,000 the ordinary case, with its line at 46,000, is already below the stop. The others
    // give lines of 0, none, 0 and 50,000 × (1 − 1.5) = −25,000.
    PositionStatus s = calc_status(holding(10, c.buy, 0.1, c.stop), 40000, st, cfg);
    EXPECT_EQ(s.stop_loss_price.has_value(), c.line_present) << c.buy << " " << c.stop;
    EXPECT_EQ(s.stop_loss_val.has_value(), c.line_present);
    EXPECT_EQ(s.to_sl.has_value(), c.to_sl_present);
    // No distance means no trigger, even where a line is present.
    if (!c.to_sl_present) {
      EXPECT_FALSE(s.sl_trig);
    }
  }
  MonitorState st;
  // With a buy price of 0 both percentages come out as 0 instead of a division by zero.
  PositionStatus s = calc_status(holding(10, 0), 40000, st, cfg);
  EXPECT_EQ(s.profit_pct, 0);
  EXPECT_EQ(s.peak_pp, 0);
}

TEST(CalcStatus, AtrTrailing) {
  Config cfg = default_config();
  // The ATR line needs this switch and a stored ATR as well; the last case shows the fallback when
  // the ATR is missing.
  cfg["atr_trailing_enabled"] = true;
  MonitorState st = state_with_peak(60000);
  st.holding("005930.KS").set(keys::atr, 1500.0);
  PositionStatus s = calc_status(holding(), 58000, st, cfg);
  // Peak minus 3 × ATR: 60,000 − 4,500 = 55,500, where the percentage line would be 55,800.
  EXPECT_DOUBLE_EQ(*s.trailing_stop_price, 55500);
  EXPECT_DOUBLE_EQ(s.eff_trailing, 0.07);  // still reported

  cfg["atr_multiplier"] = 0.0;  // zero means 3
  EXPECT_DOUBLE_EQ(*calc_status(holding(), 58000, st, cfg).trailing_stop_price, 55500);

  // A huge ATR puts the line at exactly 0: present, but nothing triggers.
  st.holding("005930.KS").set(keys::atr, 100000.0);
  // 60,000 − 3 × 100,000 would be −240,000, so the line is held at 0. A distance relative to 0
  // does not exist, hence the empty to_trailing.
  s = calc_status(holding(), 58000, st, cfg);
  ASSERT_TRUE(s.trailing_stop_price);
  EXPECT_EQ(*s.trailing_stop_price, 0.0);
  EXPECT_FALSE(s.to_trailing);
  EXPECT_FALSE(s.t_trig);

  // No stored ATR: the percentage line.
  MonitorState plain = state_with_peak(60000);
  EXPECT_NEAR(*calc_status(holding(), 58000, plain, cfg).trailing_stop_price, 55800, 1e-6);
}

TEST(CalcStatus, SmallTrailingDistanceIsFloored) {
  Config cfg = default_config();
  MonitorState st;
  // 0.5 % is raised to 1 %, so the line is 50,000 × 0.99 = 49,500.
  PositionStatus s = calc_status(holding(10, 50000, 0.005), 50000, st, cfg);
  EXPECT_DOUBLE_EQ(s.eff_trailing, 0.01);
  EXPECT_DOUBLE_EQ(*s.trailing_stop_price, 49500);
}

TEST(CalcStatus, KeyForOtherMarkets) {
  Config cfg = default_config();
  MonitorState st;
  Position us = holding();
  us.code = "AAPL";
  us.market = "US";
  // A US code is its own ticker, without a suffix.
  EXPECT_EQ(calc_status(us, 100, st, cfg).ticker, "AAPL");
  Position etf = holding();
  etf.market = "ET";
  // ET shares the .KS suffix in the ticker, yet the status keeps the market as given.
  PositionStatus s = calc_status(etf, 100, st, cfg);
  EXPECT_EQ(s.ticker, "005930.KS");
  EXPECT_EQ(s.market, "ET");
}

// Rules read once for a cycle: a malformed tier still fails every holding's status, after its peak is kept.
TEST(CalcStatus, RulesReadOnceFailEveryStatusOnABrokenTier) {
  Config cfg = default_config();
  cfg["adaptive_trailing_factors"] = Json::parse(R"([{"min_profit_pct": 10}])");
  // Building the rules does not throw on the broken tier; the error surfaces in each calc_status
  // call that uses them.
  const StatusRules rules(cfg);
  MonitorState st;
  EXPECT_THROW(calc_status(holding(), 120, st, rules), std::exception);
  EXPECT_THROW(calc_status(holding(), 130, st, rules), std::exception);
  // The peak is stored before the tier is evaluated, so the second failing call still raised it
  // from 120 to 130.
  EXPECT_EQ(st.holding("005930.KS").get(keys::peak_price), 130.0);
}

TEST(CalcStatus, NotANumberThrows) {
  Config cfg = default_config();
  MonitorState st;
  // Comparisons with NaN are false, so a bad number is refused up front instead of passing quietly
  // through the trigger tests.
  EXPECT_THROW(calc_status(holding(std::nan("")), 100, st, cfg), std::exception);
  EXPECT_THROW(calc_status(holding(), std::nan(""), st, cfg), std::exception);
}

TEST(PositionStatusJson, FieldsInOrderAbsentAsNull) {
  Config cfg = default_config();
  MonitorState st;
  // Without a stop-loss the stop fields are empty optionals; they must keep their place in the
  // JSON as null.
  PositionStatus s = calc_status(holding(10, 50000, 0.1, 0), 50000, st, cfg);
  Json j = s.to_json();
  std::vector<std::string> keys_seen;
  // The expected order is not alphabetical, so this also relies on Json keeping keys in the order
  // they were inserted.
  for (auto it = j.begin(); it != j.end(); ++it) keys_seen.push_back(it.key());
  std::vector<std::string> expected = {"ticker",          "code",          "name",
                                       "market",          "active",        "qty",
                                       "buy_price",       "current_price", "current_value",
                                       "entry_value",     "peak_value",    "trailing_stop",
                                       "stop_loss_val",   "peak_price",    "trailing_stop_price",
                                       "stop_loss_price", "profit",        "profit_pct",
                                       "peak_pp",         "trailing_pct",  "eff_trailing",
                                       "to_trailing",     "t_trig",        "stop_loss_pct",
                                       "to_sl",           "sl_trig",       "status",
                                       "buy_date"};
  EXPECT_EQ(keys_seen, expected);
  EXPECT_TRUE(j["stop_loss_price"].is_null());
  EXPECT_TRUE(j["to_sl"].is_null());
  EXPECT_TRUE(j["qty"].is_number_integer());
  EXPECT_EQ(j["status"], "SAFE");

  // The key list above has no price source fields; they appear only after being filled in on the
  // status.
  s.price_source = "yahoo";
  s.prev_close = 49000.0;
  j = s.to_json();
  EXPECT_EQ(j["price_source"], "yahoo");
  EXPECT_EQ(j["prev_close"], 49000.0);
  EXPECT_TRUE(j["day_high"].is_null());
}

TEST(PortfolioSummary, TotalsAndRate) {
  Config cfg = default_config();
  MonitorState st;
  std::vector<PositionStatus> statuses = {calc_status(holding(10, 50000), 55000, st, cfg)};
  Position other = holding(5, 20000);
  // A different code gives the second holding its own state entry. Under the same ticker it would
  // inherit the first one's peak of 55,000.
  other.code = "000660";
  statuses.push_back(calc_status(other, 18000, st, cfg));
  PortfolioSummary p = summarize_portfolio(statuses, true, "2025-01-02 10:30:00");
  // Entry 500,000 + 100,000; current 550,000 + 90,000. Both are first calls, so the peak total
  // equals the current one.
  EXPECT_DOUBLE_EQ(p.total_entry, 600000);
  EXPECT_DOUBLE_EQ(p.total_current, 640000);
  EXPECT_DOUBLE_EQ(p.total_peak, 640000);
  EXPECT_DOUBLE_EQ(p.total_profit, 40000);
  EXPECT_NEAR(p.total_rate, 6.6666667, 1e-6);
  Json j = p.to_json();
  // Pins the exact text: key order, whole amounts written with .0, and no extra keys for won-only
  // holdings.
  EXPECT_EQ(j.dump(), R"({"total_entry":600000.0,"total_current":640000.0,"total_peak":640000.0,)"
                      R"("total_profit":40000.0,"total_rate":6.666666666666667,"market_open":true,)"
                      R"("last_update":"2025-01-02 10:30:00"})");
  // An empty portfolio has a rate of 0 rather than 0 / 0.
  EXPECT_EQ(summarize_portfolio({}, false, "").total_rate, 0.0);
}

}  // namespace
}  // namespace qv
