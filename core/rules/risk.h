#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/storage/config.h"
#include "core/base/json.h"

namespace qv {

struct PositionStatus;

// The portfolio's risk for one cycle.
struct RiskSummary {
  std::string level = "LOW";  // "LOW", "MEDIUM" or "HIGH"
  int score = 0;              // 0…100; 0 when the score is switched off
  int trigger_cnt = 0;
  int near_cnt = 0;
  int safe_cnt = 0;
  double risk_exposure = 0.0;   // summed current_value of NEAR and TRIGGER holdings
  double exposure_pct = 0.0;    // percent of total_value
  double total_value = 0.0;     // summed current_value of the active holdings
  double max_weight_pct = 0.0;  // percent
  std::optional<std::string> max_weight_code;
  std::optional<std::string> max_weight_name;

  // The key/value form, keys in the order above; absent values are null.
  Json to_json() const;
};

// Rates the active statuses of a cycle. Throws when a weight or threshold in the
// configuration is not a number.
RiskSummary calc_risk(const std::vector<PositionStatus>& statuses, const Config& cfg);

}  // namespace qv
