/*
 * Turns a CSV of holdings into Position records. read_holdings_file reads and decodes the bytes,
 * guesses the separator, trims the header and hands the table to parse_holdings, which either
 * accepts a row or records its line and a reason. Every number goes through spreadsheet_number,
 * whose decimal mark follows from the separator. Trouble with the file goes into `error`, trouble
 * with a row into `skipped`; when every row was left out both are filled, so the reasons are still
 * there to show.
 */
#include "core/storage/holdings_csv.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/base/atomic_file.h"
#include "core/base/charset.h"
#include "core/base/i18n.h"
#include "core/base/text.h"

namespace qv {

namespace {

std::string upper_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Empty text must be refused by hand, as all_of is true for an empty range. grouped relies on this
// to reject "1,,000".
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// [+-]d{1,3}(Gd{3})+ with an optional fraction after `mark`: a grouped whole part.
bool grouped(std::string_view t, char group, char mark) {
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
  const std::string_view whole = t.substr(0, t.find(mark));
  if (whole.find(group) == std::string_view::npos) return false;
  std::size_t start = 0, n = 0;
  // Runs one step past the end so that the last group is checked too. "1,234,567" gives "1",
  // "234", "567" and passes; "12,34" fails on its two-digit second group.
  for (std::size_t i = 0; i <= whole.size(); ++i) {
    if (i < whole.size() && whole[i] != group) continue;
    const std::string_view part = whole.substr(start, i - start);
    if (!all_digits(part) || (n == 0 ? part.size() > 3 : part.size() != 3)) return false;
    start = i + 1;
    ++n;
  }
  return true;
}

}  // namespace

std::optional<double> spreadsheet_number(std::string_view text, char decimal_mark, bool percent) {
  std::string t = trim(text);
  bool scaled = false;
  if (percent && !t.empty() && t.back() == '%') {
    t = trim(std::string_view(t).substr(0, t.size() - 1));
    scaled = true;
  }
  const char group = decimal_mark == ',' ? '.' : ',';
  // Separators go only when the grouping is regular, so "1,5" is never turned into 15. With a
  // decimal comma "1.234,5" becomes "1234,5" here and "1234.5" below.
  if (grouped(t, group, decimal_mark)) t.erase(std::remove(t.begin(), t.end(), group), t.end());
  if (decimal_mark != '.') {
    // A point still here was no valid grouping, so "1.5" in a decimal-comma file is refused. This
    // has to come before the replacement, which puts in a point of its own.
    if (t.find('.') != std::string::npos) return std::nullopt;
    std::replace(t.begin(), t.end(), decimal_mark, '.');
  }
  auto v = parse_number(t);
  if (!v) return std::nullopt;
  return scaled ? *v / 100 : *v;
}

std::string full_code(const std::string& code, const std::string& market) {
  if (code.size() >= 6 || !all_digits(code) || !(market == "KS" || market == "KQ" || market == "ET"))
    return code;
  return std::string(6 - code.size(), '0') + code;
}

bool known_market(const std::string& market) {
  return market == "KS" || market == "KQ" || market == "ET" || market == "US";
}

HoldingsRows parse_holdings(const CsvTable& table, double default_trailing, double default_stop_loss,
                            char decimal_mark) {
  HoldingsRows out;
  std::map<std::string, std::size_t> seen;  // storage key -> line
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    const std::size_t line = i < table.lines.size() ? table.lines[i] : i + 2;
    auto skip = [&](std::string reason) { out.skipped.push_back({line, std::move(reason)}); };
    auto field = [&](const char* name) { return trim(table.get(i, name)); };
    Position p;
    p.code = field("code");
    if (p.code.empty()) {
      skip(t("csv_empty_code"));
      continue;
    }
    p.name = field("name");
    p.market = upper_ascii(field("market"));
    if (p.market.empty()) p.market = "KS";
    p.code = full_code(p.code, p.market);
    p.buy_date = field("buy_date");
    std::string bad;
    auto number = [&](const char* name, double fallback, bool percent = false) {
      // This `t` hides the message function of the same name, hence the qualified qv::t below.
      std::string t = field(name);
      // The fallback is returned as it is, already a fraction: 0.1 means 10%.
      if (t.empty()) return fallback;
      auto v = spreadsheet_number(t, decimal_mark, percent);
      // inf, nan and 1e999 are no more a quantity or a price than "abc" is.
      if ((!v || !std::isfinite(*v)) && bad.empty())
        bad = qv::t("csv_not_number", {{"field", name}, {"value", t}});
      return v.value_or(0);
    };
    p.qty = number("qty", 0);
    p.buy_price = number("buy_price", 0);
    p.target_price = number("target_price", 0);
    p.trailing_pct = number("trailing_pct", default_trailing, true);
    p.stop_loss_pct = number("stop_loss_pct", default_stop_loss, true);
    if (!bad.empty()) {
      skip(bad);
      continue;
    }
    const char* negative = p.qty < 0            ? "qty"
                           : p.buy_price < 0    ? "buy_price"
                           : p.target_price < 0 ? "target_price"
                                                : nullptr;
    if (negative) {
      skip(t("csv_negative", {{"field", negative}, {"value", field(negative)}}));
      continue;
    }
    if (!known_market(p.market)) {
      skip(t("csv_unknown_market", {{"market", p.market}}));
      continue;
    }
    // The key is claimed after all the other checks, so a rejected row does not block a later,
    // correct row for the same holding.
    const auto [it, fresh] = seen.emplace(p._ticker_key(), line);
    if (!fresh) {
      skip(t("csv_repeats", {{"key", p._ticker_key()}, {"line", it->second}}));
      continue;
    }
    std::string a = field("active");
    // Any other text counts as active, an empty or absent field included.
    p.active = !(a == "0" || a == "false" || a == "False" || a == "FALSE");
    out.holdings.push_back(std::move(p));
  }
  return out;
}

HoldingsFile read_holdings_file(const std::filesystem::path& path, double default_trailing,
                                double default_stop_loss) {
  HoldingsFile out;
  const std::string shown = path_text(path);
  const auto bytes = read_file_bytes(path);
  if (!bytes) {
    out.error = t("csv_cannot_read", {{"file", shown}});
    return out;
  }
  const std::string text = utf8_or_cp949(*bytes);
  const char separator = guess_csv_separator(text);
  auto table = parse_csv_table(text, separator);
  if (!table || (table->header.size() == 1 && trim(table->header[0]).empty())) {
    out.error = t("csv_no_header", {{"file", shown}});
    return out;
  }
  for (auto& h : table->header) h = trim(h);
  if (table->column("code") < 0) {
    out.error = t("csv_no_code", {{"file", shown}});
    return out;
  }
  // A semicolon suggests a locale with a decimal comma: there "1,5" is 1.5, while in other files
  // "1,500" is 1500.
  out.rows = parse_holdings(*table, default_trailing, default_stop_loss, separator == ';' ? ',' : '.');
  if (out.rows.holdings.empty()) out.error = t("csv_no_rows", {{"file", shown}});
  return out;
}

}  // namespace qv
