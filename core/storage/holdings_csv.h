#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// A number as a spreadsheet writes it: blanks around it, thousands grouped ("52,000"; "52.000" when the
// decimal mark is ','), and for a percentage field a trailing '%' ("10%" is 0.1). nullopt when it is none.
std::optional<double> spreadsheet_number(std::string_view text, char decimal_mark = '.',
                                         bool percent = false);

// A digits-only code of a Korean market (KS, KQ, ET) as a spreadsheet shortens it: padded to six digits
// ("5930" is "005930"); other codes unchanged.
std::string full_code(const std::string& code, const std::string& market);

// A row is left out for an empty code, a number field that is not a finite number, a negative quantity or
// price, an unknown market, or a holding (storage key) an earlier row already gave. `decimal_mark` is ','
// for a ';'-separated file.
HoldingsRows parse_holdings(const CsvTable& table, double default_trailing = 0.1,
                            double default_stop_loss = 0.08, char decimal_mark = '.');

struct HoldingsFile {
  std::string error;  // empty when the file gave at least one holding
  HoldingsRows rows;
};

// A file that cannot be read, has no header, no code column or no usable row gives an error naming it.
HoldingsFile read_holdings_file(const std::filesystem::path& path, double default_trailing = 0.1,
                                double default_stop_loss = 0.08);

}  // namespace qv
