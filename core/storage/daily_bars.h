#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/storage/sqlite.h"

// Daily open/high/low/close of a ticker, kept in the table daily_bars for the stop simulator. The price
// history's clean-up does not touch it: a simulation walks back to the buy date, years if need be.
namespace qv {

struct DailyBar {
  std::string day;  // YYYY-MM-DD
  std::optional<double> open, high, low, close;
  bool operator==(const DailyBar&) const = default;
};

// Creates the table when it is missing (a database from before it existed).
void ensure_daily_bars_table(sql::Connection& conn);
// One transaction; a day already stored is replaced. Rows without a close are not stored.
void store_daily_bars(sql::Connection& conn, const std::string& ticker, const std::vector<DailyBar>& bars);
// Ascending days from `from_day` (empty: all).
std::vector<DailyBar> list_daily_bars(sql::Connection& conn, const std::string& ticker,
                                      const std::string& from_day = "");

// The earliest day a fetch has asked the service for, when what it had before the first stored bar was
// nothing (a listing after the buy date): those days are not asked again. Empty: never recorded.
std::string daily_bars_asked_from(sql::Connection& conn, const std::string& ticker);
void set_daily_bars_asked_from(sql::Connection& conn, const std::string& ticker, const std::string& day);

}  // namespace qv
