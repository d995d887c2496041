#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/atomic_file.h"

// CSV as the data files and exports use it: UTF-8 with a byte-order mark, comma-separated,
// quoting only where needed, CR LF line ends. Reading also accepts LF or CR line ends and
// files without the byte-order mark.
namespace qv {

using CsvRow = std::vector<std::string>;

// Rows of `text`; a leading byte-order mark is skipped and blank lines are ignored.
// Quoted fields may hold commas, quotes ("") and line breaks. Never fails: a stray quote is
// taken literally and an unterminated quoted field ends at the end of the text.
// `separator` is the field separator (a spreadsheet set to a comma decimal mark writes ';').
std::vector<CsvRow> parse_csv(std::string_view text, char separator = ',');
// ';' for a text whose first line holds a ';' and no ',' (as a spreadsheet with a comma decimal mark
// saves CSV), else ','.
char guess_csv_separator(std::string_view text);

// One line without its line end: a field is quoted when it holds a comma, a double quote,
// CR or LF (a row of one empty field is written as "").
std::string csv_line(const CsvRow& row);
// The whole file: byte-order mark, then each row followed by CR LF.
std::string write_csv(const std::vector<CsvRow>& rows);

// Header row plus records, read by field name.
struct CsvTable {
  CsvRow header;
  std::vector<CsvRow> rows;        // each padded or cut to header.size()
  std::vector<std::size_t> lines;  // the line (from 1) on which each row begins

  // Index of a field, or -1.
  int column(std::string_view field) const;
  // The value of `field` in row `i`; empty when the field is unknown.
  const std::string& get(std::size_t i, std::string_view field) const;
};
// First row is the header; nullopt for a text without a header.
std::optional<CsvTable> parse_csv_table(std::string_view text, char separator = ',');

// Files. Reading: nullopt when the file is missing or unreadable. A file that is not valid UTF-8 is
// read as code page 949 (Excel on a Korean Windows system saves CSV so).
std::optional<std::vector<CsvRow>> read_csv_file(const std::filesystem::path& path);
std::optional<CsvTable> read_csv_table(const std::filesystem::path& path);
// Writes atomically through `tmp` (see write_file_atomic); throws on failure.
void write_csv_file(const std::filesystem::path& path, const std::vector<CsvRow>& rows,
                    const TempFileName& tmp = {});

}  // namespace qv
