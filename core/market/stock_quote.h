#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/market/fundamentals.h"

// The stock editor's look-up of a code: its price, its name and its valuation figures.
namespace qv {

struct StockQuote {
  std::string code;    // as asked
  std::string market;  // as asked
  std::string ticker;  // 005930.KS, AAPL
  std::optional<double> price;
  std::string error;  // the price look-up's failure text when there is no price
  Fundamentals fund;  // name and figures; w52h / w52l from the summary only

  bool ok() const { return price.has_value(); }
};

// What went wrong in a look-up without price, read from its transport text.
enum class QuoteFailure { unreachable, timed_out, not_found };
QuoteFailure quote_failure_kind(std::string_view error);
// The editor's line for it: "❌ 조회 실패: 연결할 수 없음", "… 시간 초과", "… 종목을 찾을 수 없음".
std::string quote_failure_text(QuoteFailure kind);

// `code` as it is to be fetched (a Korean digits-only code already padded to six, see pad_stock_code).
// Blocking; background threads only. Price first (no price: `error`, nothing else fetched); then the
// market-data summary; then, for KS, KQ and ET, the Naver page, whose name replaces the summary's and whose
// figures fill those still unknown or 0. What was found goes into _FUND_CACHE under the ticker, over the
// figures already there (52-week values and the industry PER of an earlier fetch are kept). Never throws.
StockQuote fetch_stock_quote(const std::string& code, const std::string& market);

}  // namespace qv
