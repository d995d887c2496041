/*
 * Adds position statuses up into won totals and writes the summary as JSON. The statuses need
 * their fx_rate and fx_missing set beforehand, since each value is multiplied by its rate here.
 */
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
  // The optional keys are left out rather than written as zero or null, so readers must accept
  // their absence.
  if (fx_missing > 0) j["fx_missing"] = fx_missing;
  if (usd_krw) {
    j["usd_krw"] = *usd_krw;
    j["usd_krw_date"] = usd_krw_date;
  }
  return j;
}

PortfolioSummary summarize_portfolio(const std::vector<PositionStatus>& statuses, bool market_open,
                                     const std::string& last_update) {
  PortfolioSummary p;
  for (const auto& s : statuses) {
    // Skipped holdings are counted but enter none of the totals, so profit and rate compare the
    // same set of holdings.
    if (s.fx_missing) {
      ++p.fx_missing;
      continue;
    }
    p.total_entry += s.entry_value * s.fx_rate;
    p.total_current += s.current_value * s.fx_rate;
    p.total_peak += s.peak_value * s.fx_rate;
  }
  p.total_profit = p.total_current - p.total_entry;
  p.total_rate = p.total_entry != 0.0 ? p.total_profit / p.total_entry * 100.0 : 0.0;
  p.market_open = market_open;
  p.last_update = last_update;
  return p;
}

}  // namespace qv
