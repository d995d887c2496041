#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/market/market_data.h"

namespace qv {

// The result of one price look-up.
struct PriceDetail {
  double price = 0.0;
  // MARKET_DATA_SOURCE, "yahoo_rest:query1", "yahoo_rest:query2", "naver:sise" or "naver:main".
  std::string source;
  int attempts = 1;  // attempt within the answering source, from 1
  std::optional<double> prev_close;
  std::optional<double> day_high;
  // The chart answer's regularMarketTime (Unix seconds); none from Naver or when the answer lacks it.
  std::optional<std::int64_t> quote_time;
  // Split events of the market-data answer (oldest first).
  std::vector<Split> splits;
};

struct PriceResult {
  std::optional<PriceDetail> detail;
  std::string error;  // "가격 조회 실패: <ticker> | <reason>" when no source answered
  bool ok() const { return detail.has_value(); }
};

namespace price {

// The Yahoo stages of one look-up end here, retries or not; a Korean ticker then still gets the Naver pages.
inline constexpr std::chrono::seconds LOOKUP_DEADLINE{60};

// Tries the market-data client, the Yahoo chart endpoint (both query hosts) and, for Korean
// tickers, the Naver pages, with retries and back-off. Blocking; safe on many threads at once.
PriceResult _get_price_detail(const std::string& ticker, int max_retry = 4);

// The look-up again, from the source after the one named by `source` (a PriceDetail::source) on: the
// market-data client's answer goes on to the chart endpoint and then Naver, a chart endpoint answer to
// Naver. Fails when no later source has a price (a Naver answer has none after it).
PriceResult _get_price_detail_after(const std::string& ticker, const std::string& source, int max_retry = 4);

// Whether `v` can be a price: a finite number above 0. A source that answers anything else has no price.
bool _is_price(double v);

// The price of _get_price_detail, or nullopt with `error` set to its failure text.
std::optional<double> _get_price(const std::string& ticker, std::string* error = nullptr);

// Average true range over `period` days from three months of daily history; 0 when it cannot be
// computed. Never fails.
double _calc_atr(const std::string& ticker, int period = 14);

// Sleeps min(cap, base * 2^attempt) seconds through the clock seam.
void _sleep_backoff(int attempt, double base = 1.0, double cap = 10.0);

// Reads the price out of a Naver page (already decoded to UTF-8) with the patterns of the sise
// or the main page; nullopt when none matches.
std::optional<double> _naver_sise_price(const std::string& html);
std::optional<double> _naver_main_price(const std::string& html);

}  // namespace price

using price::_calc_atr;
using price::_get_price;
using price::_get_price_detail;
using price::_get_price_detail_after;
using price::_is_price;
using price::_sleep_backoff;
using price::LOOKUP_DEADLINE;

}  // namespace qv
