#include "core/market/stock_quote.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

TEST(QuoteFailure, KindFromTheTransportText) {
  struct Case {
    std::string error;
    QuoteFailure want;
  } cases[] = {
      {"가격 조회 실패: 005930.KS | naver Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect "
       "to "
       "server: http://127.0.0.1:9/item/sise.naver?code=005930",
       QuoteFailure::unreachable},
      {"가격 조회 실패: AAPL | Could not resolve host: query1.finance.yahoo.com", QuoteFailure::unreachable},
      {"가격 조회 실패: AAPL | yahoo rest HTTP 503", QuoteFailure::unreachable},
      {"가격 조회 실패: 005930.KS | naver timed out after 10000 ms: http://127.0.0.1:5/item/sise.naver",
       QuoteFailure::timed_out},
      {"가격 조회 실패: AAPL | no data for 15000 ms: http://127.0.0.1:5/query1/v8/finance/chart/AAPL",
       QuoteFailure::timed_out},
      {"가격 조회 실패: AAPL | not asked: http://127.0.0.1:5/query2 stopped answering",
       QuoteFailure::timed_out},
      {"가격 조회 실패: ZZZZ | yahoo rest HTTP 404", QuoteFailure::not_found},
      {"가격 조회 실패: ZZZZ | market data returned nothing for ZZZZ (empty; delisted or missing code?)",
       QuoteFailure::not_found},
      {"가격 조회 실패: 123456.KS | yahoo rest no close", QuoteFailure::not_found},
      // The ticker itself never decides: a code with "404" in it that could not be reached.
      {"가격 조회 실패: 404404.KS | naver Couldn't connect to server", QuoteFailure::unreachable},
      {"", QuoteFailure::unreachable},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_failure_kind(c.error), c.want) << c.error;
}

TEST(QuoteFailure, Texts) {
  EXPECT_EQ(quote_failure_text(QuoteFailure::unreachable), "❌ 조회 실패: 연결할 수 없음");
  EXPECT_EQ(quote_failure_text(QuoteFailure::timed_out), "❌ 조회 실패: 시간 초과");
  EXPECT_EQ(quote_failure_text(QuoteFailure::not_found), "❌ 조회 실패: 종목을 찾을 수 없음");
}

}  // namespace
}  // namespace qv
