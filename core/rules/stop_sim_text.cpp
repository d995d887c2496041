/*
 * Turns simulation results into the translated texts of the exit label, the editor line and the
 * sweep table.
 */
#include "core/rules/stop_sim_text.h"

#include <cmath>

#include "core/base/i18n.h"

namespace qv {

std::string sim_pct_text(double pct) { return format_fixed(pct, 1, true) + "%"; }

std::string sim_exit_label(const StopSimResult& r, Currency c) {
  if (!r.exit_date || !r.exit_price || !r.exit_return_pct) return {};
  return t("sim_exit_label", {{"date", *r.exit_date},
                              {"price", fmt_price(*r.exit_price, c)},
                              {"ret", sim_pct_text(*r.exit_return_pct)}});
}

std::string sim_editor_line(const StopSimResult* r) {
  // Without a walked bar the result's returns are still 0 and would read as a real +0.0 %.
  if (!r || !r->walked()) return t("sim_no_history");
  if (r->exit_date && r->exit_return_pct)
    return t("sim_editor_exit", {{"date", *r->exit_date},
                                 {"ret", sim_pct_text(*r->exit_return_pct)},
                                 {"hold", sim_pct_text(r->hold_return_pct)}});
  return t("sim_editor_no_exit", {{"hold", sim_pct_text(r->hold_return_pct)}});
}

std::string sim_fraction_text(double fraction) {
  const double pct = fraction * 100;
  // The product is rarely exact: 0.07 * 100 comes out a hair above 7 in binary. Within 1e-9 of a
  // whole number it prints without a decimal, so 0.07 gives "7%" and 0.125 gives "12.5%".
  const bool whole = std::fabs(pct - std::round(pct)) < 1e-9;
  return format_fixed(whole ? std::round(pct) : pct, whole ? 0 : 1) + "%";
}

std::string sim_distance_text(const StopSweepRow& row) {
  const std::string text = sim_fraction_text(row.trailing_pct);
  return row.preset.empty() ? text : row.preset + " " + text;
}

// Cells and headings are matched by position alone, so a column added or moved here must change in
// sim_headings too. The holding return is filled in even for a row without an exit.
std::vector<std::string> sim_row_cells(const StopSweepRow& row, Currency c) {
  const StopSimResult& r = row.result;
  return {sim_distance_text(row), r.exit_date ? *r.exit_date : "—",
          r.exit_price ? fmt_price(*r.exit_price, c) : "—",
          r.exit_return_pct ? sim_pct_text(*r.exit_return_pct) : "—", sim_pct_text(r.hold_return_pct)};
}

std::vector<std::string> sim_headings() {
  return {t("sim_col_distance"), t("sim_col_exit_date"), t("sim_col_exit_price"), t("sim_col_return"),
          t("sim_col_hold")};
}

std::string sim_fee_note() { return t("sim_fee_note"); }

}  // namespace qv
