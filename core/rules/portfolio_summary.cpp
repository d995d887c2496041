#include "core/rules/portfolio_summary.h"

#include "core/rules/engine.h"

namespace qv {

Json PortfolioSummary::to_json() const {
  Json j = Json::object();
  j["total_entry"] = total_entry;
  j["total_current"] = total_current;
  j["total_peak"] = total_peak;
  j["total_profit"] = total_profit;
  j["total_rate"] = total_rate;
  j["market_open"] = market_open;
  j["last_update"] = last_update;
  return j;
}

PortfolioSummary summarize_portfolio(const std::vector<PositionStatus>& statuses, bool market_open,
                                     const std::string& last_update) {
  PortfolioSummary p;
  for (const auto& s : statuses) {
    p.total_entry += s.entry_value;
    p.total_current += s.current_value;
    p.total_peak += s.peak_value;
  }
  p.total_profit = p.total_current - p.total_entry;
  p.total_rate = p.total_entry != 0.0 ? p.total_profit / p.total_entry * 100.0 : 0.0;
  p.market_open = market_open;
  p.last_update = last_update;
  return p;
}

}  // namespace qv
