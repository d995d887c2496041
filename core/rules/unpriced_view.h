#pragma once

#include <cstddef>
#include <string>

#include "core/storage/positions.h"

// What the dashboard shows for active holdings that a cycle could not price, so that none of them
// disappears from the page and a network failure never looks like a calm portfolio.
namespace qv {

inline constexpr const char* UNPRICED_STATUS = "가격 조회 실패";

// The texts of one holding's card: its name, "{code}.{market}", the last stored price in the
// holding's currency and that price's day, "—" for what is not known.
struct UnpricedCardTexts {
  std::string name;
  std::string code_text;
  std::string last_price;
  std::string last_date;
};
UnpricedCardTexts unpriced_card_texts(const Position& p, double last_price,
                                      const std::string& last_price_date);

// The line shown when the cycle priced none of the active holdings:
// "⚠️ 가격 조회 실패: N종목 — 네트워크 또는 시세 서버를 확인하세요 (마지막 조회 성공: YYYY-MM-DD
// HH:MM)"; `last_priced_at` is a time stamp "YYYY-MM-DD HH:MM:SS", empty when no cycle ever priced anything.
std::string all_unpriced_line(std::size_t count, const std::string& last_priced_at);
// The section after SAFE: "  가격 조회 실패 (N)".
std::string unpriced_section_header(std::size_t count);

}  // namespace qv
