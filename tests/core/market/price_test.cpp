/*
 * Checks the price look-up, which tries its sources in a fixed order: the market data client, the
 * Yahoo chart endpoint on its two hosts, then the Naver pages for Korean tickers. A test scripts
 * the sources, runs one look-up and reads the result, which names the source that answered, the
 * attempts it took or the reason for failure. Waits run on a fake clock, so back-off is checked as
 * an exact sum and costs no real time. The same scripted client feeds the tests of the average
 * true range, and the page patterns are tested on plain strings. The client in use is
 * process-wide, so the tests that replace it have to restore it.
 */
#include "core/market/price.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "core/base/clock.h"
#include "core/base/endpoints.h"
#include "core/market/market_data.h"
#include "fakes/naver_fake.h"
#include "fakes/yahoo_fake.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test::FakeAnswer;
using test::FakeBar;
using test::NaverFake;
using test::YahooFake;
using Host = YahooFake::Host;

// A market-data client whose history answers come from the test.
class ScriptedClient : public MarketDataClient {
 public:
  // Left unset, the client answers with a history that has no rows and no error, which the look-up
  // treats as "nothing here", not as a failure.
  std::function<History(const std::string&, const HistoryQuery&)> on_history;
  // Raised before `on_history` runs, so a callback sees the number of its own call, starting at 1.
  // One test below uses it as an index.
  std::atomic<int> calls{0};
  // The latest query. It is written without a lock, so this client suits look-ups from one thread
  // at a time.
  HistoryQuery last_query;

  History history(const std::string& ticker, const HistoryQuery& q) override {
    ++calls;
    last_query = q;
    return on_history ? on_history(ticker, q) : History{};
  }
  QuoteSummary summary(const std::string&) override { return {}; }
};

// Builds the client's answer directly from fake bars, with no JSON or server between. `date` is
// left empty and so is `error`, which makes the history count as ok.
History bars_history(const std::vector<FakeBar>& bars) {
  History h;
  for (const auto& f : bars) {
    Bar b;
    b.time = f.time;
    b.open = f.open;
    b.high = f.high;
    b.low = f.low;
    b.close = f.close;
    b.adj_close = f.adj_close;
    b.volume = f.volume;
    h.bars.push_back(b);
  }
  return h;
}

class PriceTest : public ::testing::Test {
 protected:
  void SetUp() override { set_market_data(nullptr); }  // most cases start at the REST stage
  // Without this the null or scripted client would stay in place for later tests in the same
  // process.
  void TearDown() override { restore_market_data(); }

  // Puts a scripted client in place of the null one from `SetUp`. The returned pointer lets the
  // test set the answers and read the calls afterwards.
  std::shared_ptr<ScriptedClient> use_scripted_client() {
    auto c = std::make_shared<ScriptedClient>();
    set_market_data(c);
    return c;
  }

  // Back-off waits advance this clock and do not sleep. `wait_count()` and `waited()` add up over
  // the whole test, not per look-up.
  ScopedFakeTime time{LocalTime{2024, 8, 21, 10, 0, 0, 2}};
  YahooFake yahoo;
  NaverFake naver;
  // The two environments come after the fakes they refer to, so they are taken down before them.
  YahooFake::Env yahoo_env{yahoo};
  NaverFake::Env naver_env{naver};
};

TEST_F(PriceTest, MarketDataClientAnswersFirst) {
  auto client = use_scripted_client();
  client->on_history = [](const std::string&, const HistoryQuery&) {
    return bars_history(test::daily_bars({70000, 71000, 72000}));
  };
  PriceResult r = _get_price_detail("005930.KS");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.detail->price, 72000);
  EXPECT_EQ(r.detail->source, MARKET_DATA_SOURCE);
  EXPECT_EQ(r.detail->attempts, 1);
  EXPECT_EQ(r.detail->prev_close, 71000);
  // The fake's daily bars have a high 1 % above the close: 72000 × 1.01 = 72720.
  EXPECT_DOUBLE_EQ(r.detail->day_high.value_or(0), 72720);
  // The client stage asks for 7 days, the chart endpoint stage for 5. Other tests use this to tell
  // which of the two sent a request.
  EXPECT_EQ(client->last_query.range, "7d");
  EXPECT_EQ(client->last_query.interval, "1d");
  EXPECT_TRUE(yahoo.requests().empty());
  // The client's own logger stays at critical after a look-up.
  EXPECT_EQ(market_data_logger().level.load(), LogLevel::critical);
  // The level is process-wide too, so it is raised again here for later tests.
  market_data_logger().level = LogLevel::warning;
}

TEST_F(PriceTest, SingleRowHasNoPreviousClose) {
  auto client = use_scripted_client();
  client->on_history = [](const std::string&, const HistoryQuery&) {
    return bars_history(test::daily_bars({500}));
  };
  PriceResult r = _get_price_detail("AAPL");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.detail->price, 500);
  // With one row there is no earlier close. The field is absent, not 0.
  EXPECT_FALSE(r.detail->prev_close.has_value());
}

TEST_F(PriceTest, RealClientAgainstTheFakeIsStageOne) {
  // Undoes the null client from `SetUp`, so the real one runs against the fake.
  restore_market_data();
  yahoo.set_bars("000660.KS", test::daily_bars({180000, 181000}));
  PriceResult r = _get_price_detail("000660.KS");
  ASSERT_TRUE(r.ok()) << r.error;
  // Both Yahoo stages reach the same fake server, so the source name and the 7 day range below are
  // what identify the first stage.
  EXPECT_EQ(r.detail->source, MARKET_DATA_SOURCE);
  EXPECT_EQ(r.detail->price, 181000);
  auto reqs = yahoo.requests_to("/chart/000660.KS");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].param("range"), "7d");
}

TEST_F(PriceTest, EmptyClientAnswerMovesOnWithoutBackOff) {
  auto client = use_scripted_client();  // answers with no rows
  yahoo.set_bars("999999.KS", test::daily_bars({1000, 1100}));
  PriceResult r = _get_price_detail("999999.KS");
  ASSERT_TRUE(r.ok()) << r.error;
  // An answer without rows is final for this stage: one call, no wait, on to the chart endpoint.
  EXPECT_EQ(client->calls.load(), 1);
  EXPECT_EQ(r.detail->source, "yahoo_rest:query1");
  EXPECT_EQ(time.clock().wait_count(), 0);
}

TEST_F(PriceTest, ClientErrorsAreRetriedWithBackOff) {
  auto client = use_scripted_client();
  client->on_history = [](const std::string&, const HistoryQuery&) {
    History h;
    h.error = "connection reset";
    return h;
  };
  yahoo.set_bars("AAPL", test::daily_bars({190, 191}));
  PriceResult r = _get_price_detail("AAPL");
  ASSERT_TRUE(r.ok()) << r.error;
  // Four tries is the default. A wait follows each failed try, the fourth included, before the
  // next stage starts.
  EXPECT_EQ(client->calls.load(), 4);
  EXPECT_EQ(r.detail->source, "yahoo_rest:query1");
  EXPECT_EQ(time.clock().waited(), 15000ms);  // 1 + 2 + 4 + 8, the last one too
}

TEST_F(PriceTest, ThrottledTwiceThenSuccess) {
  // Pushed answers are used up first, one per request. After them the standing answer from
  // `set_bars` applies.
  yahoo.push_chart("005930.KS", FakeAnswer::too_many_requests(), Host::query1);
  yahoo.push_chart("005930.KS", FakeAnswer::too_many_requests(), Host::query1);
  yahoo.set_bars("005930.KS", test::daily_bars({76000, 76600}));
  PriceResult r = _get_price_detail("005930.KS");
  ASSERT_TRUE(r.ok()) << r.error;
  // The two throttled requests count: the third one to this host brought the price.
  EXPECT_EQ(r.detail->attempts, 3);
  EXPECT_EQ(r.detail->source, "yahoo_rest:query1");
  EXPECT_EQ(r.detail->price, 76600);
  EXPECT_EQ(time.clock().wait_count(), 2);
  EXPECT_EQ(time.clock().waited(), 3000ms);  // 1 s, then 2 s

  auto reqs = yahoo.requests_to("/chart/005930.KS", Host::query1);
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].param("interval"), "1d");
  EXPECT_EQ(reqs[0].param("range"), "5d");
  EXPECT_EQ(reqs[0].header("User-Agent"), BROWSER_USER_AGENT);
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");
}

TEST_F(PriceTest, NotFoundOnFirstHostGoesStraightToSecond) {
  yahoo.set_bars("035720.KQ", test::daily_bars({40000, 41000}));
  yahoo.set_chart("035720.KQ", FakeAnswer::not_found(), Host::query1);
  PriceResult r = _get_price_detail("035720.KQ");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.detail->source, "yahoo_rest:query2");
  // Attempts are counted per host. The 404 from query1 is not carried over, and a 404 is not
  // retried, so there is no wait.
  EXPECT_EQ(r.detail->attempts, 1);
  EXPECT_EQ(yahoo.count("/chart/", Host::query1), 1);
  EXPECT_EQ(time.clock().wait_count(), 0);
}

TEST_F(PriceTest, NullsOnlyClosesAreRetried) {
  FakeBar hole{1724025600,   std::nullopt, std::nullopt, std::nullopt,
               std::nullopt, std::nullopt, std::nullopt};
  // The first answer has rows but no close in them. That counts as a passing fault: the same host
  // is asked again after 1 s.
  yahoo.push_chart("AAPL", FakeAnswer::json(YahooFake::chart_body("AAPL", {hole, hole})), Host::query1);
  yahoo.set_bars("AAPL", test::daily_bars({190}));
  PriceResult r = _get_price_detail("AAPL");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.detail->attempts, 2);
  EXPECT_EQ(time.clock().waited(), 1000ms);
}

TEST_F(PriceTest, NullsOnlyEverywhereFailsWithTheReason) {
  FakeBar hole{1724025600,   std::nullopt, std::nullopt, std::nullopt,
               std::nullopt, std::nullopt, std::nullopt};
  yahoo.set_chart("AAPL", FakeAnswer::json(YahooFake::chart_body("AAPL", {hole})));
  PriceResult r = _get_price_detail("AAPL");
  EXPECT_FALSE(r.ok());
  // The reason reads "price look-up failed", the ticker, then what the last failing stage
  // reported.
  EXPECT_EQ(r.error, "가격 조회 실패: AAPL | yahoo rest no close");
  // 4 tries on each of 2 hosts. The back-off starts again at 1 s for the second host, which gives
  // 2 × 15 s.
  EXPECT_EQ(yahoo.count("/chart/AAPL"), 8);
  EXPECT_EQ(time.clock().waited(), 30000ms);  // both hosts: 1 + 2 + 4 + 8
  EXPECT_EQ(naver.requests().size(), 0u);     // not a Korean ticker
}

TEST_F(PriceTest, PreviousCloseFromMetaWins) {
  // 75000 from the meta data is preferred to the second-last close, 76000.
  yahoo.set_bars("005930.KS", test::daily_bars({76000, 76600}), Json{{"previousClose", 75000.0}});
  PriceResult r = _get_price_detail("005930.KS");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.detail->prev_close, 75000);

  // The value 1.0 is far from the closes, so it would stand out if it were used in place of the
  // second-last close.
  yahoo.set_bars("000660.KS", test::daily_bars({180000, 181000}), Json{{"chartPreviousClose", 1.0}});
  PriceResult other = _get_price_detail("000660.KS");
  ASSERT_TRUE(other.ok()) << other.error;
  EXPECT_EQ(other.detail->prev_close, 180000);  // chartPreviousClose is not the previous day
}

TEST_F(PriceTest, NullsInsideTheListsAreSkipped) {
  auto bars = test::daily_bars({100, 101, 102});
  // The newest row loses its close and high, so price, previous close and day high each move back
  // to the latest values that exist: 101, 100 and 101 × 1.01.
  bars[2].close.reset();
  bars[2].high.reset();
  yahoo.set_bars("AAPL", bars);
  PriceResult r = _get_price_detail("AAPL");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.detail->price, 101);
  EXPECT_EQ(r.detail->prev_close, 100);
  EXPECT_DOUBLE_EQ(r.detail->day_high.value_or(0), 101 * 1.01);
}

TEST_F(PriceTest, TheListsAreReadWithoutTimeStamps) {
  // The close and high lists decide, however the time stamps came (here: none at all).
  yahoo.set_chart("AAPL", FakeAnswer::json(Json::parse(R"({"chart":{"result":[{"meta":{},
      "indicators":{"quote":[{"close":[188.5,null,190.25],"high":[191.0,192.5,null]}]}}],"error":null}})")));
  PriceResult r = _get_price_detail("AAPL");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.detail->source, "yahoo_rest:query1");
  // Each list is read from its end, past the nulls: 190.25 is the last close, 188.5 the one before
  // it. The high, 192.5, comes from the middle row, whose close is null, so the lists need not
  // agree on the row.
  EXPECT_EQ(r.detail->price, 190.25);
  EXPECT_EQ(r.detail->prev_close, 188.5);
  EXPECT_EQ(r.detail->day_high, 192.5);
}

TEST_F(PriceTest, BrokenJsonIsRetried) {
  // Status 200 with a body that is not JSON. It is retried like a throttled request, not taken as
  // "no data".
  yahoo.push_chart("AAPL", FakeAnswer::text(200, "<html>", "text/html"), Host::query1);
  yahoo.set_bars("AAPL", test::daily_bars({190}));
  PriceResult r = _get_price_detail("AAPL");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.detail->attempts, 2);
}

TEST_F(PriceTest, KoreanTickerFallsBackToNaverSise) {
  // No chart is set, so both Yahoo hosts answer 404 and the look-up moves on without waiting.
  // Naver is asked by the bare six digits, without the market suffix, and the comma is removed
  // from its price.
  naver.set_sise_price("035720", "71,500");
  PriceResult r = _get_price_detail("035720.KQ");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.detail->price, 71500);
  EXPECT_EQ(r.detail->source, "naver:sise");
  EXPECT_EQ(r.detail->attempts, 1);
  // The Naver stage supplies a price and nothing else, so callers must cope with both fields being
  // absent.
  EXPECT_FALSE(r.detail->prev_close.has_value());
  EXPECT_FALSE(r.detail->day_high.has_value());
  auto reqs = naver.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].param("code"), "035720");
  EXPECT_EQ(reqs[0].header("User-Agent"), BROWSER_USER_AGENT);
}

TEST_F(PriceTest, NaverMainPageWhenSiseHasNoPrice) {
  test::NaverMainFigures f;
  f.price = "76,100";
  // The sise page is left unset, so it shows no price. That is no failure, and the main page is
  // asked next.
  naver.set_page("005930", NaverFake::Page::main,
                 {NaverFake::main_page(f), NaverFake::Encoding::euc_kr, 200, {}});
  // The suffix .ET gets the Naver stage as well, like .KS and .KQ.
  PriceResult r = _get_price_detail("005930.ET");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.detail->price, 76100);
  EXPECT_EQ(r.detail->source, "naver:main");
  EXPECT_EQ(naver.count(NaverFake::Page::sise), 1);
  EXPECT_EQ(naver.count(NaverFake::Page::main), 1);
}

TEST_F(PriceTest, OtherMarketsGetNoNaverStage) {
  // Naver would have a price, so the failure below shows that the stage is skipped for this
  // ticker, not that it found nothing.
  naver.set_sise_price("AAPL", "190");
  PriceResult r = _get_price_detail("AAPL");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error, "가격 조회 실패: AAPL | yahoo rest HTTP 404");
  EXPECT_TRUE(naver.requests().empty());
  std::string error;
  // The short form gives the price or nothing, and hands the same reason out through the pointer.
  EXPECT_FALSE(_get_price("AAPL", &error).has_value());
  EXPECT_EQ(error, r.error);
}

TEST_F(PriceTest, NaverFailureEndsTheStageAndIsTheReason) {
  // An HTTP error differs from a page without a price: it ends the Naver stage at once, though the
  // main page set below has a price, and its reason replaces the 404 from Yahoo.
  naver.set_page("005930", NaverFake::Page::sise, {"busy", NaverFake::Encoding::euc_kr, 503, {}});
  naver.set_page("005930", NaverFake::Page::main,
                 {NaverFake::main_page(), NaverFake::Encoding::euc_kr, 200, {}});
  PriceResult r = _get_price_detail("005930.KS");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error, "가격 조회 실패: 005930.KS | naver HTTP 503");
  EXPECT_EQ(naver.count(NaverFake::Page::main), 0);
}

TEST_F(PriceTest, NoPriceAnywhereKeepsTheYahooReason) {
  PriceResult r = _get_price_detail("005930.KS");
  EXPECT_FALSE(r.ok());
  // Both Naver pages were read and had no price. Since nothing failed there, the Yahoo reason
  // stands.
  EXPECT_EQ(r.error, "가격 조회 실패: 005930.KS | yahoo rest HTTP 404");
  EXPECT_EQ(naver.count(NaverFake::Page::main), 1);
}

TEST_F(PriceTest, OnlyTheClientFailedGivesItsReason) {
  auto client = use_scripted_client();
  client->on_history = [](const std::string&, const HistoryQuery&) {
    History h;
    h.error = "boom";
    return h;
  };
  // No REST host configured: the client's error is the reason.
  test::ScopedEnv hosts("QV_YAHOO_HOSTS", ",");
  // The override takes effect when the endpoints table is read again.
  reload_endpoints();
  // The second argument limits the tries per stage: two calls, with waits of 1 s and 2 s.
  PriceResult r = _get_price_detail("AAPL", 2);
  reload_endpoints();
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error, "가격 조회 실패: AAPL | boom");
  EXPECT_EQ(client->calls.load(), 2);
  EXPECT_EQ(time.clock().waited(), 3000ms);
}

TEST(PriceTlsTest, SelfSignedServersAreRefused) {
  // This test has no fixture, so the client is taken out by hand and the look-up starts at the
  // chart endpoint.
  set_market_data(nullptr);
  ScopedFakeTime time(LocalTime{2024, 8, 21, 10, 0, 0, 2});
  YahooFake yahoo(/*tls=*/true);
  NaverFake naver(/*tls=*/true);
  YahooFake::Env yahoo_env(yahoo);
  NaverFake::Env naver_env(naver);
  yahoo.set_bars("005930.KS", test::daily_bars({76000, 76600}));
  naver.set_sise_price("005930", "76,600");
  // A single try, since a refused certificate will not be accepted on a second one.
  PriceResult r = _get_price_detail("005930.KS", 1);
  restore_market_data();
  EXPECT_FALSE(r.ok());
  // `rfind` with position 0 tests for a prefix. What follows is the connection error's own
  // wording, which is left open.
  EXPECT_EQ(r.error.rfind("가격 조회 실패: 005930.KS | naver ", 0), 0u) << r.error;
  // The fakes recorded nothing: the connection was refused before a request was sent.
  EXPECT_TRUE(yahoo.requests().empty());
  EXPECT_TRUE(naver.requests().empty());
}

TEST(SleepBackoffTest, DoublesUpToTheCap) {
  struct Case {
    int attempt;
    double base, cap;
    std::chrono::milliseconds expect;
  };
  // The wait is base × 2^attempt, held at the cap: 1 × 2^4 = 16 becomes 10 s, and 0.5 × 2^2 = 2
  // becomes 1.5 s. Attempts count from 0.
  const Case cases[] = {{0, 1, 10, 1000ms}, {1, 1, 10, 2000ms},  {2, 1, 10, 4000ms},
                        {3, 1, 10, 8000ms}, {4, 1, 10, 10000ms}, {2, 0.5, 1.5, 1500ms}};
  for (const auto& c : cases) {
    // A new clock for each case, so `waited()` holds just this one wait.
    ScopedFakeTime t(LocalTime{2024, 1, 15, 9, 0, 0, 0});
    _sleep_backoff(c.attempt, c.base, c.cap);
    EXPECT_EQ(t.clock().waited(), c.expect) << c.attempt;
  }
}

TEST(NaverPatternsTest, SisePatternsInOrder) {
  struct Case {
    const char* html;
    std::optional<double> price;
  };
  // The patterns are tried one after the other, from the marked-up price element down to a bare
  // number after the label. In the second case both ids are present, and `_nowVal` decides. The
  // label case with 12 and 3,400 passes over the two-digit number.
  const Case cases[] = {
      {R"(<strong id="_nowVal">71,500</strong>)", 71500},
      {R"(<strong id="_nowVal" class="x">1,234,567</strong><strong id="now_value">9</strong>)", 1234567},
      {R"(<strong id="now_value">55,000</strong>)", 55000},
      {R"(<span class="nowVal up">12,300</span>)", 12300},
      {"<th>현재가</th>\n<td>\n<span>8,750</span>", 8750},
      {"<th>현재가</th><td>12</td><td>3,400</td>", 3400},  // at least three digits
      {"현재가 1,234,567 전일대비", 1234567},
      {"현재가 <b>123456</b>", 123456},
      {"<p>nothing here</p>", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(price::_naver_sise_price(c.html), c.price) << c.html;
}

TEST(NaverPatternsTest, MainPatternsInOrder) {
  struct Case {
    std::string html;
    std::optional<double> price;
  };
  // The main page has its own list of patterns, but `_nowVal` comes first here too: the fourth
  // case gives 1000 although a `no_today` price of 2,000 follows.
  const Case cases[] = {
      {NaverFake::main_page(), 76100},
      {"<p class=\"no_today\">\n<em class=\"no_down\">\n<span class=\"blind\">9,990</span></em></p>", 9990},
      {"<dl class=\"blind\"><dd class=\"blind\">현재가 45,600 전일대비</dd>", 45600},
      {R"(<strong id="_nowVal">1,000</strong><p class="no_today"><em><span>2,000</span>)", 1000},
      {NaverFake::empty_page(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(price::_naver_main_price(c.html), c.price) << c.html;
}

// Large pages whose labels repeat without a price: each is read in one pass (a backtracking matcher took
// seconds to minutes on them), and a price after the repeats is still found.
TEST(NaverPatternsTest, CrowdedLargePages) {
  // 104 × 1024 = 106496 bytes, large enough that a matcher which starts over at each repeated
  // label would be noticeably slow.
  constexpr std::size_t size = 104 << 10;
  // Each matcher also reads the page made for the other one, since labels it does not look for
  // must not slow it down either.
  EXPECT_EQ(price::_naver_sise_price(NaverFake::crowded_sise_page(size)), std::nullopt);
  EXPECT_EQ(price::_naver_main_price(NaverFake::crowded_sise_page(size)), std::nullopt);
  EXPECT_EQ(price::_naver_sise_price(NaverFake::crowded_main_page(size)), std::nullopt);
  EXPECT_EQ(price::_naver_main_price(NaverFake::crowded_main_page(size)), std::nullopt);
  EXPECT_EQ(price::_naver_sise_price(NaverFake::crowded_sise_page(size, "8,750")), 8750);
  // The first no_today paragraph decides: its first <em>, then the first number span after it.
  EXPECT_EQ(price::_naver_main_price(NaverFake::crowded_main_page(size, "9,990")), 9990);
}

TEST(NaverPatternsTest, EdgesOfThePatterns) {
  struct Case {
    const char* html;
    std::optional<double> sise, main;
  };
  // How a number after the label is read: in "12 1234,567" the 12 is too short, and 1234 is taken
  // without the group behind it. In "1,2345" the 1 takes one group of three, 234, and stops,
  // giving 1234. In "x,123 9,87,654" both 123 and 654 follow a comma, and 9 and 87 are too short,
  // so there is no price.
  const Case cases[] = {
      {"현재가 12 1234,567", 1234, std::nullopt},             // four digits and more: the digits alone
      {"현재가 1,2345", 1234, std::nullopt},                  // the groups of three that follow
      {"현재가 x,123 9,87,654", std::nullopt, std::nullopt},  // a number right after a comma is skipped
      {"현재가 <b>42</b> 현재가 555", 555, std::nullopt},     // the nearest after the first label
      {R"(<span class="nowVal">-</span><span class="nowVal">7,700</span>)", 7700, std::nullopt},
      {R"(<strong id="_nowVal")", std::nullopt, std::nullopt},  // a tag that never closes
      {R"(<p class="x no_today y" id="a"><em>a</em><span>-</span><span>1,500</span>)", std::nullopt, 1500},
      {R"(<p id="no_today"><em><span>1,500</span>)", std::nullopt, std::nullopt},     // not a class
      {R"(<p class="no_today"><span>1,500</span><em>)", std::nullopt, std::nullopt},  // no span after <em>
      {R"(<dd class="blind">현재가 -</dd><dd class="blind">현재가 3,210</dd>)", 3210, 3210},
  };
  // Every page goes through both matchers. The two expected values differ where a label belongs to
  // one kind of page.
  for (const auto& c : cases) {
    EXPECT_EQ(price::_naver_sise_price(c.html), c.sise) << c.html;
    EXPECT_EQ(price::_naver_main_price(c.html), c.main) << c.html;
  }
}

class AtrTest : public ::testing::Test {
 protected:
  void TearDown() override { restore_market_data(); }
  // The initializer installs the client as the fixture is built, so every test here starts with a
  // scripted client in place and no `SetUp` is needed.
  std::shared_ptr<ScriptedClient> client = [] {
    auto c = std::make_shared<ScriptedClient>();
    set_market_data(c);
    return c;
  }();
};

TEST_F(AtrTest, FewerThanPeriodPlusOneRowsGiveZero) {
  client->on_history = [](const std::string&, const HistoryQuery&) {
    // A true range needs the close of the day before, so the default period of 14 takes 15 rows.
    // With 14 the result is 0, which stands for "not known".
    std::vector<double> closes(14, 100.0);
    return bars_history(test::daily_bars(closes));
  };
  EXPECT_EQ(_calc_atr("005930.KS"), 0.0);
  EXPECT_EQ(client->last_query.range, "3mo");
  EXPECT_EQ(client->last_query.interval, "1d");
}

TEST_F(AtrTest, SixtyRowsGiveTheMeanOfTheLastFourteenTrueRanges) {
  std::vector<FakeBar> bars;
  for (int i = 0; i < 60; ++i) {
    FakeBar b;
    b.time = 1724025600 + i * 86400;
    // The sine and the changing spreads below make the ranges differ from day to day, so a window
    // shifted by one row or a wrong weighting would change the mean.
    const double c = 1000 + 10 * std::sin(i) + i;
    b.open = c - 1;
    b.close = c;
    b.high = c + 3 + (i % 4);
    b.low = c - 2 - (i % 3);
    bars.push_back(b);
  }
  client->on_history = [&](const std::string&, const HistoryQuery&) { return bars_history(bars); };
  double expect = 0;
  // Rows 46 to 59 are the last 14. Row 45 is used for its close alone.
  for (int i = 46; i < 60; ++i) {
    const double pc = *bars[i - 1].close;
    // The widest of three distances: high to low, high to the previous close, low to the previous
    // close.
    expect +=
        std::max({*bars[i].high - *bars[i].low, std::fabs(*bars[i].high - pc), std::fabs(*bars[i].low - pc)});
  }
  // A plain mean over the period, without smoothing from the rows before it.
  expect /= 14;
  EXPECT_NEAR(_calc_atr("005930.KS"), expect, 1e-9);
  EXPECT_GT(expect, 0);
}

TEST_F(AtrTest, GapsAreTrueRangesAgainstThePreviousClose) {
  // A gap up: yesterday closed at 100, today trades 120–125 → true range 25, not 5.
  std::vector<FakeBar> bars;
  // Three quiet days with high 101 and low 99, so a true range of 2 each. The fourth day's is the
  // largest of 125 − 120 = 5, 125 − 100 = 25 and 120 − 100 = 20.
  for (int i = 0; i < 3; ++i) bars.push_back(FakeBar{i * 86400, 100.0, 101.0, 99.0, 100.0, 100.0, 1.0});
  bars.push_back(FakeBar{3 * 86400, 121.0, 125.0, 120.0, 124.0, 124.0, 1.0});
  client->on_history = [&](const std::string&, const HistoryQuery&) { return bars_history(bars); };
  // A period of 2 takes the last two ranges, 2 and 25, which gives 13.5.
  EXPECT_DOUBLE_EQ(_calc_atr("X", 2), (2.0 + 25.0) / 2);
}

TEST_F(AtrTest, RowsWithMissingValuesAreDropped) {
  // 16 rows, one more than needed. Dropping two brings the count to 14, below the minimum of 15,
  // so the result shows whether they were really dropped.
  auto bars = test::daily_bars(std::vector<double>(16, 100.0));
  bars[5].low.reset();
  bars[9].close.reset();
  client->on_history = [&](const std::string&, const HistoryQuery&) { return bars_history(bars); };
  EXPECT_EQ(_calc_atr("X"), 0.0);  // 14 complete rows are left
  // Two more copies of the last row make 16 complete ones, and the result is no longer 0.
  bars.push_back(bars.back());
  bars.push_back(bars.back());
  EXPECT_NEAR(_calc_atr("X"), 2.0, 1e-9);  // high − low = 2 % of 100
}

// A row whose values cannot be true is left out like an incomplete one: a high of 0 or an absurd spike
// would otherwise make the range, and the stop line drawn from it, meaningless.
TEST_F(AtrTest, RowsThatCannotBeTrueAreDropped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto bars = test::daily_bars(std::vector<double>(16, 100.0));
  // Four rows are spoiled, each in its own way: a high of zero, a negative low, a close that is
  // not a number, a low above the high. 16 − 4 = 12.
  bars[3].high = 0.0;
  bars[6].low = -5.0;
  // Comparisons such as < and > are false for NaN, so a check that merely looks for values at or
  // below 0 would let it pass.
  bars[8].close = nan;
  bars[11].low = 150.0;  // above its high
  client->on_history = [&](const std::string&, const HistoryQuery&) { return bars_history(bars); };
  EXPECT_EQ(_calc_atr("X"), 0.0);  // 12 sound rows
  // Four copies of the sound last row bring the count from 12 to 16, enough for a period of 14.
  for (int i = 0; i < 4; ++i) bars.push_back(bars.back());
  EXPECT_NEAR(_calc_atr("X"), 2.0, 1e-9);
  // On a Korean market a high 60 % above its close cannot be true (daily limit ±30 %).
  auto korean = test::daily_bars(std::vector<double>(15, 100.0));
  // 15 rows are just enough, so losing this one gives 0 for the Korean ticker.
  korean[14].high = 160.0;
  client->on_history = [&](const std::string&, const HistoryQuery&) { return bars_history(korean); };
  EXPECT_EQ(_calc_atr("005930.KS"), 0.0);
  // The same rows under a ticker without a daily limit: 15 rows give 14 ranges, 13 of them 2 and
  // the last 160 − 99 = 61, about 6.21 on average.
  EXPECT_NEAR(_calc_atr("X"), (13 * 2.0 + 61.0) / 14, 1e-9);  // without a limit it counts
}

TEST_F(AtrTest, NoClientOrFailureGivesZero) {
  client->on_history = [](const std::string&, const HistoryQuery&) {
    History h;
    h.error = "down";
    return h;
  };
  // A failed history does not reach the caller as an error. It gives the same 0 as too few rows,
  // so 0 must not be taken for a measured range.
  EXPECT_EQ(_calc_atr("X"), 0.0);
  EXPECT_EQ(_calc_atr("X", 0), 0.0);
  set_market_data(nullptr);
  EXPECT_EQ(_calc_atr("X"), 0.0);
}

// Ten look-ups at once, as a monitoring cycle runs them (also run under ThreadSanitizer).
// Each look-up gives the Yahoo stages a deadline on the clock seam: a client whose answers take 25 s is
// asked three times (at 0, 26 and 53 s), the chart endpoint not at all, and the Naver page still is.
TEST_F(PriceTest, YahooStagesEndAtTheLookUpDeadline) {
  auto client = use_scripted_client();
  client->on_history = [this](const std::string&, const HistoryQuery&) {
    // The answer itself takes up the time. Call 1 ends at 25 s and a 1 s wait follows, call 2 runs
    // from 26 to 51 s with a 2 s wait, call 3 from 53 to 78 s. By then the deadline has passed and
    // no fourth call is made.
    time.clock().advance(25s);
    History h;
    h.error = "chart request failed: slow";
    return h;
  };
  yahoo.set_bars("005930.KS", test::daily_bars({70000, 71000}));  // would answer, if asked
  naver.set_sise_price("005930", "71,500");
  PriceResult r = _get_price_detail("005930.KS");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.detail->source, "naver:sise");
  EXPECT_EQ(client->calls.load(), 3);
  // The deadline covers both Yahoo stages together, so time spent by the client is lost to the
  // chart endpoint.
  EXPECT_EQ(yahoo.count("/v8/finance/chart/"), 0);
}

TEST_F(PriceTest, ParallelLookUps) {
  // The real client is used, because the threads share it and the scripted one is not made for
  // that.
  restore_market_data();
  std::vector<std::string> tickers;
  for (int i = 0; i < 10; ++i) {
    std::string t = "00000" + std::to_string(i) + ".KS";
    tickers.push_back(t);
    if (i % 3 == 0) {
      // Tickers 0, 3, 6 and 9. A 404 is an empty success for the client and no cause to wait for
      // the chart stage, so these look-ups reach Naver without back-off.
      yahoo.set_chart(t, FakeAnswer::not_found());  // both Yahoo stages fail → Naver
      naver.set_sise_price(t.substr(0, 6), std::to_string(1000 + i));
    } else {
      yahoo.set_bars(t, test::daily_bars({100.0 * i, 100.0 * i + 1}));
    }
  }
  // Sized before the threads start: each writes its own element, so no lock is needed and the
  // vector does not move.
  std::vector<PriceResult> results(tickers.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < tickers.size(); ++i) {
    // `i` is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([&, i] { results[i] = _get_price_detail(tickers[i]); });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < tickers.size(); ++i) {
    // Prices differ from ticker to ticker, so an answer that ended up with the wrong look-up would
    // be noticed.
    ASSERT_TRUE(results[i].ok()) << tickers[i] << ": " << results[i].error;
    if (i % 3 == 0) {
      EXPECT_EQ(results[i].detail->source, "naver:sise");
      EXPECT_EQ(results[i].detail->price, 1000 + static_cast<double>(i));
    } else {
      EXPECT_EQ(results[i].detail->source, MARKET_DATA_SOURCE);
      EXPECT_EQ(results[i].detail->price, 100.0 * i + 1);
    }
  }
}

// A close that cannot be true fails its stage at once, without a back-off, and the look-up goes on to the
// next source; the reason names the close.
TEST_F(PriceTest, ACloseThatIsNoPriceFailsItsStageAtOnce) {
  const double bad[] = {0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity()};
  auto client = use_scripted_client();
  client->on_history = [&](const std::string&, const HistoryQuery&) {
    History h = bars_history(test::daily_bars({70000, 71000}));
    // `calls` was raised just before, so minus 1 it is the index of this look-up's bad close. This
    // holds as long as each look-up calls the client once, which is checked below.
    h.bars.back().close = bad[client->calls.load() - 1];
    return h;
  };
  yahoo.set_bars("005930.KS", test::daily_bars({70000, 72000}));
  for (size_t i = 0; i < std::size(bad); ++i) {
    SCOPED_TRACE(bad[i]);
    // Stage 1: one call, then the chart endpoint.
    PriceResult r = _get_price_detail("005930.KS");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.detail->source, "yahoo_rest:query1");
    EXPECT_EQ(r.detail->price, 72000);
    // Calls and requests add up over the loop: after look-up `i` each stands at `i` + 1. A retry
    // would make it higher.
    EXPECT_EQ(client->calls.load(), static_cast<int>(i) + 1);
    EXPECT_EQ(yahoo.count("/chart/005930.KS"), static_cast<int>(i) + 1);
  }
  EXPECT_EQ(time.clock().wait_count(), 0);
}

TEST_F(PriceTest, AChartOrNaverCloseThatIsNoPriceEndsThatStage) {
  struct Case {
    const char* code;
    std::string chart_close;  // the last close as written in the chart answer
    std::string naver_price;  // the sise page's price, "" for no page
    std::string source;       // the answering source, "" for none
    std::string error;
  };
  const Case cases[] = {
      {"100001", "0", "71,500", "naver:sise", ""},       // zero
      {"100002", "-71500", "71,500", "naver:sise", ""},  // negative
      {"100004", "0", "0", "", "가격 조회 실패: 100004.KS | naver price 0.0 is not above 0"},
      {"100005", "0", "", "", "가격 조회 실패: 100005.KS | yahoo rest price 0.0 is not above 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string ticker = std::string(c.code) + ".KS";
    // The count runs on across the cases, so each one compares with its value at the start.
    const int main_pages = naver.count(NaverFake::Page::main);
    // The body is put together as text so that the close stands in it exactly as the case gives
    // it. The previous close and the highs are sound, so the last close alone decides.
    yahoo.set_chart(ticker,
                    FakeAnswer::text(200,
                                     R"({"chart":{"result":[{"meta":{"previousClose":70000},)"
                                     R"("indicators":{"quote":[{"close":[70000,)" +
                                         c.chart_close + R"(],"high":[70700,72000]}]}}],"error":null}})",
                                     "application/json"));
    // With no price given, the sise page stays unset and the look-up goes on to the main page.
    if (!c.naver_price.empty()) naver.set_sise_price(c.code, c.naver_price);
    PriceResult r = _get_price_detail(ticker);
    // One request to the chart endpoint: no retry, no second host.
    EXPECT_EQ(yahoo.count("/chart/" + ticker), 1);
    if (c.source.empty()) {
      EXPECT_FALSE(r.ok());
      EXPECT_EQ(r.error, c.error);
      // A page without a price goes on to the main page; a page whose price is 0 ends the stage.
      EXPECT_EQ(naver.count(NaverFake::Page::main) - main_pages, c.naver_price.empty() ? 1 : 0);
    } else {
      ASSERT_TRUE(r.ok()) << r.error;
      EXPECT_EQ(r.detail->source, c.source);
      EXPECT_EQ(r.detail->price, 71500);
    }
  }
  EXPECT_EQ(time.clock().wait_count(), 0);  // no back-off anywhere
}

TEST_F(PriceTest, AUsTickerWithAZeroCloseFailsWithTheReason) {
  // A zero is not treated like a null. Nulls are skipped in favour of an earlier close, but here
  // the look-up fails and does not fall back to 190.
  yahoo.set_bars("AAPL", test::daily_bars({190, 0}));
  PriceResult r = _get_price_detail("AAPL");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error, "가격 조회 실패: AAPL | yahoo rest price 0.0 is not above 0");
  EXPECT_EQ(yahoo.count("/chart/AAPL"), 1);
  EXPECT_EQ(time.clock().wait_count(), 0);
}

// A previous close or day high that cannot be true counts as absent; a bad previousClose in meta gives way
// to the second-last close.
TEST_F(PriceTest, PreviousCloseAndDayHighThatAreNoPriceAreAbsent) {
  auto client = use_scripted_client();
  client->on_history = [](const std::string&, const HistoryQuery&) {
    // The last close, 71000, is sound, so the look-up succeeds. The 0 before it and the high of −1
    // would each be passed on as figures if they were not checked on their own.
    History h = bars_history(test::daily_bars({0, 71000}));
    h.bars.back().high = -1;
    return h;
  };
  PriceResult r = _get_price_detail("005930.KS");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.detail->price, 71000);
  EXPECT_FALSE(r.detail->prev_close.has_value());
  EXPECT_FALSE(r.detail->day_high.has_value());

  // From here on the chart endpoint answers, so the same rule is checked in the second stage.
  set_market_data(nullptr);
  struct Case {
    const char* body;
    std::optional<double> prev_close, day_high;
  };
  // First case: the 0 in meta gives way to 180. Second: −3 gives way to −1, which is no price
  // either, so there is no previous close. Third: the last high is 0, and the day high is absent;
  // it does not move back to 191 as it would past a null.
  const Case cases[] = {
      {R"({"meta":{"previousClose":0},"indicators":{"quote":[{"close":[180,190],"high":[0,191]}]}})", 180,
       191},
      {R"({"meta":{"previousClose":-3},"indicators":{"quote":[{"close":[-1,190],"high":[-191]}]}})",
       std::nullopt, std::nullopt},
      {R"({"meta":{},"indicators":{"quote":[{"close":[0,190],"high":[191,0]}]}})", std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    yahoo.set_chart("AAPL", FakeAnswer::text(200, std::string(R"({"chart":{"result":[)") + c.body + "]}}",
                                             "application/json"));
    PriceResult rest = _get_price_detail("AAPL");
    ASSERT_TRUE(rest.ok()) << rest.error;
    EXPECT_EQ(rest.detail->price, 190);
    EXPECT_EQ(rest.detail->prev_close, c.prev_close);
    EXPECT_EQ(rest.detail->day_high, c.day_high);
  }
}

// The second look-up of the jump guard starts after the source that answered.
TEST_F(PriceTest, LookUpAfterASourceStartsWithTheNextOne) {
  auto client = use_scripted_client();
  client->on_history = [](const std::string&, const HistoryQuery&) {
    // Each source has its own last price, 71000, 72000 or 73000, and the client would answer if it
    // were asked.
    return bars_history(test::daily_bars({70000, 71000}));
  };
  yahoo.set_bars("005930.KS", test::daily_bars({70000, 72000}));
  naver.set_sise_price("005930", "73,000");
  struct Case {
    std::string ticker, after, source, error;
  };
  // The whole stage of the named source is skipped: after query1 comes Naver, not query2, and
  // after the sise page the main page is not tried. AAPL has no Naver stage, so nothing is left
  // after the chart endpoint.
  const Case cases[] = {
      {"005930.KS", MARKET_DATA_SOURCE, "yahoo_rest:query1", ""},
      {"005930.KS", "yahoo_rest:query1", "naver:sise", ""},
      {"005930.KS", "yahoo_rest:query2", "naver:sise", ""},
      {"005930.KS", "naver:sise", "", "가격 조회 실패: 005930.KS | no source after naver:sise"},
      {"005930.KS", "naver:main", "", "가격 조회 실패: 005930.KS | no source after naver:main"},
      {"AAPL", "yahoo_rest:query1", "", "가격 조회 실패: AAPL | no source after yahoo_rest:query1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    PriceResult r = _get_price_detail_after(c.ticker, c.after);
    if (c.source.empty()) {
      EXPECT_FALSE(r.ok());
      EXPECT_EQ(r.error, c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error;
      EXPECT_EQ(r.detail->source, c.source);
    }
  }
  EXPECT_EQ(client->calls.load(), 0);  // never the source that answered first
}

TEST(IsPriceTest, OnlyFiniteNumbersAboveZero) {
  EXPECT_TRUE(_is_price(0.01));
  EXPECT_TRUE(_is_price(71500));
  // Negative zero compares equal to 0, and NaN is not above 0. Positive infinity is above 0, so it
  // needs the check for a finite value.
  for (double v : {0.0, -0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()})
    EXPECT_FALSE(_is_price(v)) << v;
}

}  // namespace
}  // namespace qv
