#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/market/stock_master.h"
#include "core/storage/positions.h"

// What the stock editor computes: the texts it fills in, the name it cleans, and the check of its form on
// Save. Nothing here touches storage; the editor writes what `check_stock_form` hands back.
namespace qv {

// A code of digits only in KS, KQ or ET, padded on the left with zeros to six digits; others unchanged
// (trimmed).
std::string pad_stock_code(std::string_view code, std::string_view market);

// A fetched name made fit for the name field: markup tags removed, no-break spaces (also "&nbsp;") made
// spaces; cut before the first "|" or spaced dash (" - ", " — ") when what comes before holds at least two
// characters; white space collapsed. "삼성전자 - 네이버 금융" → "삼성전자"; "Coca-Cola" and "S-Oil" stay
// whole.
std::string clean_stock_name(std::string_view raw);

// YYYY-MM-DD and a real calendar day (2024-02-30 and 2024-13-45 are not).
bool is_buy_date(std::string_view text);

// A number typed into a field: commas removed, surrounding blanks allowed; nullopt for anything else,
// infinities and NaN included.
std::optional<double> read_form_number(std::string_view text);

// The buy price as the field shows it: a whole number without separators, or with its decimals when it
// has cents (75000, 180.55), so that saving unchanged stores the same value.
std::string price_field_text(double v);
// A caption of a per-share figure with the market's currency: "매수가(원)", "매수가($)" for "US".
std::string unit_caption(std::string_view label, std::string_view market);

// The quantity as the field shows it: 10.0, 2.5.
std::string qty_field_text(double v);

// A stored fraction as a slider position: × 100, rounded to the nearest whole percent (ties to even),
// held within [lo, hi].
int slider_percent(double fraction, int lo, int hi);
// The fraction to save from a slider: the stored one while the slider still shows the position it was
// filled with (so 0.125 or 0.35 survive an untouched save), otherwise the slider's percentage ÷ 100.
double slider_fraction(int value, std::optional<int> filled_value, std::optional<double> stored);

// One line of the search drop-down: "005930  삼성전자  [KS]", ETFs as [ETF].
std::string search_line(const StockHit& hit);

// The form as typed, on Save.
struct StockFormInput {
  std::string code, market, name, buy_price, qty, buy_date, goal, memo;
  bool goal_active = true;
  double trailing_pct = 0.1;  // already through slider_fraction
  double stop_loss_pct = 0.08;
};

struct StockFormResult {
  // Set when the form is refused; nothing may be written then.
  std::string warning_title, warning_text;
  bool ok() const { return warning_text.empty(); }

  Position position;
  std::string goal_key;  // the goal's and the holding's storage key, 005930.KS, AAPL.US
  double goal = 0;       // above 0: set the goal; otherwise delete it
  std::string memo;
  bool goal_active = true;
  bool reset_peak = false;  // a new holding, or its buy date changed
};

inline constexpr const char* FORM_WARNING_TITLE = "입력 오류";
inline constexpr const char* FORM_NOT_NUMBERS = "매수가와 수량을 숫자로 입력하세요.";
inline constexpr const char* FORM_MISSING = "코드, 매수가, 수량을 모두 입력하세요.";
inline constexpr const char* FORM_BAD_DATE = "매수일자는 YYYY-MM-DD 형식으로 입력하세요.\n예) 2024-01-15";

// The Save checks in order (numbers, required fields, buy date) and the holding they give. `existing` is the
// holding being edited (nullptr for a new one): its active flag is kept, and its buy date decides the peak
// reset.
StockFormResult check_stock_form(const StockFormInput& in, const Position* existing);

}  // namespace qv
