/*
 * Carries a price lookup as a result with an error text naming the ticker, and reduces it to a
 * bare price or nullopt for callers that need no more.
 */
#include "core/price.h"

namespace qv::price {

PriceResult _get_price_detail(const std::string& ticker, int) {
  PriceResult r;
  r.error = "가격 조회 실패: " + ticker + " | unknown";
  return r;
}
std::optional<double> _get_price(const std::string& ticker, std::string* error) {
  auto r = _get_price_detail(ticker);
  if (!r.ok()) {
    // The error pointer may be null; the caller then only learns that there is no price.
    if (error) *error = r.error;
    return std::nullopt;
  }
  return r.detail->price;
}
double _calc_atr(const std::string&, int) { return 0.0; }
void _sleep_backoff(int, double, double) {}
std::optional<double> _naver_sise_price(const std::string&) { return std::nullopt; }
std::optional<double> _naver_main_price(const std::string&) { return std::nullopt; }

}  // namespace qv::price
