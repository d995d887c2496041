#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/csv.h"
#include "core/storage/positions.h"

// Holdings read from a CSV in the positions.csv form (columns by header), with the reason for every row
// left out. positions.csv itself and `quorvane-monitor holdings import` go through the same rows.
namespace qv {

struct SkippedHolding {
  std::size_t line = 0;  // from 1, the header being line 1
  std::string reason;
};

struct HoldingsRows {
  std::vector<Position> holdings;
  std::vector<SkippedHolding> skipped;
};

// Markets a holding may name; an empty market is KS.
bool known_market(const std::string& market);

// A row is left out for an empty code, a number field that is not a finite number, a negative quantity or
// price, an unknown market, or a holding (storage key) an earlier row already gave.
HoldingsRows parse_holdings(const CsvTable& table, double default_trailing = 0.1,
                            double default_stop_loss = 0.08);

struct HoldingsFile {
  std::string error;  // empty when the file gave at least one holding
  HoldingsRows rows;
};

// A file that cannot be read, has no header, no code column or no usable row gives an error naming it.
HoldingsFile read_holdings_file(const std::filesystem::path& path, double default_trailing = 0.1,
                                double default_stop_loss = 0.08);

}  // namespace qv
