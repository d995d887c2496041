/*
 * Declares the builders that turn position statuses, portfolio totals and a few plain values into
 * finished message texts. Each one returns a string and sends nothing, so delivery stays with the
 * caller. The statuses and the risk summary come in by const reference, so whatever they hold must
 * be worked out before the call. The time arrives as ready text in `nows`, which lets one caller
 * stamp several messages alike.
 */
#pragma once

#include <string>
#include <vector>

#include "core/rules/engine.h"
#include "core/base/json.h"
#include "core/rules/risk.h"
#include "core/base/text.h"  // fm and the number formats

namespace qv {

// Alert and report texts in the current language: lines joined by "\n", none at the end.
std::string msg_trail(const PositionStatus& s, const std::string& nows);
std::string msg_near_trail(const PositionStatus& s, const std::string& nows);
std::string msg_sl(const PositionStatus& s, const std::string& nows);
std::string msg_near_sl(const PositionStatus& s, const std::string& nows);
std::string msg_hourly(const std::vector<PositionStatus>& statuses, double total_profit, double total_rate,
                       const RiskSummary& risk, const std::string& nows);
std::string msg_daily(const std::vector<PositionStatus>& statuses, double total_entry, double total_current,
                      double total_peak, const std::string& nows);
std::string msg_report(const std::vector<PositionStatus>& statuses, double total_profit, double total_rate,
                       const RiskSummary& risk, double near_pct, const std::string& nows);
std::string msg_crash(const PositionStatus& s, double reference_price, double change_pct, const std::string& nows);
std::string msg_take_profit(const PositionStatus& s, double level_pct, double suggest_sell_pct,
                            const std::string& nows);
// Takes plain strings, so a caller needs no `PositionStatus` to report a failed price.
std::string msg_price_fail(const std::string& name, const std::string& code, const std::string& ticker,
                           const std::string& nows, const std::string& reason);
// The one builder here without `nows`; `summary` is all the caller hands over.
std::string msg_rebalance(const std::string& summary);
std::string msg_goal_reached(const PositionStatus& s, double goal_price, const std::string& goal_memo,
                             const std::string& nows);

}  // namespace qv
