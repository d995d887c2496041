#include "core/rules/dashboard_card.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qv {
namespace {

PositionStatus record(const std::string& status = "SAFE") {
  PositionStatus d;
  d.code = "005930";
  d.name = "삼성전자";
  d.market = "KS";
  d.qty = 10;
  d.buy_price = 60000;
  d.current_price = 71500;
  d.profit = 115000;
  d.profit_pct = 19.17;
  d.peak_price = 80000;
  d.peak_value = 800000;
  d.trailing_stop_price = 72000;
  d.trailing_stop = 720000;
  d.stop_loss_price = 55200;
  d.stop_loss_val = 552000;
  d.to_trailing = -0.69;
  d.status = status;
  d.buy_date = "2024-01-15";
  return d;
}

const ValueColumn* column(const CardModel& m, const std::string& caption) {
  for (const auto& c : m.values)
    if (c.caption == caption) return &c;
  return nullptr;
}

TEST(DashboardTickers, EtfIsLookedUpUnderKs) {
  EXPECT_EQ(fund_ticker("069500", "ET"), "069500.KS");
  EXPECT_EQ(fund_ticker("035720", "KQ"), "035720.KQ");
  EXPECT_EQ(fund_ticker("AAPL", "US"), "AAPL");
  EXPECT_EQ(goal_ticker("069500", "ET"), "069500.KS");
  EXPECT_EQ(goal_ticker("AAPL", "US"), "AAPL.US");
  PositionStatus etf = record();
  etf.code = "069500";
  etf.market = "ET";
  const CardModel m = card_model(etf, std::nullopt);
  EXPECT_EQ(m.code_text, "069500.ET");
  EXPECT_EQ(m.fund_ticker, "069500.KS");
}

TEST(DashboardBanner, MoneyCellsAndRiskLine) {
  PortfolioSummary p;
  p.total_current = 12345678.4;
  p.total_profit = 0;
  p.total_rate = 0;
  RiskSummary r;
  r.trigger_cnt = 1;
  r.near_cnt = 2;
  r.safe_cnt = 3;
  r.max_weight_pct = 34.6;
  r.max_weight_code = "005930";
  r.max_weight_name = "삼성전자";
  BannerTexts b = banner_texts(r, p);
  EXPECT_EQ(b.total, "12,345,678원");
  EXPECT_EQ(b.profit, (Tinted{"+0원", Tone::green}));
  EXPECT_EQ(b.rate, (Tinted{"+0.00%", Tone::green}));
  EXPECT_EQ(b.trigger_cnt, "T:1");
  EXPECT_EQ(b.near_cnt, "N:2");
  EXPECT_EQ(b.safe_cnt, "S:3");
  EXPECT_EQ(b.max_weight, "│ 최대비중 35% (삼성전자(005930))");

  p.total_profit = -1250.4;
  p.total_rate = -1.234;
  b = banner_texts(r, p);
  EXPECT_EQ(b.profit, (Tinted{"-1,250원", Tone::red}));
  EXPECT_EQ(b.rate, (Tinted{"-1.23%", Tone::red}));
}

TEST(DashboardBanner, MaxWeightWho) {
  struct Case {
    std::optional<std::string> name, code;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"삼성전자", "005930", "삼성전자(005930)"},
      {"", "005930", "005930"},
      {std::nullopt, "005930", "005930"},
      {"삼성전자", "-", "-"},
      {"삼성전자", "", "-"},
      {std::nullopt, std::nullopt, "-"},
  };
  for (const auto& c : cases) {
    RiskSummary r;
    r.max_weight_name = c.name;
    r.max_weight_code = c.code;
    EXPECT_EQ(max_weight_who(r), c.want) << c.want;
  }
}

TEST(DashboardSections, ActiveRecordsByStatusInOrder) {
  std::vector<PositionStatus> d{record("SAFE"), record("TRIGGER"), record("NEAR"),
                                record("SAFE"), record("UNKNOWN"), record("TRIGGER")};
  d[3].active = false;
  const auto s = section_members(d);
  EXPECT_EQ(s[0], (std::vector<std::size_t>{1, 5}));
  EXPECT_EQ(s[1], (std::vector<std::size_t>{2}));
  EXPECT_EQ(s[2], (std::vector<std::size_t>{0}));
  EXPECT_EQ(section_header(SECTIONS[0], 2), "  🚨  TRIGGER  (2)");
  EXPECT_EQ(section_header(SECTIONS[1], 0), "  ⚠️   NEAR  (0)");
  EXPECT_EQ(section_header(SECTIONS[2], 1), "  ✅  SAFE  (1)");
}

TEST(DashboardCard, HeaderAndPriceLines) {
  PositionStatus d = record("TRIGGER");
  d.prev_close = 70000;
  d.day_high = 72100;
  const CardModel m = card_model(d, std::nullopt);
  EXPECT_EQ(m.badge, " TRIGGER ");
  EXPECT_EQ(m.badge_colours.fg, Tone::red);
  EXPECT_EQ(m.badge_colours.bg, StatusColours::Ground::red_bg);
  EXPECT_EQ(m.price, "71,500");
  EXPECT_EQ(m.profit_pct, (Tinted{"+19.17%", Tone::green}));
  ASSERT_TRUE(m.day_change);
  EXPECT_EQ(*m.day_change, (Tinted{"  전일비 +2.1%", Tone::green}));
  EXPECT_EQ(m.day_high, "금일고점 72,100");
  EXPECT_EQ(m.peak_line, "매수후최고가 80,000  (2024-01-15 이후)");
  EXPECT_EQ(m.peak_drop, (Tinted{"▼10.6%", Tone::red}));
  EXPECT_EQ(m.trail, (Tinted{"Trail 이탈 0.7%", Tone::red}));
  EXPECT_EQ(status_colours("HOLD").fg, Tone::muted);
  EXPECT_EQ(status_colours("HOLD").bg, StatusColours::Ground::card);

  d.prev_close = std::nullopt;
  d.buy_date.clear();
  d.day_high = 0.0;
  const CardModel n = card_model(d, std::nullopt);
  EXPECT_FALSE(n.day_change);
  EXPECT_FALSE(n.day_high);
  EXPECT_EQ(n.peak_line, "매수후최고가 80,000  (최근30일)");
}

TEST(DashboardCard, TrailBandIsFixedAtTwo) {
  struct Case {
    double t;
    Tinted trail, distance;
  };
  const std::vector<Case> cases = {
      {2.0, {"Trail 2.0% 근접", Tone::yellow}, {"▲2.0% 여유", Tone::yellow}},
      {2.3, {"Trail ▲2.3%", Tone::green}, {"▲2.3% 여유", Tone::green}},
      {0.0, {"Trail 이탈 0.0%", Tone::red}, {"▲0.0% 여유", Tone::red}},
      {-1.26, {"Trail 이탈 1.3%", Tone::red}, {"▼1.3% 이탈", Tone::red}},
      {0.4, {"Trail 0.4% 근접", Tone::yellow}, {"▲0.4% 여유", Tone::yellow}},
  };
  for (const auto& c : cases) {
    PositionStatus d = record();
    d.to_trailing = c.t;
    const CardModel m = card_model(d, std::nullopt);
    ASSERT_TRUE(m.trail) << c.t;
    EXPECT_EQ(*m.trail, c.trail) << c.t;
    const ValueColumn* dist = column(m, "Trail거리");
    ASSERT_NE(dist, nullptr);
    EXPECT_EQ(dist->value, c.distance) << c.t;
    EXPECT_EQ(column(m, "Trail선")->value.tone, c.t <= 0 ? Tone::red : Tone::orange) << c.t;
  }
  PositionStatus none = record();
  none.to_trailing = std::nullopt;
  const CardModel m = card_model(none, std::nullopt);
  EXPECT_FALSE(m.trail);
  EXPECT_EQ(column(m, "Trail거리"), nullptr);
}

TEST(DashboardCard, AtThePeak) {
  PositionStatus d = record();
  d.current_price = 80000;
  const CardModel m = card_model(d, std::nullopt);
  EXPECT_FALSE(m.peak_line);
  EXPECT_FALSE(m.peak_drop);
  EXPECT_EQ(column(m, "고점대비")->value, (Tinted{"고점갱신중", Tone::green}));
  EXPECT_EQ(column(m, "고점가")->value, (Tinted{"80,000", Tone::muted}));
}

TEST(DashboardCard, ValueRow) {
  const CardModel m = card_model(record(), std::nullopt);
  std::vector<std::string> captions;
  for (const auto& c : m.values) captions.push_back(c.caption);
  EXPECT_EQ(captions, (std::vector<std::string>{"매수가", "손익분기", "Trail선", "Trail거리", "손절선",
                                                "고점가", "고점대비"}));
  EXPECT_EQ(column(m, "매수가")->value, (Tinted{"60,000", Tone::text}));
  EXPECT_EQ(column(m, "손익분기")->value, (Tinted{"60,138", Tone::green}));
  EXPECT_EQ(column(m, "Trail선")->value, (Tinted{"72,000", Tone::red}));
  EXPECT_EQ(column(m, "손절선")->value, (Tinted{"55,200", Tone::orange}));
  EXPECT_EQ(column(m, "고점대비")->value, (Tinted{"▼10.6%", Tone::red}));
  EXPECT_EQ(m.profit, (Tinted{"+115,000원", Tone::green}));

  PositionStatus below = record();
  below.current_price = 60100;  // under the break-even of 60,138
  below.profit = 0;
  EXPECT_EQ(column(card_model(below, std::nullopt), "손익분기")->value.tone, Tone::yellow);
  EXPECT_EQ(card_model(below, std::nullopt).profit, (Tinted{"+0원", Tone::green}));

  PositionStatus bare = record();
  bare.buy_price = 0;
  bare.stop_loss_val = std::nullopt;
  bare.trailing_stop_price = std::nullopt;
  bare.trailing_stop = std::nullopt;
  const CardModel b = card_model(bare, std::nullopt);
  EXPECT_EQ(column(b, "손익분기"), nullptr);
  EXPECT_EQ(column(b, "손절선"), nullptr);
  EXPECT_EQ(column(b, "Trail선"), nullptr);
  EXPECT_FALSE(b.track);
}

TEST(DashboardCard, TrackFractions) {
  // lo = stop 55,200; hi = peak 80,000; range 24,800.
  const CardModel m = card_model(record(), std::nullopt);
  ASSERT_TRUE(m.track);
  EXPECT_NEAR(m.track->fill, (71500 - 55200) / 24800.0, 1e-12);
  EXPECT_NEAR(m.track->trail, (72000 - 55200) / 24800.0, 1e-12);
  EXPECT_EQ(m.track->bar, Tone::green);
  EXPECT_EQ(track_bar_width(*m.track, 300), 197);
  EXPECT_EQ(track_marker_x(*m.track, 300), 202);

  // Without a stop-loss, lo is the smaller of 95 % of the trail line and 90 % of the buy price.
  PositionStatus d = record("NEAR");
  d.stop_loss_price = std::nullopt;
  d.stop_loss_val = std::nullopt;
  d.current_price = 85000;  // above the peak: hi = 85,000 × 1.02
  const CardModel n = card_model(d, std::nullopt);
  const double lo = std::min(72000 * 0.95, 60000 * 0.9), hi = 85000 * 1.02;
  EXPECT_NEAR(n.track->fill, (85000 - lo) / (hi - lo), 1e-12);
  EXPECT_NEAR(n.track->trail, (72000 - lo) / (hi - lo), 1e-12);
  EXPECT_EQ(n.track->bar, Tone::yellow);

  d.stop_loss_price = 0.0;
  d.stop_loss_val = 0.0;  // a stop-loss of 0 counts as none
  EXPECT_NEAR(card_model(d, std::nullopt).track->trail, (72000 - lo) / (hi - lo), 1e-12);

  Track clamp{1.7, -0.3, Tone::red};
  EXPECT_EQ(track_bar_width(clamp, 200), 200);
  EXPECT_EQ(track_marker_x(clamp, 200), 0);

  PositionStatus flat = record();
  flat.stop_loss_price = 90000;  // lo above hi: no range
  const CardModel f = card_model(flat, std::nullopt);
  EXPECT_EQ(f.track->fill, 0);
  EXPECT_EQ(f.track->trail, 0);
}

TEST(DashboardCard, TrailAndPeakFromValues) {
  PositionStatus d = record();
  d.trailing_stop_price = std::nullopt;
  d.peak_price = 0;
  const CardModel m = card_model(d, std::nullopt);
  EXPECT_EQ(column(m, "Trail선")->value.text, "72,000");
  EXPECT_EQ(column(m, "고점가")->value.text, "80,000");
  ASSERT_TRUE(m.track);

  d.qty = 0;  // the header and the track need a quantity; the value row divides by at least 1
  const CardModel z = card_model(d, std::nullopt);
  EXPECT_FALSE(z.track);
  EXPECT_FALSE(z.peak_line);
  EXPECT_EQ(column(z, "고점가")->value.text, "800,000");
}

TEST(DashboardCard, GoalLine) {
  struct Case {
    double gp;
    bool active;
    double cur;
    std::optional<Tinted> want;
  };
  const std::vector<Case> cases = {
      {80000, true, 71500, Tinted{"  80,000원  (목표까지 +11.9%)", Tone::muted}},
      {70000, true, 71500, Tinted{"  70,000원  (🎯 도달!)", Tone::green}},
      {71500, true, 71500, Tinted{"  71,500원  (🎯 도달!)", Tone::green}},
      {80000, false, 71500, std::nullopt},
      {0, true, 71500, std::nullopt},
      {80000, true, 0, Tinted{"  80,000원  (목표까지 +0.0%)", Tone::green}},
  };
  for (const auto& c : cases) {
    PositionStatus d = record();
    d.current_price = c.cur;
    EXPECT_EQ(card_model(d, Goal{"005930.KS", c.gp, "", c.active}).goal, c.want) << c.gp << " " << c.active;
  }
  EXPECT_FALSE(card_model(record(), std::nullopt).goal);
}

TEST(DashboardCard, FiftyTwoWeekColour) {
  EXPECT_EQ(card_w52(76000, 80000.0, 50000.0), (Tinted{"52W ▲80,000  ▼50,000", Tone::orange}));
  EXPECT_EQ(card_w52(75000, 80000.0, std::nullopt), (Tinted{"52W ▲80,000", Tone::muted}));
  EXPECT_EQ(card_w52(75000, std::nullopt, std::nullopt).text, "");
}

TEST(DashboardCard, DollarHoldingShowsDollarsPerShareAndWonTotals) {
  PositionStatus d = record();
  d.code = "AAPL";
  d.name = "Apple";
  d.market = "US";
  d.qty = 2;
  d.buy_price = 150.5;
  d.current_price = 189.25;
  d.day_high = 190.4;
  d.peak_price = 201.3;
  d.peak_value = 402.6;
  d.trailing_stop_price = 181.17;
  d.trailing_stop = 362.34;
  d.stop_loss_price = 138.46;
  d.stop_loss_val = 276.92;
  d.to_trailing = 4.46;
  d.profit = 77.5;
  d.fx_rate = 1300;
  const CardModel m = card_model(d, Goal{"AAPL.US", 1234.5, "", true});
  EXPECT_EQ(m.price, "$189.25");
  EXPECT_EQ(m.day_high, "금일고점 $190.40");
  EXPECT_EQ(m.peak_line, "매수후최고가 $201.30  (2024-01-15 이후)");
  std::vector<std::string> values;
  for (const auto& c : m.values) values.push_back(c.caption + " " + c.value.text);
  EXPECT_EQ(values, (std::vector<std::string>{
                        "매수가 $150.50", "손익분기 " + column(m, "손익분기")->value.text, "Trail선 $181.17",
                        "Trail거리 ▲4.5% 여유", "손절선 $138.46", "고점가 $201.30", "고점대비 ▼6.0%"}));
  EXPECT_EQ(column(m, "손익분기")->value.text.rfind("$150.", 0), 0u);  // cents, no won
  EXPECT_EQ(m.profit, (Tinted{"+100,750원", Tone::green}));            // at the rate
  EXPECT_EQ(m.goal, (Tinted{"  $1,234.50  (목표까지 +552.3%)", Tone::muted}));

  d.fx_missing = true;
  d.fx_rate = 1;
  EXPECT_EQ(card_model(d, std::nullopt).profit, (Tinted{"+$77.50", Tone::green}));

  EXPECT_EQ(card_w52(189.25, 199.62, 164.08, Currency::usd), (Tinted{"52W ▲$199.62  ▼$164.08", Tone::muted}));
  Fundamentals f;
  f.eps = 6.43;
  f.market_cap = 2.9e12;
  f.per = 29.1;
  const FundTexts t = card_fund_texts("US", f);
  EXPECT_EQ(t.eps, "$6.43");
  EXPECT_EQ(t.market_cap, "$2.9T");
  EXPECT_EQ(card_fund_texts("KS", f).eps, "6");
}

}  // namespace
}  // namespace qv
