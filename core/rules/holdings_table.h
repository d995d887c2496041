#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage/db.h"
#include "core/storage/positions.h"

// The rows of the stocks page's table and the order its headings sort them in.
namespace qv {

enum class HoldingColumn {
  code,
  name,
  market,
  qty,
  buy_price,
  target_price,
  trailing_pct,
  stop_loss_pct,
  buy_date,
  active,
};
inline constexpr int HOLDING_COLUMN_COUNT = 10;

struct HoldingColumnSpec {
  const char* id;
  const char* heading;
  int width;  // pixels at font scale 1
  bool centred;
};
inline constexpr std::array<HoldingColumnSpec, HOLDING_COLUMN_COUNT> HOLDING_COLUMNS = {{
    {"code", "코드", 80, true},
    {"name", "종목명", 180, false},
    {"market", "시장", 55, true},
    {"qty", "수량", 65, true},
    {"buy_price", "매수가", 100, true},
    {"target_price", "목표가", 100, true},
    {"trailing_pct", "Trail%", 65, true},
    {"stop_loss_pct", "손절%", 65, true},
    {"buy_date", "매수일", 95, true},
    {"active", "상태", 55, true},
}};

struct HoldingRow {
  std::array<std::string, HOLDING_COLUMN_COUNT> cells;
  bool active = true;
  // The holding as stored, so an action finds it again whatever the cells show.
  std::string code, market;

  const std::string& cell(HoldingColumn c) const { return cells[static_cast<size_t>(c)]; }
};

// Goals by their storage key (005930.KS, AAPL.US), as list_goals gives them.
std::map<std::string, Goal> goals_by_key(const std::vector<Goal>& goals);

// One row: the code padded for Korean markets, quantity in general format (10, 2.5), prices in the
// holding's currency (won whole with separators, dollars with cents: "$180.55"), the target (the holding's
// own, else its stored goal's, else "-"), fractions as "10.0%", the buy date or "-", "활성" / "정지".
HoldingRow holding_row(const Position& p, const std::map<std::string, Goal>& goals);
std::vector<HoldingRow> holding_rows(const std::vector<Position>& list,
                                     const std::map<std::string, Goal>& goals);

// At most six significant digits, no trailing zeros (10.0 → "10", 2.5 → "2.5").
std::string general_number_text(double v);

// A cell's value for a numeric sort: the text without "%", "," and "$" read as a number.
std::optional<double> sort_number(std::string_view text);
// A column sorts by value only when every one of its cells reads as a number; otherwise by text.
bool column_sorts_by_value(const std::vector<HoldingRow>& rows, HoldingColumn column);
// Ascending order of two cells of one column: by value or by code point.
bool cell_less(std::string_view a, std::string_view b, bool by_value);

}  // namespace qv
