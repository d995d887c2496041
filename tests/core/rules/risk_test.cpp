/*
 * Checks calc_risk, which condenses a list of holdings and a config into one summary: level,
 * score, counts by status, value at risk and the heaviest holding. The level follows from the
 * statuses and the share of value they cover, while the score adds points per status and a term
 * for concentration, so the two can move apart. Tests start from default_config and override
 * single keys to show what each setting changes.
 */
#include "core/rules/risk.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/storage/config.h"
#include "core/rules/engine.h"

namespace qv {
namespace {

// Builds a holding for these tests. An empty name becomes "name-" plus the code, so a nameless
// holding has to be made by clearing the field afterwards. Where the values add up to 100 they
// read directly as percentages.
PositionStatus st(const std::string& code, double value, const std::string& status, bool active = true,
                  const std::string& name = "") {
  PositionStatus s;
  s.code = code;
  s.name = name.empty() ? "name-" + code : name;
  s.current_value = value;
  s.status = status;
  s.active = active;
  return s;
}

TEST(CalcRisk, WorkedExample) {
  // Five holdings, one NEAR worth 20 %, the largest worth 55 %.
  std::vector<PositionStatus> list = {st("A", 55, "SAFE"), st("B", 20, "NEAR"), st("C", 10, "SAFE"),
                                      st("D", 10, "SAFE"), st("E", 5, "SAFE")};
  RiskSummary r = calc_risk(list, default_config());
  EXPECT_EQ(r.level, "MEDIUM");
  // The NEAR holding gives 10 points, and the largest weight gives (55 - 40) / 60 × 50 = 12.5, cut
  // to 12.
  EXPECT_EQ(r.score, 22);  // 10 + trunc(12.5)
  EXPECT_EQ(r.near_cnt, 1);
  EXPECT_EQ(r.trigger_cnt, 0);
  EXPECT_EQ(r.safe_cnt, 4);
  EXPECT_DOUBLE_EQ(r.total_value, 100);
  EXPECT_DOUBLE_EQ(r.risk_exposure, 20);
  EXPECT_DOUBLE_EQ(r.exposure_pct, 20);
  EXPECT_DOUBLE_EQ(r.max_weight_pct, 55);
  EXPECT_EQ(r.max_weight_code, "A");
  EXPECT_EQ(r.max_weight_name, "name-A");
}

TEST(CalcRisk, Levels) {
  struct Case {
    const char* what;
    std::vector<PositionStatus> list;
    const char* level;
  };
  // The trigger is worth 1 of 2001, so its value share cannot raise the level; one TRIGGER is
  // enough by itself.
  std::vector<PositionStatus> one_trigger(20, st("S", 100, "SAFE"));
  one_trigger.push_back(st("T", 1, "TRIGGER"));
  // Three NEAR holdings worth 3 of 9703 are far below the 30 % share, which shows that their
  // number alone leads to HIGH.
  std::vector<PositionStatus> three_near(97, st("S", 100, "SAFE"));
  for (int i = 0; i < 3; ++i) three_near.push_back(st("N", 1, "NEAR"));
  // The 30 % bound is inclusive. In the all-safe case one holding weighs 70 %, yet the level stays
  // LOW: concentration adds to the score, not to the level.
  std::vector<Case> cases = {
      {"one trigger among twenty", one_trigger, "HIGH"},
      {"three near worth little", three_near, "HIGH"},
      {"near worth exactly 30 %", {st("N", 30, "NEAR"), st("S", 70, "SAFE")}, "HIGH"},
      {"near worth 29 %", {st("N", 29, "NEAR"), st("S", 71, "SAFE")}, "MEDIUM"},
      {"all safe", {st("S", 70, "SAFE"), st("Q", 30, "SAFE")}, "LOW"},
      {"empty", {}, "LOW"},
  };
  for (const auto& c : cases) EXPECT_EQ(calc_risk(c.list, default_config()).level, c.level) << c.what;
}

TEST(CalcRisk, OneTriggerScoresTwentyFiveBeforeConcentration) {
  // Twenty equal holdings keep the largest weight near 5 %, below the 40 % where concentration
  // starts to count, so the 25 comes from the trigger alone.
  std::vector<PositionStatus> list(20, st("S", 100, "SAFE"));
  list.push_back(st("T", 1, "TRIGGER"));
  EXPECT_EQ(calc_risk(list, default_config()).score, 25);
}

TEST(CalcRisk, ConcentrationTerm) {
  // SAFE holdings score nothing, which leaves the concentration term by itself. It grows from 0 at
  // the warning limit to 50 at a weight of 100 %: a weight of 70 gives (70 - 40) / 60 × 50 = 25.
  struct Case {
    std::vector<PositionStatus> list;
    int score;
  } cases[] = {
      {{st("A", 100, "SAFE")}, 50},                      // 100 %: (100-40)/60*50
      {{st("A", 40, "SAFE"), st("B", 30, "SAFE"), st("C", 30, "SAFE")}, 0},  // exactly 40 % adds nothing
      {{st("A", 70, "SAFE"), st("B", 30, "SAFE")}, 25},
  };
  for (const auto& c : cases) EXPECT_EQ(calc_risk(c.list, default_config()).score, c.score);

  Config cfg = default_config();
  cfg["concentration_warn_enabled"] = false;
  EXPECT_EQ(calc_risk({st("A", 100, "SAFE")}, cfg).score, 0);
  cfg = default_config();
  cfg["concentration_warn_pct"] = 100.0;  // nothing exceeds 100 %, and no division by zero
  EXPECT_EQ(calc_risk({st("A", 100, "SAFE")}, cfg).score, 0);
}

TEST(CalcRisk, ScoreIsClampedAndCanBeSwitchedOff) {
  // Ten NEAR and four TRIGGER make 10 × 10 + 4 × 25 = 200 points before the cap at 100. Each
  // weighs about 7 %, so concentration adds none.
  std::vector<PositionStatus> list;
  for (int i = 0; i < 10; ++i) list.push_back(st("N" + std::to_string(i), 1, "NEAR"));
  for (int i = 0; i < 4; ++i) list.push_back(st("T" + std::to_string(i), 1, "TRIGGER"));
  EXPECT_EQ(calc_risk(list, default_config()).score, 100);

  Config cfg = default_config();
  // Switching the score off zeroes the score and leaves level and counts as they were.
  cfg["risk_score_enabled"] = false;
  RiskSummary r = calc_risk(list, cfg);
  EXPECT_EQ(r.score, 0);
  EXPECT_EQ(r.level, "HIGH");
  EXPECT_EQ(r.near_cnt, 10);
  EXPECT_EQ(r.trigger_cnt, 4);

  cfg = default_config();
  cfg["risk_score_weights"] = Json::parse(R"({"near": -50})");  // negative scores stop at 0
  // S at 99 % adds 49 for concentration, which still leaves the sum below zero: -50 + 49 = -1.
  EXPECT_EQ(calc_risk({st("N", 1, "NEAR"), st("S", 99, "SAFE")}, cfg).score, 0);
}

TEST(CalcRisk, MissingWeightsTakeBuiltInValuesAndBadOnesThrow) {
  Config cfg = default_config();
  cfg["risk_score_weights"] = Json::parse(R"({"trigger": 40})");
  std::vector<PositionStatus> list = {st("N", 10, "NEAR"), st("T", 10, "TRIGGER"), st("S", 80, "SAFE")};
  // near 10 (built in) + trigger 40 + concentration trunc((80-40)/60*50) = 33
  EXPECT_EQ(calc_risk(list, cfg).score, 83);
  cfg["risk_score_weights"] = Json::parse(R"({"near": "ten"})");
  // A weight that is present but not a number is an error and is not replaced by the built-in
  // value, so callers must expect an exception from a damaged config.
  EXPECT_THROW(calc_risk(list, cfg), std::exception);
}

TEST(CalcRisk, TiesAndZeroWeightsAndInactive) {
  RiskSummary r = calc_risk({st("A", 50, "SAFE", true, "first"), st("B", 50, "SAFE", true, "second")},
                            default_config());
  // On equal weights the first holding in the list is kept.
  EXPECT_EQ(r.max_weight_code, "A");
  EXPECT_EQ(r.max_weight_name, "first");

  r = calc_risk({st("A", 0, "SAFE"), st("B", 0, "SAFE")}, default_config());
  // When all values are 0 no holding counts as the heaviest, and the exposure is 0 instead of the
  // result of 0 / 0.
  EXPECT_FALSE(r.max_weight_code);
  EXPECT_FALSE(r.max_weight_name);
  EXPECT_EQ(r.exposure_pct, 0);

  // Inactive records are not counted at all.
  r = calc_risk({st("A", 10, "TRIGGER", false), st("B", 90, "SAFE")}, default_config());
  // Counting the inactive TRIGGER would have made this HIGH.
  EXPECT_EQ(r.level, "LOW");
  EXPECT_EQ(r.trigger_cnt, 0);
  EXPECT_DOUBLE_EQ(r.total_value, 90);
  EXPECT_EQ(r.max_weight_code, "B");

  // A holding without a name is named by its code.
  PositionStatus unnamed = st("C", 10, "SAFE");
  unnamed.name.clear();
  EXPECT_EQ(calc_risk({unnamed}, default_config()).max_weight_name, "C");
}

TEST(CalcRisk, EmptyList) {
  RiskSummary r = calc_risk({}, default_config());
  EXPECT_EQ(r.level, "LOW");
  EXPECT_EQ(r.score, 0);
  EXPECT_EQ(r.near_cnt + r.trigger_cnt + r.safe_cnt, 0);
  EXPECT_EQ(r.total_value, 0);
  // The text is compared as a whole, so the order of the keys and the form of the numbers (0 for
  // counts, 0.0 for amounts) matter too. A missing heaviest holding is written as null.
  EXPECT_EQ(r.to_json().dump(),
            R"({"level":"LOW","score":0,"trigger_cnt":0,"near_cnt":0,"safe_cnt":0,"risk_exposure":0.0,)"
            R"("exposure_pct":0.0,"total_value":0.0,"max_weight_pct":0.0,"max_weight_code":null,)"
            R"("max_weight_name":null})");
}

}  // namespace
}  // namespace qv
