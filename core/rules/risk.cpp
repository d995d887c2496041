/*
 * Rates a cycle's active holdings as LOW, MEDIUM or HIGH and, when enabled, adds a score from 0 to
 * 100. calc_risk first sums values and counts statuses, then derives exposure, level and the
 * heaviest holding; the score comes last because it needs the counts and the largest weight. Level
 * and score are worked out separately, so the score weights don't affect the level.
 */
#include "core/rules/risk.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/rules/engine.h"
#include "core/rules/fx.h"

namespace qv {

namespace {

// A weight of risk_score_weights: missing takes the built-in value, anything but a number is an error.
double score_weight(const Json& weights, const char* key, double fallback) {
  if (!weights.is_object()) return fallback;
  auto it = weights.find(key);
  if (it == weights.end() || it->is_null()) return fallback;
  if (!it->is_number()) throw std::runtime_error(std::string("risk_score_weights.") + key + " is not a number");
  return it->get<double>();
}

}  // namespace

Json RiskSummary::to_json() const {
  Json j = Json::object();
  j["level"] = level;
  j["score"] = score;
  j["trigger_cnt"] = trigger_cnt;
  j["near_cnt"] = near_cnt;
  j["safe_cnt"] = safe_cnt;
  j["risk_exposure"] = risk_exposure;
  j["exposure_pct"] = exposure_pct;
  j["total_value"] = total_value;
  j["max_weight_pct"] = max_weight_pct;
  j["max_weight_code"] = max_weight_code ? Json(*max_weight_code) : Json(nullptr);
  j["max_weight_name"] = max_weight_name ? Json(*max_weight_name) : Json(nullptr);
  return j;
}

RiskSummary calc_risk(const std::vector<PositionStatus>& statuses, const Config& cfg) {
  RiskSummary r;
  std::vector<const PositionStatus*> active;
  for (const auto& s : statuses)
    if (s.active) active.push_back(&s);

  for (const auto* s : active) {
    // A dollar holding without a rate still counts by its status but adds no value.
    const double value = won_value(*s, s->current_value);
    r.total_value += value;
    if (s->status == "TRIGGER") {
      ++r.trigger_cnt;
      r.risk_exposure += value;
    } else if (s->status == "NEAR") {
      ++r.near_cnt;
      r.risk_exposure += value;
    } else if (s->status == "SAFE") {
      // A holding with another status still adds to total_value but is counted nowhere, so the
      // three counts may sum to less than the active holdings.
      ++r.safe_cnt;
    }
  }
  r.exposure_pct = r.total_value != 0.0 ? r.risk_exposure / r.total_value * 100.0 : 0.0;

  // A single TRIGGER is enough for HIGH; the two configured limits are inclusive.
  if (r.trigger_cnt > 0 || r.near_cnt >= cfg_int(cfg, "risk_high_near_count") ||
      r.exposure_pct >= cfg_double(cfg, "risk_high_near_exposure_pct"))
    r.level = "HIGH";
  else if (r.near_cnt > 0)
    r.level = "MEDIUM";
  else
    r.level = "LOW";

  if (r.total_value != 0.0) {
    // Strictly greater: a tie stays with the earlier holding, and all-zero weights name nobody.
    for (const auto* s : active) {
      double w = won_value(*s, s->current_value) / r.total_value * 100.0;
      if (w > r.max_weight_pct) {
        r.max_weight_pct = w;
        r.max_weight_code = s->code;
        r.max_weight_name = s->name.empty() ? s->code : s->name;
      }
    }
  }

  if (cfg_bool(cfg, "risk_score_enabled")) {
    const Json& weights = cfg_object(cfg, "risk_score_weights");
    double w_near = score_weight(weights, "near", 10.0);
    double w_trigger = score_weight(weights, "trigger", 25.0);
    double w_conc = score_weight(weights, "concentration", 50.0);
    // With the built-in weights, 2 NEAR and 1 TRIGGER give 2 × 10 + 25 = 45.
    double score = std::trunc(r.near_cnt * w_near + r.trigger_cnt * w_trigger);
    if (cfg_bool(cfg, "concentration_warn_enabled")) {
      double threshold = cfg_double(cfg, "concentration_warn_pct");
      if (r.max_weight_pct > threshold) {
        // The floor keeps the divisor positive for a threshold of 100 or more. With a threshold of
        // 40, a largest weight of 70 and w_conc 50, 30 / 60 × 50 adds 25.
        double span = std::max(100.0 - threshold, 1e-9);
        score += std::trunc((r.max_weight_pct - threshold) / span * w_conc);
      }
    }
    // Clamped while still a double, so the cast gets a value that fits: 5 TRIGGER holdings make
    // 125 and score 100.
    r.score = static_cast<int>(std::clamp(score, 0.0, 100.0));
  }
  return r;
}

}  // namespace qv
