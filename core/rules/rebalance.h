#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"

// The rebalancing planner's arithmetic: current and target weights, the judgement per holding, the
// shares and won to trade, the typed settings and the targets written back on save. Weights,
// targets and the threshold are fractions (0.3 = 30 %); typed texts are percent.
namespace qv {

struct PositionStatus;

inline constexpr double REBALANCE_DEFAULT_THRESHOLD = 0.05;

// Target weights by holding key.
using RebalanceTargets = std::map<std::string, double>;

// The configuration's `rebalance_targets`: each value read as a number (numeric text counts);
// zero, unreadable and non-finite values are dropped. Anything but a map gives none.
RebalanceTargets read_rebalance_targets(const Json& stored);

// The key a holding's target is saved under: its ticker, or its code when the ticker is empty.
std::string rebalance_key(const std::string& ticker, const std::string& code);
std::string rebalance_key(const PositionStatus& s);

// The first non-zero target under the ticker, the code, code.KS and code.KQ; 0 when none.
double lookup_target(const RebalanceTargets& targets, const std::string& ticker, const std::string& code);

// A typed number (blanks around it allowed); nullopt when it is not a finite number.
std::optional<double> read_typed_number(std::string_view text);
// The threshold a typed percent text stands for, as a fraction; nullopt when unreadable or negative.
std::optional<double> read_threshold_text(std::string_view text);
// The threshold that the table and bars judge with: the typed percent ÷ 100, or 5 %p when unreadable.
double working_threshold(std::string_view text);
// Whole minutes; nullopt for a decimal, a negative number or anything unreadable.
std::optional<long long> read_cooldown_text(std::string_view text);

// The texts the settings card shows for stored values: 5.0 for 0.05, 360 for 360.
std::string threshold_text(double fraction);
std::string cooldown_text(long long minutes);

enum class RebalanceJudgement { kNoTarget, kOk, kSell, kBuy };

struct RebalanceRow {
  std::string key;
  std::string name;
  std::string code;
  double current = 0;  // current_value ÷ total_current (0 when the total is 0)
  double target = 0;
  double diff = 0;  // current − target
  RebalanceJudgement judgement = RebalanceJudgement::kNoTarget;
  long long qty = 0;  // shares to buy (+) or sell (−), truncated toward zero
  double amount = 0;  // won to buy (+) or sell (−), truncated toward zero

  bool needs_rebalance() const {
    return judgement == RebalanceJudgement::kSell || judgement == RebalanceJudgement::kBuy;
  }
  // "SELL", "BUY" or "OK": the row's colour tag.
  const char* tag() const;
};

// One row per holding, in the order given. A price of 0 or less trades no shares.
std::vector<RebalanceRow> rebalance_rows(const std::vector<PositionStatus>& details, double total_current,
                                         const RebalanceTargets& targets, double threshold);

std::string judgement_text(RebalanceJudgement j);

// The table's cells: name, code, current, target, difference, judgement, shares, amount.
std::array<std::string, 8> rebalance_cells(const RebalanceRow& row);

// The line under the table for a set of rows (none: the text before the first refresh).
std::string rebalance_status_text(const std::vector<RebalanceRow>& rows, double threshold);

// A weight as the target rows show it: 40.0%.
std::string weight_text(double fraction);

// The sum of typed targets in percent (unreadable texts skipped), and how close it is to 100.
double target_sum(const std::vector<std::string>& texts);
enum class TargetSumLevel { kOk, kNear, kOff };  // within 0.5, within 5, further
TargetSumLevel target_sum_level(double sum_pct);

// One shown target row as Save reads it.
struct TargetEdit {
  std::string ticker;
  std::string code;
  std::string text;    // percent as typed
  bool edited = true;  // false: the row shows the stored target, which is written back exactly
};
// The targets to store: `stored` (the configuration's map as read at save time) with each shown
// row's target written under its key and the holding's other keys (code, code.KS, code.KQ)
// removed. An edited row's text is the target (empty stores 0); one that is not a number of 0 or
// more leaves that holding's keys as they were and lands in `rejected`. An unedited row moves the
// holding's stored target under its key unchanged. Targets of holdings without a row stay.
Json merge_rebalance_targets(const Json& stored, const std::vector<TargetEdit>& rows,
                             std::vector<std::string>* rejected = nullptr);

// Pie of current weights: items with a value above 0, going round counter-clockwise from east.
struct PieSlice {
  std::string name;  // the code when the name is empty
  double share = 0;  // of the items' sum
  double start_deg = 0;
  double span_deg = 0;  // 359.9 for a whole circle
  bool drawn = true;    // slices under 0.5° are passed over
  std::string label;    // "35%" for a share of at least 6 %, else empty
  int colour = 0;       // index into the pie's colour cycle
};
inline constexpr int PIE_COLOUR_COUNT = 10;
std::vector<PieSlice> pie_slices(const std::vector<PositionStatus>& details);

// Paired bars of current against target weight for the first 12 holdings.
struct WeightBar {
  std::string name;
  double current = 0;
  double target = 0;
  bool within = false;  // |current − target| below the threshold
  int y = 0;            // centre line of the pair
  int current_len = 0;  // px; a weight of 60 % and more fills the full width
  int target_len = 0;
};
struct WeightBars {
  int width = 0, height = 0;  // the drawing size (at least 260 × 120: smaller canvases clip)
  int row_h = 0, bar_h = 0, full_len = 0;
  std::vector<WeightBar> bars;
};
inline constexpr int WEIGHT_BARS_MAX = 12;
inline constexpr double WEIGHT_BARS_FULL = 0.6;
WeightBars weight_bars(const std::vector<RebalanceRow>& rows, int width, int height, double threshold);

}  // namespace qv
