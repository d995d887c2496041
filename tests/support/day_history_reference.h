#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/storage/db.h"

namespace qv::test {

// The day-last-value rule read straight from price_history, every row of the series in (ts, price)
// order: the reference the daily table's answers are compared with. `since` is the first day kept.
inline std::vector<DayValue> day_history_from_rows(DB& db, const std::string& series, int limit,
                                                   const std::optional<std::string>& since = std::nullopt) {
  auto st = db.connection().prepare(R"SQL(
    SELECT ts, price FROM price_history
    WHERE code = ?1 AND (?2 IS NULL OR ts >= ?2) ORDER BY ts, price)SQL");
  st.bind(1, series);
  st.bind(2, since);
  std::vector<DayValue> out;
  const size_t cap = limit < 0 ? SIZE_MAX : static_cast<size_t>(limit);
  while (st.step()) {
    std::string day = st.get_text(0).substr(0, 10);
    const double price = st.get_double(1);
    if (!out.empty() && out.back().day == day) {
      out.back().value = price;
    } else {
      if (out.size() == cap) break;
      out.push_back({std::move(day), price});
    }
  }
  return out;
}

}  // namespace qv::test
