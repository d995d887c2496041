#pragma once

#include <string>
#include <vector>

#include "core/base/text.h"
#include "core/rules/stop_sim.h"

// The texts the window shows of a stop simulation, in the configured language.
namespace qv {

// "+12.3%"
std::string sim_pct_text(double pct);
// 0.1 → "10%", 0.125 → "12.5%"
std::string sim_fraction_text(double fraction);
// "청산 2024-03-05 127,270 (+27.3%)"; empty without an exit.
std::string sim_exit_label(const StopSimResult& r, Currency c);
// The stock editor's line under the trailing field: the exit, no exit yet, or no history (`r` null or not
// walked).
std::string sim_editor_line(const StopSimResult* r);
// The sweep table's first column: "10%" or "Conservative 15%".
std::string sim_distance_text(const StopSweepRow& row);

// The cells of a sweep row, in the table's column order: distance, exit day, exit price, return at exit,
// return when held.
std::vector<std::string> sim_row_cells(const StopSweepRow& row, Currency c);
// The table's headings in the same order, and the note under it.
std::vector<std::string> sim_headings();
std::string sim_fee_note();

}  // namespace qv
