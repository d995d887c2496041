#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/rules/engine.h"
#include "core/rules/portfolio_summary.h"
#include "core/rules/risk.h"
#include "core/storage/config.h"
#include "core/storage/positions.h"

namespace qv {

// An active holding the cycle could not price.
struct UnpricedHolding {
  Position position;            // code, name, market, qty ...
  double last_price = 0;        // last price stored for it (0 = none known)
  std::string last_price_date;  // YYYY-MM-DD of that price, "" when none
};

// What one cycle hands its owner (the window) and keeps in the last-cycle record.
struct CycleUpdate {
  std::vector<PositionStatus> statuses;  // priced holdings
  RiskSummary risk;
  PortfolioSummary summary;
  std::vector<UnpricedHolding> unpriced;
  std::string last_priced_at;  // YYYY-MM-DD HH:MM:SS of the last cycle that priced anything, "" never
};

// The key/value form kept in the last-cycle record (keys statuses, risk_summary, totals, unpriced,
// last_priced_at), and back. Reading takes what it finds: a missing or mistyped value keeps its default.
Json cycle_update_to_json(const CycleUpdate& u);
CycleUpdate cycle_update_from_json(const Json& j);
// The members of that form that the last-cycle record keeps (statuses, risk_summary, totals, unpriced), as
// the compact text of their object: the same bytes as writing those members of cycle_update_to_json,
// without building them.
std::string cycle_update_record_text(const CycleUpdate& u);

// The update of the last recorded cycle of the current portfolio, as a viewer shows it while another process
// monitors; nullopt when no cycle was recorded or the database is off. Absorbs every failure.
std::optional<CycleUpdate> load_cycle_update(const Config* cfg = nullptr);

}  // namespace qv
