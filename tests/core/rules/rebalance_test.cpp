/*
 * Checks how portfolio weights turn into rebalancing advice and how target weights are stored.
 * Holdings, their total and a map of targets go through rebalance_rows, and the rows then feed the
 * table cells, the status sentence and the weight bars; the pie is cut straight from the holdings.
 * Weights, targets and thresholds are fractions in the code (0.3), while the texts a user reads or
 * types are percentages ("30.0"). The stored map is read tolerantly, and merge_rebalance_targets
 * writes typed texts back into it.
 */
#include "core/rules/rebalance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/rules/engine.h"

namespace qv {
namespace {

// Targets compared as a map: their order in the file does not matter.
nlohmann::json as_map(const Json& j) { return nlohmann::json::parse(j.dump()); }

// Builds a holding with just the fields these tests set. An empty name argument becomes "name-"
// plus the code, so a test that needs a nameless holding must clear the field afterwards.
PositionStatus holding(const std::string& ticker, const std::string& code, double value, double price = 70000,
                       const std::string& name = "") {
  PositionStatus s;
  s.ticker = ticker;
  s.code = code;
  s.name = name.empty() ? "name-" + code : name;
  s.current_value = value;
  s.current_price = price;
  return s;
}

TEST(RebalanceRows, WorkedExampleSellAndBuy) {
  const RebalanceTargets targets = {{"005930.KS", 0.3}};
  struct Case {
    double value;
    std::array<std::string, 8> cells;
    const char* tag;
  };
  // With a total of 10,000,000 the 30 % target is worth 3,000,000. A holding of 4,000,000 is
  // 1,000,000 over, and 1,000,000 / 70,000 = 14.28 is cut to 14 shares; the amount stays the full
  // gap, not 14 × 70,000. At 32 % the gap is within the threshold, so shares and amount both show
  // 0.
  const std::vector<Case> cases = {
      {4'000'000,
       {"삼성전자", "005930", "40.0%", "30.0%", "+10.0%p", "🔴 매도 과다", "-14주", "-1,000,000"},
       "SELL"},
      {2'000'000,
       {"삼성전자", "005930", "20.0%", "30.0%", "-10.0%p", "🟢 매수 부족", "+14주", "+1,000,000"},
       "BUY"},
      {3'200'000, {"삼성전자", "005930", "32.0%", "30.0%", "+2.0%p", "✅ 적정", "0주", "0"}, "OK"},
  };
  for (const auto& c : cases) {
    // The total is passed in rather than summed from the list, which lets a single holding weigh
    // 40 %.
    auto rows = rebalance_rows({holding("005930.KS", "005930", c.value, 70000, "삼성전자")}, 10'000'000,
                               targets, 0.05);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rebalance_cells(rows[0]), c.cells) << c.value;
    EXPECT_STREQ(rows[0].tag(), c.tag);
  }
}

TEST(RebalanceRows, WithoutTargetOrTotalOrPrice) {
  // A holding without a target is 10 points above 0 %, past the threshold, yet it is neither
  // judged a sale nor given a trade.
  auto rows = rebalance_rows({holding("000660.KS", "000660", 1'000'000)}, 10'000'000, {}, 0.05);
  EXPECT_EQ(rebalance_cells(rows[0]), (std::array<std::string, 8>{"name-000660", "000660", "10.0%", "0.0%",
                                                                  "+10.0%p", "목표 없음", "0주", "0"}));
  EXPECT_STREQ(rows[0].tag(), "OK");

  // A total of 0 gives weights of 0; a price of 0 trades no shares but still names the amount.
  rows = rebalance_rows({holding("A.KS", "A", 500, 0)}, 0, {{"A.KS", 0.5}}, 0.05);
  EXPECT_EQ(rows[0].current, 0.0);
  // The judgement compares weights (0 % against 50 %), while the amount compares values (0.5 × 0 -
  // 500 = -500), so with a total of 0 a buy can carry a negative amount.
  EXPECT_EQ(rows[0].judgement, RebalanceJudgement::kBuy);
  EXPECT_EQ(rows[0].qty, 0);
  EXPECT_EQ(rows[0].amount, -500);
}

TEST(RebalanceTargetsLookup, FirstNonZeroOfTickerCodeKsKq) {
  struct Case {
    RebalanceTargets targets;
    double expected;
  };
  // A stored 0 counts as no target, so the search goes on to the next spelling of the key: 0.0
  // under the ticker gives way to 0.25 under the bare code. The .KQ key is found even for a .KS
  // ticker.
  const std::vector<Case> cases = {
      {{{"005930.KS", 0.3}, {"005930", 0.2}}, 0.3},
      {{{"005930", 0.2}}, 0.2},  // stored by code alone
      {{{"005930.KS", 0.0}, {"005930", 0.25}}, 0.25},
      {{{"005930.KQ", 0.1}}, 0.1},
      {{{"000660.KS", 0.4}}, 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(lookup_target(c.targets, "005930.KS", "005930"), c.expected);
  EXPECT_DOUBLE_EQ(lookup_target({{"AAPL", 0.5}}, "AAPL", "AAPL"), 0.5);
  // The key to save under is the ticker, or the code when there is no ticker.
  EXPECT_EQ(rebalance_key("", "005930"), "005930");
  EXPECT_EQ(rebalance_key("005930.KS", "005930"), "005930.KS");
}

TEST(RebalanceTargetsRead, NumbersOnlyZeroDropped) {
  // A number written as text ("0.2") is accepted, but true is not taken as 1. Unusable entries are
  // skipped one by one without losing the rest, and a stored value that is not an object gives no
  // targets.
  const Json stored = Json::parse(R"({"A": 0.3, "B": "0.2", "C": 0, "D": "abc", "E": true, "F": null})");
  EXPECT_EQ(read_rebalance_targets(stored), (RebalanceTargets{{"A", 0.3}, {"B", 0.2}}));
  EXPECT_TRUE(read_rebalance_targets(Json::array()).empty());
}

TEST(RebalanceSettingsTexts, ThresholdAndCooldown) {
  EXPECT_DOUBLE_EQ(working_threshold("7.5"), 0.075);
  EXPECT_DOUBLE_EQ(*read_threshold_text(" 7.5 "), 0.075);
  // The two readers differ on bad input: read_threshold_text returns nothing, so a caller can
  // refuse the text, while working_threshold falls back to 0.05 so that judging can go on.
  for (const char* bad : {"", "abc", "5%", "-1", "inf", "nan"}) {
    EXPECT_FALSE(read_threshold_text(bad)) << bad;
    EXPECT_DOUBLE_EQ(working_threshold(bad), 0.05) << bad;
  }
  EXPECT_EQ(read_cooldown_text("90"), 90);
  EXPECT_EQ(read_cooldown_text(" +360 "), 360);
  // The cooldown must be a plain whole number; unlike the number fields of the stock form, it
  // refuses exponent notation such as "1e3".
  for (const char* bad : {"90.5", "", "abc", "-5", "1e3", "12x"})
    EXPECT_FALSE(read_cooldown_text(bad)) << bad;
  EXPECT_EQ(threshold_text(0.05), "5.0");
  EXPECT_EQ(threshold_text(0.075), "7.5");
  EXPECT_EQ(cooldown_text(360), "360");
}

TEST(RebalanceRows, UnreadableThresholdJudgesWithFivePoints) {
  const double thr = working_threshold("zz");
  // 4.9 %p off stays within 5 %p, 5.1 %p off does not.
  auto rows =
      rebalance_rows({holding("A", "A", 349), holding("B", "B", 651)}, 1000, {{"A", 0.3}, {"B", 0.6}}, thr);
  EXPECT_EQ(rows[0].judgement, RebalanceJudgement::kOk);
  EXPECT_EQ(rows[1].judgement, RebalanceJudgement::kSell);
  // The sentence names the threshold passed in, so the fallback of 5.0 is what the user sees, not
  // the unreadable text.
  EXPECT_EQ(rebalance_status_text(rows, thr),
            "⚠️  리밸런싱 필요 — 임계값 5.0%p 이상 이탈 종목이 있습니다.");
}

TEST(RebalanceStatus, ThreeTexts) {
  // B weighs 70 % without a target and does not disturb the status; A sits exactly on its 30 %.
  const auto ok = rebalance_rows({holding("A", "A", 300), holding("B", "B", 700)}, 1000, {{"A", 0.3}}, 0.075);
  EXPECT_EQ(rebalance_status_text(ok, 0.075), "✅  모든 종목이 목표 비중 범위 내에 있습니다. (임계값 7.5%p)");
  // Rows exist here but none has a target, which selects the hint to set targets instead of the
  // all-in-range text.
  const auto none = rebalance_rows({holding("A", "A", 300)}, 1000, {}, 0.05);
  EXPECT_EQ(rebalance_status_text(none, 0.05),
            "ℹ️  목표 비중을 설정하시면 리밸런싱 분석이 표시됩니다.");
}

TEST(RebalanceSum, LevelsAndUnreadableSkipped) {
  struct Case {
    std::vector<std::string> texts;
    double sum;
    TargetSumLevel level;
  };
  // Sums half a point or less from 100 are fine in these cases, 3 and 5 points away are near, and
  // 10 points away is off. Unreadable and empty texts add nothing to the sum.
  const std::vector<Case> cases = {
      {{"50", "30.3", "20"}, 100.3, TargetSumLevel::kOk},
      {{"50", "47"}, 97, TargetSumLevel::kNear},
      {{"50", "40", "abc", ""}, 90, TargetSumLevel::kOff},
      {{"99.5"}, 99.5, TargetSumLevel::kOk},
      {{"105"}, 105, TargetSumLevel::kNear},
      {{}, 0, TargetSumLevel::kOff},
  };
  for (const auto& c : cases) {
    const double s = target_sum(c.texts);
    EXPECT_NEAR(s, c.sum, 1e-9);
    EXPECT_EQ(target_sum_level(s), c.level) << c.sum;
  }
}

TEST(RebalanceSave, CodeKeyedTargetSavedBackUnderTicker) {
  // Both rows have their target stored under another spelling than the ticker: one under the bare
  // code, one under .KQ.
  const Json stored = Json::parse(R"({"005930": 0.3, "000660.KQ": 0.1, "035720.KS": 0.2})");
  // The first row shows the stored 30 % untouched; the second was typed.
  const Json saved = merge_rebalance_targets(
      stored, {{"005930.KS", "005930", "30.0", false}, {"000660.KS", "000660", "15", true}});
  // The holdings' other keys go; a target of a holding without a row (inactive, unpriced) stays.
  EXPECT_EQ(as_map(saved), as_map(Json::parse(R"({"005930.KS": 0.3, "000660.KS": 0.15, "035720.KS": 0.2})")));
  // An unedited row writes the stored value back exactly, not the one-decimal text it shows.
  EXPECT_EQ(merge_rebalance_targets(Json::parse(R"({"A": 0.33333})"), {{"A.KS", "A", "33.3", false}}),
            Json::parse(R"({"A.KS": 0.33333})"));
  // An unedited row without a stored target writes nothing.
  EXPECT_EQ(merge_rebalance_targets(Json::object(), {{"A.KS", "A", "0.0", false}}), Json::object());
}

TEST(RebalanceSave, EmptyStoresZeroBadTextLeavesTheHoldingAlone) {
  // The edited flag is left out here and the texts are still applied, so a row counts as edited by
  // default. An empty text stores an explicit 0.0, whereas an unreadable or negative one keeps the
  // old target and reports the key in rejected. The row without a ticker is stored under its code.
  const Json stored = Json::parse(R"({"A.KS": 0.3, "B.KS": 0.2, "C.KS": 0.1})");
  std::vector<std::string> rejected;
  const Json saved = merge_rebalance_targets(
      stored, {{"A.KS", "A", ""}, {"B.KS", "B", "abc"}, {"C.KS", "C", "-4"}, {"", "US1", "12.5"}}, &rejected);
  EXPECT_EQ(as_map(saved), as_map(Json::parse(R"({"A.KS": 0.0, "B.KS": 0.2, "C.KS": 0.1, "US1": 0.125})")));
  EXPECT_EQ(rejected, (std::vector<std::string>{"B.KS", "C.KS"}));
  // Nothing shown: the stored map as it was (a damaged value included).
  EXPECT_EQ(merge_rebalance_targets(Json::parse(R"({"X": "odd"})"), {}), Json::parse(R"({"X": "odd"})"));
  // A stored value that is not an object is replaced by a fresh one holding the typed targets.
  EXPECT_EQ(merge_rebalance_targets(Json::array(), {{"A.KS", "A", "10"}}), Json::parse(R"({"A.KS": 0.1})"));
}

TEST(RebalancePie, SingleHoldingIsOneAlmostFullSlice) {
  auto s = pie_slices({holding("A", "A", 1000)});
  ASSERT_EQ(s.size(), 1u);
  EXPECT_DOUBLE_EQ(s[0].start_deg, 0);
  // The span stops short of 360°, where the start and end of the arc would coincide.
  EXPECT_DOUBLE_EQ(s[0].span_deg, 359.9);
  EXPECT_TRUE(s[0].drawn);
  EXPECT_EQ(s[0].label, "100%");
}

TEST(RebalancePie, SharesLabelsTinySlicesAndColours) {
  std::vector<PositionStatus> d = {holding("A", "A", 700), holding("Z", "Z", 0), holding("B", "B", 290),
                                   holding("C", "C", 1), holding("D", "D", 9)};
  // holding() turns an empty name into a default one, so C's name is cleared here.
  d[3].name.clear();
  auto s = pie_slices(d);
  ASSERT_EQ(s.size(), 4u);  // the holding worth 0 has no slice
  EXPECT_EQ(s[0].label, "70%");
  // 700 of 1000 takes 0.7 × 360 = 252°, which is where B starts.
  EXPECT_NEAR(s[1].start_deg, 252, 1e-9);
  EXPECT_EQ(s[1].label, "29%");
  EXPECT_EQ(s[2].name, "C");  // no name: the code
  EXPECT_FALSE(s[2].drawn);   // 0.36°
  EXPECT_TRUE(s[2].label.empty());
  EXPECT_NEAR(s[3].start_deg, 356.76, 1e-9);  // the passed-over angle still counts
  // D is the fifth holding but the fourth slice: the holding worth 0 uses up no colour, while the
  // undrawn slice of C does.
  EXPECT_EQ(s[3].colour, 3);
  EXPECT_TRUE(pie_slices({holding("A", "A", -5)}).empty());
}

TEST(RebalanceBars, FirstTwelveFullWidthAtSixtyPercent) {
  std::vector<PositionStatus> d;
  for (int i = 0; i < 14; ++i) d.push_back(holding("T" + std::to_string(i), "T" + std::to_string(i), 10));
  d[0].current_value = 750;  // 75 % of the total: heavier than the 60 % that fills the width
  auto rows = rebalance_rows(d, 1000, {{"T1", 0.01}}, 0.05);
  // The rows keep all 14 holdings; the cut to twelve is made by weight_bars.
  EXPECT_EQ(rows.size(), 14u);
  WeightBars b = weight_bars(rows, 600, 300, 0.05);
  ASSERT_EQ(b.bars.size(), 12u);
  // 116 of the width is not available to bars: 600 - 116 = 484, and 260 - 116 = 144 on the small
  // canvas below.
  EXPECT_EQ(b.full_len, 484);
  EXPECT_EQ(b.row_h, (300 - 32) / 12);
  EXPECT_EQ(b.bar_h, 8);  // max(6, trunc(22 × 0.38))
  // 0.75 / 0.6 would give a length of 605, so the bar is capped at the full length.
  EXPECT_EQ(b.bars[0].current_len, 484);
  // 0.01 / 0.6 × 484 = 8.07, cut to 8.
  EXPECT_EQ(b.bars[2].current_len, static_cast<int>(0.01 / 0.6 * 484));
  // The offset of 12 plus half of the 22 high row.
  EXPECT_EQ(b.bars[0].y, 12 + 11);
  EXPECT_EQ(b.bars[1].target_len, static_cast<int>(0.01 / 0.6 * 484));
  EXPECT_TRUE(b.bars[1].within);
  EXPECT_EQ(b.bars[2].target_len, 0);

  // Small canvases are drawn at 260 × 120.
  WeightBars small = weight_bars(rows, 100, 50, 0.05);
  EXPECT_EQ(small.width, 260);
  EXPECT_EQ(small.full_len, 144);
  EXPECT_EQ(small.height, 120);
  EXPECT_TRUE(weight_bars({}, 500, 300, 0.05).bars.empty());
}

}  // namespace
}  // namespace qv
