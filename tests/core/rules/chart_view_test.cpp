#include "core/rules/chart_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

Position holding(std::string code, std::string name, std::string market, double qty = 10,
                 double buy = 10000) {
  Position p;
  p.code = std::move(code);
  p.name = std::move(name);
  p.market = std::move(market);
  p.qty = qty;
  p.buy_price = buy;
  return p;
}

std::map<std::string, Figure> by_key(const std::vector<Figure>& figs) {
  std::map<std::string, Figure> out;
  for (const Figure& f : figs) out[f.key] = f;
  return out;
}

TEST(ChartView, LabelsKeepTheStoredMarketWhileTickersPriceEtfsAsKospi) {
  const Position etf = holding("069500", "KODEX 200", "ET");
  EXPECT_EQ(holding_label(etf), "KODEX 200  (069500.ET)");
  const PositionStatus d = holding_detail(etf, {}, std::nullopt);
  EXPECT_EQ(detail_ticker(d), "069500.KS");
  EXPECT_EQ(detail_storage_key(d), "069500.KS");
  const PositionStatus us = holding_detail(holding("AAPL", "Apple", "US"), {}, std::nullopt);
  EXPECT_EQ(detail_ticker(us), "AAPL");
  EXPECT_EQ(detail_storage_key(us), "AAPL.US");  // where the stock editor keeps its goal
}

TEST(ChartView, UnpricedHoldingShowsItsLastPriceAndNoStatus) {
  const Position p = holding("005930", "삼성전자", "KS", 10, 70000);
  MonitorState st;
  st.holding("005930.KS").set(keys::last_price, 72000.0);
  const PositionStatus d = holding_detail(p, {}, state_last_price(st, p.ticker(), p.code));
  EXPECT_DOUBLE_EQ(d.current_price, 72000);
  EXPECT_FALSE(d.trailing_stop);
  EXPECT_EQ(d.status, "");
  auto f = by_key(chart_figures(d, 70200, std::nullopt));
  EXPECT_EQ(f["status"], (Figure{"status", "상태", "—", "muted"}));
  EXPECT_EQ(f["trail"].value, "—");
  EXPECT_EQ(f["cur"].value, "72,000");
  // Without a recorded price the buy price stands in.
  EXPECT_DOUBLE_EQ(holding_detail(p, {}, std::nullopt).current_price, 70000);
  // The state entry of an older version under the bare code is read too.
  MonitorState old;
  old.holding("005930").set(keys::last_price, 71000.0);
  EXPECT_EQ(state_last_price(old, "005930.KS", "005930"), 71000.0);
}

TEST(ChartView, CycleRecordWinsForTheSameCodeAndMarket) {
  PositionStatus rec;
  rec.code = "005930";
  rec.market = "KS";
  rec.current_price = 80000;
  rec.status = "NEAR";
  rec.qty = 10;
  rec.trailing_stop = 750000;
  PositionStatus other = rec;
  other.market = "KQ";
  other.current_price = 1;
  const PositionStatus d = holding_detail(holding("005930", "삼성전자", "KS"), {other, rec}, 5.0);
  EXPECT_DOUBLE_EQ(d.current_price, 80000);
  EXPECT_DOUBLE_EQ(trail_per_share(d), 75000);
  auto f = by_key(chart_figures(d, 70200, std::nullopt));
  EXPECT_EQ(f["status"], (Figure{"status", "상태", "NEAR", "yellow"}));
  EXPECT_EQ(f["trail"].value, "75,000");
}

TEST(ChartView, FigureRowTexts) {
  PositionStatus d;
  d.code = "005930";
  d.market = "KS";
  d.qty = 0;
  d.buy_price = 10000;
  d.current_price = 9900;
  d.profit_pct = -1.0;
  d.status = "TRIGGER";
  d.trailing_stop = 9500;
  const std::vector<Figure> figs = chart_figures(d, 10034.1, Goal{"005930.KS", 12000, "", true});
  std::vector<std::string> keys;
  for (const Figure& f : figs) keys.push_back(f.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"cur", "buy", "bep", "trail", "profit", "status", "goal"}));
  auto f = by_key(figs);
  EXPECT_EQ(f["bep"], (Figure{"bep", "손익분기", "10,034 (-1.34%)", "yellow"}));
  EXPECT_EQ(f["trail"].value, "9,500");  // quantity 0 counts as 1
  EXPECT_EQ(f["profit"], (Figure{"profit", "손익", "-1.00%", "red"}));
  EXPECT_EQ(f["status"].colour, "red");
  EXPECT_EQ(f["goal"], (Figure{"goal", "목표가", "12,000 (목표까지 +21.2%)", "muted"}));

  d.current_price = 12000;
  d.profit_pct = 20;
  f = by_key(chart_figures(d, 10034.1, Goal{"005930.KS", 12000, "", true}));
  EXPECT_EQ(f["goal"], (Figure{"goal", "목표가", "12,000 (🎯 도달!)", "green"}));
  EXPECT_EQ(f["bep"].colour, "green");
  EXPECT_EQ(f["profit"], (Figure{"profit", "손익", "+20.00%", "green"}));

  // An inactive or unset goal leaves the column out; no buy price gives a break-even of 0.
  EXPECT_EQ(by_key(chart_figures(d, std::nullopt, Goal{"x", 12000, "", false})).count("goal"), 0u);
  EXPECT_EQ(by_key(chart_figures(d, std::nullopt, Goal{"x", 0, "", true})).count("goal"), 0u);
  EXPECT_EQ(by_key(chart_figures(d, std::nullopt, std::nullopt))["bep"].value, "0 (+0.00%)");
  d.current_price = 0;
  EXPECT_EQ(by_key(chart_figures(d, 1, Goal{"x", 100, "", true}))["goal"].value, "100 (목표까지 +0.0%)");
}

TEST(ChartView, DollarHoldingFiguresKeepTheirCents) {
  PositionStatus d;
  d.code = "AAPL";
  d.market = "US";
  d.qty = 2;
  d.buy_price = 180.55;
  d.current_price = 190;
  d.profit_pct = 5.23;
  d.trailing_stop = 342.5;  // 171.25 a share
  auto f = by_key(chart_figures(d, 180.8137, Goal{"AAPL.US", 1234.5, "", true}));
  EXPECT_EQ(f["cur"].value, "$190.00");
  EXPECT_EQ(f["buy"].value, "$180.55");
  EXPECT_EQ(f["bep"].value, "$180.81 (+5.08%)");  // rounded to the cent, not to the dollar
  EXPECT_EQ(f["trail"].value, "$171.25");
  EXPECT_EQ(f["goal"].value, "$1,234.50 (목표까지 +549.7%)");
  EXPECT_EQ(f["profit"].value, "+5.23%");
}

}  // namespace
}  // namespace qv
