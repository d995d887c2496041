/*
 * Turns stored positions into rows of display text and later reads numbers back out of that text
 * for sorting. goals_by_key builds the lookup that holding_row uses for each row. For a sort,
 * column_sorts_by_value decides once for the whole column, and cell_less takes that decision as
 * by_value.
 */
#include "core/rules/holdings_table.h"

#include <cmath>
#include <cstdio>

#include "core/base/text.h"
#include "core/rules/fx.h"
#include "core/rules/stock_form.h"

namespace qv {

std::map<std::string, Goal> goals_by_key(const std::vector<Goal>& goals) {
  std::map<std::string, Goal> out;
  // emplace does not overwrite, so the first goal in the list wins when several share a ticker.
  for (const auto& g : goals) out.emplace(g.ticker, g);
  return out;
}

std::string general_number_text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

HoldingRow holding_row(const Position& p, const std::map<std::string, Goal>& goals) {
  HoldingRow r;
  r.code = p.code;
  r.market = p.market;
  r.active = p.active;
  auto set = [&](HoldingColumn c, std::string text) { r.cells[static_cast<size_t>(c)] = std::move(text); };

  // The position's own target wins when it is above 0. Otherwise the stored goal counts, but only
  // if finite and above 0; failing both, the cell shows "-".
  std::optional<double> target;
  if (p.target_price > 0) {
    target = p.target_price;
  } else if (auto it = goals.find(p._ticker_key());
             it != goals.end() && std::isfinite(it->second.goal_price) && it->second.goal_price > 0) {
    target = it->second.goal_price;
  }

  set(HoldingColumn::code, pad_stock_code(p.code, trim(p.market)));
  set(HoldingColumn::name, p.name);
  set(HoldingColumn::market, p.market);
  set(HoldingColumn::qty, general_number_text(p.qty));
  set(HoldingColumn::buy_price, price_text(p.market, p.buy_price));
  set(HoldingColumn::target_price, target ? price_text(p.market, *target) : "-");
  set(HoldingColumn::trailing_pct, format_fixed(p.trailing_pct * 100, 1) + "%");
  set(HoldingColumn::stop_loss_pct, format_fixed(p.stop_loss_pct * 100, 1) + "%");
  set(HoldingColumn::buy_date, p.buy_date.empty() ? "-" : p.buy_date);
  set(HoldingColumn::active, p.active ? "활성" : "정지");
  return r;
}

std::vector<HoldingRow> holding_rows(const std::vector<Position>& list,
                                     const std::map<std::string, Goal>& goals) {
  std::vector<HoldingRow> out;
  out.reserve(list.size());
  for (const auto& p : list) out.push_back(holding_row(p, goals));
  return out;
}

std::optional<double> sort_number(std::string_view text) {
  std::string s;
  for (char c : text)
    if (c != '%' && c != ',' && c != '$') s.push_back(c);
  auto v = parse_number(s);
  // NaN compares false with everything, which would break the ordering a sort relies on, so it is
  // treated as not a number.
  if (!v || std::isnan(*v)) return std::nullopt;
  return v;
}

// Returns true for an empty table, where there is nothing to compare.
bool column_sorts_by_value(const std::vector<HoldingRow>& rows, HoldingColumn column) {
  for (const auto& r : rows)
    if (!sort_number(r.cell(column))) return false;
  return true;
}

// by_value should come from column_sorts_by_value over the same rows. If only some cells were
// numeric, pairs would mix number and text order, and the result might not be a consistent
// ordering.
bool cell_less(std::string_view a, std::string_view b, bool by_value) {
  if (by_value) {
    const auto x = sort_number(a), y = sort_number(b);
    if (x && y) return *x < *y;
  }
  // UTF-8 byte order is code-point order.
  return a < b;
}

}  // namespace qv
