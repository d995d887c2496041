/*
 * Prepares the texts and slider positions the stock editor shows and turns its typed form into a
 * holding. check_stock_form trims and parses the fields, stops at the first failing check with a
 * warning, and otherwise returns the position with its goal and peak-reset decision. The slider
 * helpers work as a pair, so a stored fraction finer than a whole percent survives an untouched
 * save.
 */
#include "core/rules/stock_form.h"

#include <algorithm>
#include <cmath>

#include "core/base/clock.h"
#include "core/base/text.h"
#include "core/rules/fx.h"

namespace qv {

namespace {

bool all_digits(std::string_view s) {
  // Empty text doesn't count as digits; otherwise pad_stock_code would turn a blank code into
  // 000000 and check_stock_form would no longer refuse it.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement is never scanned again.
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

std::string strip_tags(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '<') {
      const size_t close = s.find('>', i + 1);
      // A tag needs at least one character between its brackets.
      if (close != std::string_view::npos && close > i + 1) {
        i = close;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string collapse_spaces(std::string_view s) {
  std::string out;
  bool in_space = false;
  for (char c : s) {
    if (is_space(c)) {
      in_space = true;
      continue;
    }
    // The space is held back until another visible character arrives, so leading and trailing
    // white space vanish: "  A   B " gives "A B".
    if (in_space && !out.empty()) out.push_back(' ');
    in_space = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string pad_stock_code(std::string_view code, std::string_view market) {
  std::string c = trim(code);
  const std::string m = trim(market);
  // The size test also keeps 6 - c.size() from wrapping round, as it is unsigned.
  if (all_digits(c) && c.size() < 6 && (m == "KS" || m == "KQ" || m == "ET")) c.insert(0, 6 - c.size(), '0');
  return c;
}

std::string clean_stock_name(std::string_view raw) {
  std::string s = strip_tags(raw);
  // No-break spaces must become plain ones before the loop below, or a dash between them would not
  // match " - ".
  replace_all(s, "\xC2\xA0", " ");
  replace_all(s, "&nbsp;", " ");
  // Only a bar or a dash with spaces around it separates a name from a site's title; a hyphen inside a
  // name (Coca-Cola, S-Oil, LG-Ericsson) does not.
  for (std::string_view sep : {std::string_view("|"), std::string_view(" - "), std::string_view(" — ")}) {
    const size_t at = s.find(sep);
    if (at == std::string::npos) continue;
    const std::string before = trim(std::string_view(s).substr(0, at));
    // Counted in characters, not bytes, so a single Hangul syllable is too short. Each later
    // separator then works on the text as cut so far.
    if (utf8_length(before) >= 2) s = before;
  }
  return collapse_spaces(s);
}

bool is_buy_date(std::string_view text) {
  LocalTime lt;
  return parse_date(std::string(text), lt);
}

std::optional<double> read_form_number(std::string_view text) {
  std::string s(text);
  // Commas go wherever they stand: "1,234" reads as 1234, and "1,5" as 15.
  s.erase(std::remove(s.begin(), s.end(), ','), s.end());
  auto v = parse_number(s);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::string price_field_text(double v) {
  if (std::isfinite(v) && v == std::trunc(v)) return format_fixed(v, 0);
  return to_text(v);
}

std::string qty_field_text(double v) { return to_text(v); }

std::string unit_caption(std::string_view label, std::string_view market) {
  return std::string(label) + (priced_in_dollars(std::string(market)) ? "($)" : "(원)");
}

int slider_percent(double fraction, int lo, int hi) {
  const double pct = std::nearbyint(fraction * 100);
  // A NaN would pass through clamp unchanged and has no valid conversion to int, so it takes the
  // low end here.
  if (!std::isfinite(pct)) return lo;
  return static_cast<int>(std::clamp(pct, static_cast<double>(lo), static_cast<double>(hi)));
}

double slider_fraction(int value, std::optional<int> filled_value, std::optional<double> stored) {
  // For a stored 0.125 the slider is filled at 12: left there, or moved back there, it saves
  // 0.125, while 13 saves 0.13.
  if (stored && filled_value && value == *filled_value) return *stored;
  return value / 100.0;
}

std::string search_line(const StockHit& hit) {
  const std::string market = hit.market == "ET" ? "ETF" : hit.market;
  return hit.code + "  " + hit.name + "  [" + market + "]";
}

StockFormResult check_stock_form(const StockFormInput& in, const Position* existing) {
  StockFormResult r;
  // The returned copy also carries whatever fields were filled before the refusal, so callers must
  // test ok() before using the position.
  auto refuse = [&](const char* text) {
    r.warning_title = FORM_WARNING_TITLE;
    r.warning_text = text;
    return r;
  };

  Position& p = r.position;
  p.market = trim(in.market);
  p.code = pad_stock_code(in.code, p.market);
  p.name = trim(in.name);
  if (p.name.empty()) p.name = p.code;

  const auto buy = read_form_number(in.buy_price);
  const auto qty = read_form_number(in.qty);
  if (!buy || !qty) return refuse(FORM_NOT_NUMBERS);
  if (p.code.empty() || *buy <= 0 || *qty <= 0) return refuse(FORM_MISSING);
  p.buy_price = *buy;
  p.qty = *qty;

  p.buy_date = trim(in.buy_date);
  if (!p.buy_date.empty() && !is_buy_date(p.buy_date)) return refuse(FORM_BAD_DATE);

  const auto goal = read_form_number(in.goal);
  // An unreadable or negative goal doesn't refuse the form; it becomes 0, which asks for the goal
  // to be deleted.
  r.goal = goal && *goal > 0 ? *goal : 0;
  r.memo = trim(in.memo);
  r.goal_active = in.goal_active;
  r.goal_key = p._ticker_key();

  p.target_price = r.goal;
  p.trailing_pct = in.trailing_pct;
  p.stop_loss_pct = in.stop_loss_pct;
  p.active = existing ? existing->active : true;
  // The stored date is trimmed like the typed one, so stray blanks don't count as a change and
  // reset the peak.
  r.reset_peak = !existing || trim(existing->buy_date) != p.buy_date;
  return r;
}

}  // namespace qv
