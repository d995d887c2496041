#include "core/base/csv.h"

#include "core/base/atomic_file.h"
#include "core/base/charset.h"

namespace qv {

namespace {
constexpr std::string_view kBom = "\xEF\xBB\xBF";
}

namespace {

// `starts`, when given, receives the line (from 1) on which each row begins.
std::vector<CsvRow> parse_rows(std::string_view text, char separator, std::vector<std::size_t>* starts) {
  if (text.substr(0, 3) == kBom) text.remove_prefix(3);
  std::size_t line = 1, row_line = 1;
  std::vector<CsvRow> rows;
  CsvRow row;
  std::string field;
  bool in_quotes = false;
  bool field_started = false;  // the row has content (so a lone line end is a blank line)
  auto end_field = [&] {
    row.push_back(std::move(field));
    field.clear();
  };
  auto end_row = [&] {
    if (field_started || !row.empty()) {
      end_field();
      rows.push_back(std::move(row));
      if (starts) starts->push_back(row_line);
    }
    row.clear();
    field.clear();
    field_started = false;
  };
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (!field_started && row.empty() && c != '\r' && c != '\n') row_line = line;
    if ((c == '\r' && !(i + 1 < n && text[i + 1] == '\n')) || c == '\n') ++line;
    if (in_quotes) {
      if (c == '"') {
        if (i + 1 < n && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          in_quotes = false;
        }
      } else {
        field += c;
      }
      continue;
    }
    if (c == separator) {
      end_field();
      field_started = true;
      continue;
    }
    switch (c) {
      case '"':
        // A quote opens a quoted field only at its start; elsewhere it is an ordinary character.
        if (field.empty()) {
          in_quotes = true;
        } else {
          field += c;
        }
        field_started = true;
        break;
      case '\r':
        end_row();
        if (i + 1 < n && text[i + 1] == '\n') {
          ++i;
          ++line;
        }
        break;
      case '\n':
        end_row();
        break;
      default:
        field += c;
        field_started = true;
    }
  }
  end_row();
  return rows;
}

}  // namespace

std::vector<CsvRow> parse_csv(std::string_view text, char separator) {
  return parse_rows(text, separator, nullptr);
}

char guess_csv_separator(std::string_view text) {
  if (text.substr(0, 3) == kBom) text.remove_prefix(3);
  const std::string_view first = text.substr(0, text.find_first_of("\r\n"));
  return first.find(';') != std::string_view::npos && first.find(',') == std::string_view::npos ? ';' : ',';
}

std::string csv_line(const CsvRow& row) {
  std::string out;
  for (std::size_t i = 0; i < row.size(); ++i) {
    if (i) out += ',';
    const std::string& f = row[i];
    const bool quote = f.find_first_of(",\"\r\n") != std::string::npos || (row.size() == 1 && f.empty());
    if (!quote) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::string write_csv(const std::vector<CsvRow>& rows) {
  std::string out(kBom);
  for (const CsvRow& r : rows) {
    out += csv_line(r);
    out += "\r\n";
  }
  return out;
}

int CsvTable::column(std::string_view field) const {
  for (std::size_t i = 0; i < header.size(); ++i)
    if (header[i] == field) return static_cast<int>(i);
  return -1;
}

const std::string& CsvTable::get(std::size_t i, std::string_view field) const {
  static const std::string empty;
  const int c = column(field);
  if (c < 0 || i >= rows.size()) return empty;
  return rows[i][static_cast<std::size_t>(c)];
}

std::optional<CsvTable> parse_csv_table(std::string_view text, char separator) {
  std::vector<std::size_t> starts;
  std::vector<CsvRow> rows = parse_rows(text, separator, &starts);
  if (rows.empty()) return std::nullopt;
  CsvTable t;
  t.header = std::move(rows.front());
  t.lines.assign(starts.begin() + 1, starts.end());
  t.rows.reserve(rows.size() - 1);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    rows[i].resize(t.header.size());
    t.rows.push_back(std::move(rows[i]));
  }
  return t;
}

std::optional<std::vector<CsvRow>> read_csv_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  return parse_csv(utf8_or_cp949(*bytes));
}

std::optional<CsvTable> read_csv_table(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;
  return parse_csv_table(utf8_or_cp949(*bytes));
}

void write_csv_file(const std::filesystem::path& path, const std::vector<CsvRow>& rows,
                    const TempFileName& tmp) {
  write_file_atomic(path, write_csv(rows), tmp);
}

}  // namespace qv
