#include "core/rules/stop_sim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/i18n.h"
#include "core/rules/stop_sim_text.h"
#include "core/rules/stop_sim_view.h"

namespace {

struct B {
  std::string date;
  double o, h, l, c;
};

std::vector<qv::Bar> bars(const std::vector<B>& rows) {
  std::vector<qv::Bar> out;
  for (const auto& r : rows) {
    qv::Bar b;
    b.date = r.date;
    b.open = r.o;
    b.high = r.h;
    b.low = r.l;
    b.close = r.c;
    out.push_back(b);
  }
  return out;
}

const qv::Config& defaults() {
  static const qv::Config cfg = qv::default_config();
  return cfg;
}

struct ExitCase {
  const char* name;
  std::vector<B> bars;
  double trailing, stop_loss;
  const char* exit_date;
  double exit_price;
  qv::StopLine line;
  double peak_before_exit;
  int days_held;
};

class StopSimExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(StopSimExitTest, ExitsWhereTheLinesSay) {
  const ExitCase& c = GetParam();
  const qv::StopSimResult r =
      qv::simulate_stop(bars(c.bars), "2024-01-02", 100, c.trailing, c.stop_loss, defaults());
  ASSERT_TRUE(r.exit_date) << c.name;
  EXPECT_EQ(*r.exit_date, c.exit_date);
  EXPECT_DOUBLE_EQ(*r.exit_price, c.exit_price);
  EXPECT_EQ(*r.exit_line, c.line);
  EXPECT_DOUBLE_EQ(*r.peak_before_exit, c.peak_before_exit);
  EXPECT_NEAR(*r.exit_return_pct, c.exit_price - 100, 1e-9);
  EXPECT_EQ(r.days_held, c.days_held);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopSimExitTest,
    ::testing::Values(
        // Peak 110 puts the trailing line at 99, above the stop line at 92: the gap fills at the open.
        ExitCase{"gap_down_fills_at_the_open_on_the_higher_line",
                 {{"2024-01-02", 100, 110, 100, 108}, {"2024-01-03", 90, 91, 85, 88}},
                 0.10,
                 0.08,
                 "2024-01-03",
                 90,
                 qv::StopLine::kTrailing,
                 110,
                 1},
        // Stop line 95 sits above the trailing line 90.9: the low reaches it first, filled at the line.
        ExitCase{"stop_loss_line_before_the_trailing_line",
                 {{"2024-01-02", 100, 101, 99, 100}, {"2024-01-03", 99, 99, 94, 96}},
                 0.10,
                 0.05,
                 "2024-01-03",
                 95,
                 qv::StopLine::kStopLoss,
                 101,
                 1},
        // The peak's profit reaches 25 %: the 0.7 tier narrows 10 % to 7 %, the line rises to 116.25.
        ExitCase{"peak_profit_crossing_the_20_percent_tier_narrows_the_distance",
                 {{"2024-01-02", 100, 110, 100, 108},
                  {"2024-01-03", 112, 125, 111, 124},
                  {"2024-01-04", 120, 121, 116, 118}},
                 0.10,
                 0.08,
                 "2024-01-04",
                 116.25,
                 qv::StopLine::kTrailing,
                 125,
                 2},
        // The high of 115 raises the line to 103.5 the same day and the close of 102 is below it.
        ExitCase{"close_below_the_line_raised_that_day",
                 {{"2024-01-02", 100, 100, 100, 100}, {"2024-01-03", 101, 115, 100, 102}},
                 0.10,
                 0.08,
                 "2024-01-03",
                 102,
                 qv::StopLine::kTrailing,
                 115,
                 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StopSimTest, NeverTriggeredReportsHoldingToTheLastBar) {
  const auto b = bars({{"2023-12-29", 50, 50, 50, 50},  // before the buy date: not walked
                       {"2024-01-02", 100, 105, 100, 105},
                       {"2024-01-03", 105, 110, 105, 110},
                       {"2024-01-04", 108, 108, 104, 104.5},
                       {"2024-01-05", 105, 120, 105, 120}});
  const qv::StopSimResult r = qv::simulate_stop(b, "2024-01-01", 100, 0.10, 0.08, defaults());
  EXPECT_FALSE(r.exit_date);
  EXPECT_FALSE(r.exit_price);
  EXPECT_FALSE(r.exit_line);
  EXPECT_EQ(r.first_date, "2024-01-02");
  EXPECT_EQ(r.days_held, 3);
  EXPECT_DOUBLE_EQ(r.hold_return_pct, 20);
  EXPECT_DOUBLE_EQ(r.hold_max_drawdown_pct, (104.5 - 110) / 110 * 100);
  EXPECT_DOUBLE_EQ(r.outcome_pct(), 20);
}

TEST(StopSimTest, ASplitInTheAdjustedHistoryIsNoExit) {
  // 1 → 5 on 2024-01-04: the client's series is already divided before it, and so is the stored buy price.
  const auto adjusted = bars({{"2024-01-02", 20, 20.4, 19.8, 20.2},
                              {"2024-01-03", 20.2, 20.6, 20, 20.4},
                              {"2024-01-04", 20.4, 20.8, 20.2, 20.6},
                              {"2024-01-05", 20.6, 21, 20.4, 20.8}});
  const qv::StopSimResult r = qv::simulate_stop(adjusted, "2024-01-02", 20, 0.10, 0.08, defaults());
  EXPECT_FALSE(r.exit_date);
  EXPECT_NEAR(r.hold_return_pct, 4, 1e-9);
}

TEST(StopSimTest, AtrTrailingUsesTheBarsBeforeEachDay) {
  qv::Config cfg = defaults();
  cfg["atr_trailing_enabled"] = true;
  cfg["atr_period"] = 2;
  cfg["atr_multiplier"] = 3.0;
  // True ranges of the two days before the buy day: 4 and 2, so the ATR is 3 and the line 100 - 9 = 91,
  // where the 10 % line would be 90 and not be reached by the low of 90.5.
  const auto b = bars({{"2024-01-01", 100, 101, 99, 100},
                       {"2024-01-02", 100, 102, 98, 100},
                       {"2024-01-03", 100, 101, 99, 100},
                       {"2024-01-04", 100, 100, 90.5, 95}});
  const qv::StopSimResult atr = qv::simulate_stop(b, "2024-01-04", 100, 0.10, 0.2, cfg);
  ASSERT_TRUE(atr.exit_price);
  EXPECT_DOUBLE_EQ(*atr.exit_price, 91);
  EXPECT_EQ(*atr.exit_line, qv::StopLine::kTrailing);

  // One bar fewer before the buy day leaves no ATR: the 10 % line holds.
  const std::vector<qv::Bar> shorter(b.begin() + 1, b.end());
  const qv::StopSimResult short_history = qv::simulate_stop(shorter, "2024-01-04", 100, 0.10, 0.2, cfg);
  EXPECT_FALSE(short_history.exit_date);
}

TEST(StopSimTest, MissingHighLowAndCloseAreHandled) {
  std::vector<qv::Bar> b = bars({{"2024-01-02", 100, 100, 100, 100}, {"2024-01-03", 99, 0, 0, 95}});
  b[1].high.reset();
  b[1].low.reset();
  qv::Bar no_close;
  no_close.date = "2024-01-04";
  no_close.low = 1;  // a bar without a close is no bar, whatever its low
  b.push_back(no_close);
  const qv::StopSimResult r = qv::simulate_stop(b, "2024-01-02", 100, 0.10, 0.08, defaults());
  EXPECT_FALSE(r.exit_date);
  EXPECT_EQ(r.last_date, "2024-01-03");
  EXPECT_DOUBLE_EQ(r.hold_return_pct, -5);
}

TEST(StopSimTest, NothingToWalk) {
  const auto b = bars({{"2024-01-02", 100, 100, 100, 100}});
  EXPECT_FALSE(qv::simulate_stop(b, "2024-02-01", 100, 0.1, 0.08, defaults()).walked());
  EXPECT_FALSE(qv::simulate_stop(b, "2024-01-02", 0, 0.1, 0.08, defaults()).walked());
}

TEST(StopSweepTest, MarksTheBestAndTheCurrentRow) {
  // A rising series without pull-backs: nothing exits, every row returns the same, so the smallest
  // distance is the best.
  std::vector<B> rows;
  for (int d = 0; d < 20; ++d) {
    const double p = 100 + d;
    rows.push_back(
        {"2024-02-" + std::string(d + 1 < 10 ? "0" : "") + std::to_string(d + 1), p, p + 1, p, p + 1});
  }
  const qv::SimBars sim(bars(rows));
  const auto sweep = qv::sweep_stops(sim, {"2024-02-01", 100, 0.10, 0.08}, defaults());
  ASSERT_EQ(sweep.size(), 28u + 3u);
  EXPECT_DOUBLE_EQ(sweep.front().trailing_pct, 0.03);
  EXPECT_DOUBLE_EQ(sweep[27].trailing_pct, 0.30);
  EXPECT_EQ(sweep[28].preset, "Conservative");
  EXPECT_DOUBLE_EQ(sweep[28].trailing_pct, 0.15);
  EXPECT_DOUBLE_EQ(sweep[28].stop_loss_pct, 0.1);
  int best = 0, current = 0;
  for (std::size_t i = 0; i < sweep.size(); ++i) {
    best += sweep[i].best;
    current += sweep[i].current;
    if (i < 28) {
      EXPECT_DOUBLE_EQ(sweep[i].stop_loss_pct, 0.08);
    }
  }
  EXPECT_EQ(best, 1);
  EXPECT_EQ(current, 1);
  EXPECT_TRUE(sweep.front().best);
  EXPECT_TRUE(sweep[7].current);  // 10 %

  // A setting off the 1-point grid gets a row of its own.
  const auto own = qv::sweep_stops(sim, {"2024-02-01", 100, 0.125, 0.08}, defaults());
  ASSERT_EQ(own.size(), 32u);
  EXPECT_TRUE(own.back().current);
  EXPECT_DOUBLE_EQ(own.back().trailing_pct, 0.125);
}

TEST(StopSweepTest, TheBestExitReturnWins) {
  // A 12 % pull-back after a run to 130: distances up to 12 % exit on the way down, wider ones ride it out
  // and end at 118; the best row is the distance whose line sits highest under the fall.
  const auto b = bars({{"2024-03-01", 100, 100, 100, 100},
                       {"2024-03-04", 100, 130, 100, 130},
                       {"2024-03-05", 130, 130, 114.4, 116},
                       {"2024-03-06", 116, 118, 116, 118}});
  const auto sweep = qv::sweep_stops(qv::SimBars(b), {"2024-03-01", 100, 0.10, 0.08}, defaults());
  const qv::StopSweepRow* best = nullptr;
  for (const auto& row : sweep)
    if (row.best) best = &row;
  ASSERT_NE(best, nullptr);
  for (const auto& row : sweep) EXPECT_LE(row.result.outcome_pct(), best->result.outcome_pct() + 1e-9);
  // Peak 130 (30 %) takes the 0.7 tier: 3 % becomes 2.1 %, the line 127.27, the highest of all.
  EXPECT_DOUBLE_EQ(best->trailing_pct, 0.03);
  EXPECT_NEAR(*best->result.exit_price, 130 * (1 - 0.021), 1e-9);
}

TEST(StopSimViewTest, TheSpanTheMovingLineAndTheExitMarker) {
  qv::set_language("ko");
  const auto b = bars({{"2024-01-02", 100, 110, 100, 108},
                       {"2024-01-03", 112, 125, 111, 124},
                       {"2024-01-04", 120, 121, 116, 118},
                       {"2024-01-05", 118, 119, 117, 118}});
  const qv::StopSimView v =
      qv::stop_sim_view(qv::SimBars(b), {"2024-01-02", 100, 0.10, 0.08}, defaults(), qv::Currency::krw);
  ASSERT_EQ(v.series.size(), 4u);  // the days after the exit are shown too
  EXPECT_EQ(v.trail, (std::vector<double>{99, 116.25, 116.25, 0}));
  ASSERT_TRUE(v.exit_index);
  EXPECT_EQ(*v.exit_index, 2u);
  EXPECT_EQ(v.exit_label, "청산 2024-01-04 116 (+16.2%)");
  EXPECT_EQ(v.sweep.size(), 31u);
  EXPECT_EQ(qv::sim_editor_line(&v.current), "이 비율이었다면: 청산 2024-01-04, +16.2% (보유 시 +18.0%)");
  EXPECT_EQ(qv::sim_editor_line(nullptr), "시뮬레이션할 가격 이력이 없습니다");
  const qv::StopSimView usd =
      qv::stop_sim_view(qv::SimBars(b), {"2024-01-02", 100, 0.30, 0.3}, defaults(), qv::Currency::usd);
  EXPECT_EQ(qv::sim_editor_line(&usd.current), "아직 청산되지 않음 (보유 시 +18.0%)");
  EXPECT_EQ(qv::sim_row_cells(usd.sweep[7], qv::Currency::usd)[2], "$116.25");
  qv::set_language("en");
  EXPECT_EQ(qv::sim_editor_line(&usd.current), "No exit yet (held: +18.0%)");
  qv::set_language("ko");
}

}  // namespace
