/*
 * Builds the texts for holdings without a current price, putting a dash wherever the last known
 * price or time is missing.
 */
#include "core/rules/unpriced_view.h"

#include "core/rules/fx.h"

namespace qv {

namespace {
constexpr const char* UNKNOWN = "—";
}

UnpricedCardTexts unpriced_card_texts(const Position& p, double last_price,
                                      const std::string& last_price_date) {
  UnpricedCardTexts t;
  t.name = p.name.empty() ? p.code : p.name;
  t.code_text = p.code + "." + p.market;
  t.last_price = last_price > 0 ? price_text(p.market, last_price) : UNKNOWN;
  // The day is shown only together with a price, since alone it would date nothing.
  t.last_date = last_price > 0 && !last_price_date.empty() ? last_price_date : UNKNOWN;
  return t;
}

// Cuts "2024-03-05 09:30:12" to "2024-03-05 09:30"; a stamp shorter than 16 characters, the empty
// one included, becomes the dash.
std::string all_unpriced_line(std::size_t count, const std::string& last_priced_at) {
  // The minutes are enough to tell "a moment ago" from "since yesterday".
  const std::string since = last_priced_at.size() >= 16 ? last_priced_at.substr(0, 16) : std::string(UNKNOWN);
  return "⚠️ 가격 조회 실패: " + std::to_string(count) +
         "종목 — 네트워크 또는 시세 서버를 확인하세요 (마지막 조회 성공: " + since + ")";
}

std::string unpriced_section_header(std::size_t count) {
  return std::string("  ") + UNPRICED_STATUS + " (" + std::to_string(count) + ")";
}

}  // namespace qv
