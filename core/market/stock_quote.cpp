/*
 * Fetches the price and fundamentals of one stock and turns failure messages into a kind and a
 * display text. The price comes first, and without it the fetch ends there with the error.
 * Otherwise the summary supplies the fundamentals, a second source fills gaps for Korean markets,
 * and the result is merged into the shared fundamentals cache. Exceptions don't leave the fetch:
 * they end up in the quote's error.
 */
#include "core/market/stock_quote.h"

#include <exception>

#include "core/base/i18n.h"
#include "core/market/market_data.h"
#include "core/market/price.h"
#include "core/storage/positions.h"

namespace qv {

namespace {

bool unknown_or_zero(const std::optional<double>& v) { return !v || *v == 0; }

// A zero counts as missing: ours 0 and theirs 12.5 gives 12.5, while ours 8 stays 8.
void fill(std::optional<double>& ours, const std::optional<double>& theirs) {
  if (unknown_or_zero(ours) && theirs) ours = theirs;
}

// The editor's record over what the cache already holds for the ticker: its figures replace the old ones
// where it has them, and what it does not fetch itself stays.
void remember(const std::string& ticker, const Fundamentals& f) {
  Fundamentals rec = _FUND_CACHE.get(ticker).value_or(Fundamentals{});
  auto take = [](auto& dst, const auto& src) {
    if (src) dst = src;
  };
  take(rec.per, f.per);
  take(rec.fwd_per, f.fwd_per);
  take(rec.pbr, f.pbr);
  take(rec.eps, f.eps);
  take(rec.roe, f.roe);
  take(rec.div_yield, f.div_yield);
  take(rec.market_cap, f.market_cap);
  // Name and sector always end up set: the new value, else the cached one, else an empty string.
  rec.sector = f.sector.value_or(rec.sector.value_or(""));
  rec.name = f.name.value_or(rec.name.value_or(""));
  rec.ts.reset();  // fresh: the next save stamps it
  _FUND_CACHE.put(ticker, std::move(rec));
}

}  // namespace

QuoteFailure quote_failure_kind(std::string_view error) {
  // The reason follows the ticker: "가격 조회 실패: 005930.KS | <the last source's failure>".
  if (const auto bar = error.find(" | "); bar != std::string_view::npos) error = error.substr(bar + 3);
  auto has = [&](std::string_view s) { return error.find(s) != std::string_view::npos; };
  // Tested first, so a message that also holds a not-found phrase counts as a timeout. Matching is
  // case-sensitive.
  if (has("timed out") || has("no data for") || has("Timeout") || has("stopped answering"))
    return QuoteFailure::timed_out;
  if (has("HTTP 404") || has("delisted") || has("returned nothing") || has("no result") || has("no quote") ||
      has("no close"))
    return QuoteFailure::not_found;
  return QuoteFailure::unreachable;
}

std::string quote_failure_text(QuoteFailure kind) {
  switch (kind) {
    case QuoteFailure::timed_out:
      return t("quote_fail_timeout");
    case QuoteFailure::not_found:
      return t("quote_fail_not_found");
    case QuoteFailure::unreachable:
      break;
  }
  return t("quote_fail_unreachable");
}

StockQuote fetch_stock_quote(const std::string& code, const std::string& market) {
  StockQuote q;
  q.code = code;
  q.market = market;
  q.ticker = ticker_of(code, market);
  try {
    std::string error;
    q.price = _get_price(q.ticker, &error);
    if (!q.price) {
      q.error = error;
      return q;
    }
    if (auto client = market_data()) {
      try {
        auto quiet = suppress_output();
        QuoteSummary s = client->summary(q.ticker);
        // A failed summary is not fatal: the fundamentals stay empty and the price is kept.
        if (s.ok()) q.fund = _fundamentals_from_summary(s.info);
      } catch (...) {
      }
    }
    if (market == "KS" || market == "KQ" || market == "ET") {
      const Fundamentals naver = _naver_parse(code);
      // Unlike the figures, a name found here replaces the summary's.
      if (naver.name && !naver.name->empty()) q.fund.name = naver.name;
      fill(q.fund.per, naver.per);
      fill(q.fund.pbr, naver.pbr);
      fill(q.fund.eps, naver.eps);
      fill(q.fund.roe, naver.roe);
      fill(q.fund.fwd_per, naver.fwd_per);
      fill(q.fund.div_yield, naver.div_yield);
      fill(q.fund.market_cap, naver.market_cap);
    }
    // An empty string would count as a value in remember and overwrite the cached name or sector.
    if (q.fund.name && q.fund.name->empty()) q.fund.name.reset();
    if (q.fund.sector && q.fund.sector->empty()) q.fund.sector.reset();
    remember(q.ticker, q.fund);
  } catch (const std::exception& e) {
    // A later step may throw after the price arrived, so it is cleared to keep an error from
    // coming with a price.
    q.price.reset();
    q.error = e.what();
  } catch (...) {
    q.price.reset();
    q.error = "unknown error";
  }
  return q;
}

}  // namespace qv
