#pragma once

#include <optional>

#include "core/market/market_data.h"

namespace qv {

// How far above its close (and the previous close) a day's high may lie on a market with a daily limit of
// ±30 % before the bar counts as false.
inline constexpr double LIMITED_HIGH_RATIO = 1.5;

// Whether a daily bar can be true, so that one bad row of a history raises no peak and skews no average
// range: its high and close are prices (finite, above 0), so are its open and low when given, and the high
// is not below any of them nor the low above. With `daily_limit` (Korean markets) the high also lies at
// most LIMITED_HIGH_RATIO above the close and above `prev_close` (the previous bar's close, when a price).
bool _is_sound_bar(const Bar& bar, bool daily_limit, std::optional<double> prev_close = std::nullopt);

}  // namespace qv
