// Won values of dollar holdings in the totals, the risk weights and the rebalance plan.
#include "core/rules/fx.h"

#include <gtest/gtest.h>

#include "core/rules/dashboard_card.h"
#include "core/rules/portfolio_summary.h"
#include "core/rules/rebalance.h"
#include "core/rules/risk.h"
#include "core/storage/config.h"

namespace qv {
namespace {

// Builds a status by hand, without calc_status, so the tests depend only on the currency rules.
// Amounts are in the market's own currency: two AAPL shares at 190 are 380 dollars.
PositionStatus holding(const std::string& code, const std::string& market, long long qty, double buy,
                       double price) {
  PositionStatus s;
  s.code = code;
  s.ticker = market == "US" ? code : code + "." + market;
  s.name = code;
  s.market = market;
  s.qty = qty;
  s.buy_price = buy;
  s.current_price = price;
  s.entry_value = qty * buy;
  s.current_value = qty * price;
  s.peak_value = s.current_value;
  s.profit = s.current_value - s.entry_value;
  return s;
}

// The tests rely on this order: index 0 is the won holding, worth 715,000, and index 1 the dollar
// holding.
std::vector<PositionStatus> mixed() {
  return {holding("005930", "KS", 10, 70000, 71500), holding("AAPL", "US", 2, 150, 190)};
}

TEST(FxTest, TotalsAddWonAtTheRate) {
  auto list = mixed();
  // apply_fx only records a rate on each status, 1 for won; the multiplication happens later, when
  // the totals are summed.
  apply_fx(list, 1300.0);
  EXPECT_EQ(list[0].fx_rate, 1.0);
  EXPECT_EQ(list[1].fx_rate, 1300.0);
  const PortfolioSummary p = summarize_portfolio(list, true, "2024-01-15 10:00:00");
  EXPECT_DOUBLE_EQ(p.total_current, 715000 + 2 * 190 * 1300.0);
  EXPECT_DOUBLE_EQ(p.total_entry, 700000 + 2 * 150 * 1300.0);
  // 15,000 won from the first holding plus 80 dollars × 1,300 = 104,000.
  EXPECT_DOUBLE_EQ(p.total_profit, 119000);
  EXPECT_EQ(p.fx_missing, 0);
  // The per-share figures are left alone.
  EXPECT_EQ(list[1].current_price, 190);
  EXPECT_EQ(list[1].to_json()["fx_rate"], 1300.0);
  // A won holding's JSON does not mention the rate at all.
  EXPECT_FALSE(list[0].to_json().contains("fx_rate"));
}

TEST(FxTest, WithoutARateDollarsAreLeftOutAndCounted) {
  // No rate, zero, a negative one and NaN are all treated as an unknown rate.
  for (std::optional<double> rate : {std::optional<double>(), std::optional<double>(0.0),
                                     std::optional<double>(-5.0), std::optional<double>(std::nan(""))}) {
    auto list = mixed();
    apply_fx(list, rate);
    EXPECT_TRUE(list[1].fx_missing);
    const PortfolioSummary p = summarize_portfolio(list, true, "");
    // Only the won holding counts. Adding the raw dollars would give 715,380, a wrong figure that
    // looks plausible.
    EXPECT_DOUBLE_EQ(p.total_current, 715000);
    EXPECT_EQ(p.fx_missing, 1);
    EXPECT_EQ(p.to_json()["fx_missing"], 1);
    EXPECT_TRUE(list[1].to_json()["fx_rate"].is_null());
  }
}

TEST(FxTest, WonOnlySummaryKeepsItsForm) {
  std::vector<PositionStatus> list{holding("005930", "KS", 10, 70000, 71500)};
  // A missing rate does not concern a won holding, so the summary gets no fx_missing key and keeps
  // its seven fields.
  apply_fx(list, std::nullopt);
  const Json j = summarize_portfolio(list, true, "x").to_json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"total_entry", "total_current", "total_peak", "total_profit",
                                            "total_rate", "market_open", "last_update"}));
}

TEST(FxTest, RiskWeightsAndRebalanceCompareWon) {
  auto list = mixed();
  list[1].qty = 10;
  // Has to be set along with qty: holding() computed the value once, and the risk and rebalance
  // sums read it.
  list[1].current_value = 10 * 190;  // 1,900 dollars = 2,470,000 won against 715,000 won
  apply_fx(list, 1300.0);
  const Config cfg = default_config();
  const RiskSummary r = calc_risk(list, cfg);
  EXPECT_DOUBLE_EQ(r.total_value, 715000 + 2470000);
  // By the bare numbers 1,900 is tiny against 715,000; the dollar holding is the largest only once
  // converted.
  EXPECT_EQ(r.max_weight_code, "AAPL");
  EXPECT_NEAR(r.max_weight_pct, 2470000.0 / 3185000.0 * 100, 1e-9);

  RebalanceTargets targets;
  // Targets are keyed by code. AAPL weighs 77.6 % against 50 % with a band of 5 points, so it has
  // to be sold.
  targets["AAPL"] = 0.5;
  const auto rows = rebalance_rows(list, r.total_value, targets, 0.05);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NEAR(rows[1].current, 2470000.0 / 3185000.0, 1e-12);
  EXPECT_EQ(rows[1].judgement, RebalanceJudgement::kSell);
  // Sell (2,470,000 − 1,592,500) won at 190 × 1,300 won a share: 3 shares.
  EXPECT_EQ(rows[1].qty, -3);

  // Without a rate the dollar holding still counts by its status, but adds no value and gets no order.
  list = mixed();
  // Set by hand, since holding() does not work out a status.
  list[1].status = "TRIGGER";
  apply_fx(list, std::nullopt);
  const RiskSummary none = calc_risk(list, cfg);
  EXPECT_EQ(none.trigger_cnt, 1);
  EXPECT_DOUBLE_EQ(none.total_value, 715000);
  // AAPL still has a target of 0.5, but with no value in won no order can be worked out, so the
  // row is judged as if it had none.
  EXPECT_EQ(rebalance_rows(list, none.total_value, targets, 0.05)[1].judgement,
            RebalanceJudgement::kNoTarget);
}

TEST(FxTest, PriceTexts) {
  // Dollars have two decimals with the minus before the sign; won prices, ET included, are whole
  // numbers without a unit.
  const struct {
    const char* market;
    double v;
    const char* text;
  } cases[] = {{"US", 189.254, "$189.25"},
               {"US", 1234.5, "$1,234.50"},
               {"US", -3, "-$3.00"},
               {"KS", 71500, "71,500"},
               {"ET", 9870, "9,870"}};
  for (const auto& c : cases) EXPECT_EQ(price_text(c.market, c.v), c.text) << c.market << " " << c.v;
  // Only won amounts get the 원 suffix; the dollar text already carries its sign.
  EXPECT_EQ(price_won_text("US", 182), "$182.00");
  EXPECT_EQ(price_won_text("KS", 82000), "82,000원");
}

TEST(FxTest, AmountsInWonAtTheRate) {
  auto list = mixed();
  apply_fx(list, 1300.0);
  // i picks the holding and plus asks for a sign on amounts that are not negative, zero included.
  // A minus shows either way. For dollars, 80 × 1,300 = 104,000.
  const struct {
    std::size_t i;
    double v;
    bool plus;
    const char* text;
  } cases[] = {{0, 15000, true, "+15,000원"}, {0, -3000, false, "-3,000원"}, {0, 0, true, "+0원"},
               {1, 80, true, "+104,000원"},   {1, -2.5, true, "-3,250원"},   {1, 380, false, "494,000원"}};
  for (const auto& c : cases) EXPECT_EQ(won_amount_text(list[c.i], c.v, c.plus), c.text) << c.v;
  // Without a rate the dollars stay dollars.
  apply_fx(list, std::nullopt);
  // The second apply_fx replaced the earlier rate, so the amount falls back to dollars and cents.
  EXPECT_EQ(won_amount_text(list[1], 80, true), "+$80.00");
  EXPECT_EQ(won_amount_text(list[1], -2.5, true), "-$2.50");
  EXPECT_EQ(won_amount_text(list[0], 15000, true), "+15,000원");
}

TEST(FxTest, BannerRateLine) {
  PortfolioSummary p;
  // With neither a rate nor excluded holdings the banner has no currency line.
  EXPECT_EQ(banner_texts(RiskSummary{}, p).fx, "");
  p.usd_krw = 1352.5;
  p.usd_krw_date = "2024-01-15";
  EXPECT_EQ(banner_texts(RiskSummary{}, p).fx, "USD/KRW 1,352.50 (2024-01-15)");
  // The warning takes precedence: a rate is still set here, but the text now says that two US
  // holdings are left out of the totals.
  p.fx_missing = 2;
  EXPECT_EQ(banner_texts(RiskSummary{}, p).fx, "환율 미확인: 미국 2종목 합계 제외");
}

}  // namespace
}  // namespace qv
