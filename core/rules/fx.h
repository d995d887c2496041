#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/rules/engine.h"

// Won values of holdings priced in dollars: totals, weights and histories add up won only.
namespace qv {

// The USD/KRW rate's market-data ticker (won per dollar).
inline constexpr const char* FX_TICKER = "KRW=X";

// True for holdings whose prices are in dollars (market "US").
bool priced_in_dollars(const std::string& market);
Currency currency_of(const std::string& market);
bool any_priced_in_dollars(const std::vector<Position>& holdings);

// Sets each dollar status's rate, or marks it as unvalued when there is no rate. Per-share figures and
// the status's own value fields stay in the holding's currency; sums read won_value().
void apply_fx(std::vector<PositionStatus>& statuses, std::optional<double> usd_krw);

// A value field of a status in won; 0 for a dollar holding without a rate (callers skip those).
inline double won_value(const PositionStatus& s, double v) { return s.fx_missing ? 0.0 : v * s.fx_rate; }

// A per-share figure as the window shows it: "$12.34" for dollars, "71,500" for won.
std::string price_text(const std::string& market, double v);
// A per-share figure rounded as it is shown: whole won, or dollars to the cent.
double round_price(const std::string& market, double v);
// The same with the won unit where the view writes one: "71,500원", "$12.34".
std::string price_won_text(const std::string& market, double v);
// A holding's profit or value in won at the rate: "+12,345원"; a dollar holding without a rate keeps
// its dollars ("+$78.50") rather than pass them off as won.
std::string won_amount_text(const PositionStatus& s, double v, bool plus);

}  // namespace qv
