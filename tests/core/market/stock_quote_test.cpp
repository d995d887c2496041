/*
 * Exercises the stock look-up against fake Yahoo and Naver servers, then checks how the error text
 * of a failed look-up is sorted into a kind and worded for the user. The look-up test needs the
 * fixture, which puts a temporary base directory, a fixed clock and both fakes in place before
 * each test. The failure tests only pass values to functions and compare the results, so they run
 * without it.
 */
#include "core/market/stock_quote.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/base/clock.h"
#include "core/market/market_data.h"
#include "core/storage/paths.h"
#include "fakes/naver_fake.h"
#include "fakes/yahoo_fake.h"
#include "support/test_support.h"

namespace qv {
namespace {

using test::NaverFake;
using test::YahooFake;

class StockQuoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The members below are already built when SetUp runs, so the paths are re-read with QV_BASE
    // pointing at the temporary directory.
    reload_paths();
    restore_market_data();  // the real client, against the fake
  }
  void TearDown() override {
    restore_market_data();
    reload_paths();
  }

  // Members are built from top to bottom and destroyed in reverse. The directory has to come
  // before the variable that takes its name, and each fake before the Env that refers to it.
  test::TempDir dir;
  test::ScopedEnv base{"QV_BASE", dir.str()};
  ScopedFakeTime time{LocalTime{2024, 8, 21, 10, 0, 0, 2}};
  YahooFake yahoo;
  NaverFake naver;
  YahooFake::Env yahoo_env{yahoo};
  NaverFake::Env naver_env{naver};
};

// The editor's look-up takes no close that cannot be true: a Korean code gets the Naver price instead, a US
// symbol no price, and nothing else is fetched for it.
TEST_F(StockQuoteTest, ACloseThatIsNoPriceIsNeverShown) {
  struct Case {
    std::string code, market;
    double close;
    std::optional<double> price;
    std::string error;
  };
  const Case cases[] = {
      {"005930", "KS", 0, 71500, ""},
      {"035720", "KQ", -71500, 71500, ""},
      {"AAPL", "US", 0, std::nullopt, "가격 조회 실패: AAPL | yahoo rest price 0.0 is not above 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string ticker = c.market == "US" ? c.code : c.code + "." + c.market;
    // The questionable close is the newest bar, after a plausible 70,000. Falling back to the
    // earlier bar would give 70,000 instead of the expected 71,500 and fail the row.
    yahoo.set_bars(ticker, test::daily_bars({70000, c.close}));
    yahoo.set_summary(ticker, YahooFake::sample_summary());
    // Naver gets a price for AAPL too, so the empty result in that row shows that a US symbol does
    // not use it.
    naver.set_sise_price(c.code, "71,500");
    StockQuote q = fetch_stock_quote(c.code, c.market);
    EXPECT_EQ(q.price, c.price);
    EXPECT_EQ(q.error, c.error);
    EXPECT_EQ(q.ok(), c.price.has_value());
    // The count is kept per ticker, so earlier rows do not add to it.
    EXPECT_EQ(yahoo.count("quoteSummary/" + ticker), c.price ? 1 : 0);
  }
  // None of the three look-ups waited on the clock, so a bad close leads to no pause before
  // another attempt.
  EXPECT_EQ(time.clock().wait_count(), 0);
}

// Each text names the ticker before the bar and the cause after it. The HTTP status matters: 404
// means not found, while 503 counts as unreachable, as does an empty text.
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
      {"가격 조회 실패: AAPL | given up: http://127.0.0.1:5/query1 stopped answering (nothing within 4000 "
       "ms)",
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
