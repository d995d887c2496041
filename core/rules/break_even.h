#pragma once

#include <optional>

// The break-even price of a holding, shared by the dashboard cards and the chart page.
namespace qv {

// Brokerage fee on buying and on selling, and the transaction tax on selling, as fractions.
inline constexpr double BEP_BUY_FEE = 0.00015;
inline constexpr double BEP_SELL_FEE = 0.00015;
inline constexpr double BEP_TAX = 0.002;

// buy × (1 + buy fee) ÷ (1 − sell fee − tax); only defined for a buy price above 0.
inline std::optional<double> break_even_price(double buy_price) {
  if (!(buy_price > 0)) return std::nullopt;
  return buy_price * (1 + BEP_BUY_FEE) / (1 - BEP_SELL_FEE - BEP_TAX);
}

}  // namespace qv
