/*
 * Runs the Yahoo client against an in-process fake server and checks both what comes back and what
 * was sent. The fixture tests load answers into the fake, call `history` or `summary`, then read
 * the result together with the fake's recorded requests, since the number of requests shows
 * whether a host change, a retry or a shared handshake took place. The chart parser is also fed
 * raw bodies directly, without a server. The last two tests deal with process-wide state, the
 * current client and the log levels, and put it back before they end.
 */
#include "core/market/market_data.h"

#include <gtest/gtest.h>

#include <thread>

#include "fakes/yahoo_fake.h"

namespace qv {
namespace {

using test::FakeAnswer;
using test::FakeBar;
using test::YahooFake;
using Host = YahooFake::Host;

class MarketDataTest : public ::testing::Test {
 protected:
  // Declaration order matters: `env` takes the fake by reference, so the fake is built before it
  // and destroyed after it, and the client goes first of all.
  YahooFake fake;
  YahooFake::Env env{fake};
  YahooClient client;
};

TEST_F(MarketDataTest, HistoryByRangeKeepsNullsAbsent) {
  // Three days, 86400 s apart: one complete, one with nulls throughout, one that lacks its volume.
  // They show that a null stays an absent value and does not remove its row.
  FakeBar full{1724025600, 78500.0, 78900.0, 77600.0, 77800.0, 77431.4, 13520410.0};
  FakeBar holes{1724112000, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  FakeBar last{1724198400, 78300.0, 78500.0, 77300.0, 77600.0, 77232.3, std::nullopt};
  fake.set_bars("005930.KS", {full, holes, last});

  // The two empty strings are the start and end dates. Without them the range is sent, and
  // `period1` reads as empty in the recorded request below.
  History h = client.history("005930.KS", HistoryQuery{"7d", "", "", "1d", false});
  ASSERT_TRUE(h.ok()) << h.error;
  EXPECT_EQ(h.host, "query1");
  ASSERT_EQ(h.bars.size(), 3u);
  EXPECT_EQ(h.bars[0].date, "2024-08-19");  // 00:00 UTC is 09:00 in Seoul
  EXPECT_EQ(h.bars[0].time, 1724025600);
  // An optional equals a plain number when it holds that value, so these lines check that the
  // field is present as well as what it is.
  EXPECT_EQ(h.bars[0].open, 78500.0);
  EXPECT_EQ(h.bars[0].high, 78900.0);
  EXPECT_EQ(h.bars[0].low, 77600.0);
  EXPECT_EQ(h.bars[0].close, 77800.0);
  EXPECT_EQ(h.bars[0].adj_close, 77431.4);
  EXPECT_EQ(h.bars[0].volume, 13520410.0);
  EXPECT_TRUE(h.bars[0].complete());
  EXPECT_FALSE(h.bars[1].close.has_value());
  EXPECT_FALSE(h.bars[1].complete());
  EXPECT_EQ(h.bars[2].date, "2024-08-21");
  EXPECT_FALSE(h.bars[2].volume.has_value());
  EXPECT_EQ(h.meta.value("currency", ""), "KRW");

  auto reqs = fake.requests_to("/v8/finance/chart/005930.KS");
  // One request in all: a good answer from query1 means query2 is not asked.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].param("range"), "7d");
  EXPECT_EQ(reqs[0].param("interval"), "1d");
  EXPECT_EQ(reqs[0].param("period1"), "");
  EXPECT_EQ(reqs[0].header("User-Agent"), BROWSER_USER_AGENT);
}

TEST_F(MarketDataTest, HistoryByStartAndEndSendsPeriods) {
  // Closes 1 to 5 fall on 19 to 23 August, so a close tells which day a returned bar belongs to.
  fake.set_bars("AAPL", test::daily_bars({1, 2, 3, 4, 5}, 1724025600));
  HistoryQuery q;
  q.start = "2024-08-20";
  q.end = "2024-08-22";
  History h = client.history("AAPL", q);
  ASSERT_TRUE(h.ok()) << h.error;
  // The end day is exclusive: 20 August (close 2) and 21 August (close 3) come back, 22 August
  // (close 4) does not. In seconds, 1724112000 is 20 August 00:00 UTC and 1724284800 is 22 August
  // 00:00 UTC.
  ASSERT_EQ(h.bars.size(), 2u);
  EXPECT_EQ(h.bars[0].close, 2.0);
  EXPECT_EQ(h.bars[1].close, 3.0);
  auto reqs = fake.requests_to("/chart/AAPL");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].param("period1"), "1724112000");
  EXPECT_EQ(reqs[0].param("period2"), "1724284800");
  EXPECT_EQ(reqs[0].param("range"), "");

  // Dates are year first. A day-first date gives an error in the result, not an exception.
  q.start = "20-08-2024";
  EXPECT_FALSE(client.history("AAPL", q).ok());
}

TEST_F(MarketDataTest, TickerIsPercentEncodedInThePath) {
  fake.set_bars("^KS11", test::daily_bars({2700.5}));
  History h = client.history("^KS11", {});
  ASSERT_TRUE(h.ok()) << h.error;
  // The bar count is the real check: a ticker the fake does not know gives an empty success, so
  // `ok()` alone would also pass if the path had been encoded wrongly.
  EXPECT_EQ(h.bars.size(), 1u);
}

TEST_F(MarketDataTest, NotFoundOnFirstHostTriesSecond) {
  fake.set_bars("005930.KS", test::daily_bars({100, 101}));
  // This answer is for query1 alone. The bars set just before remain the answer of query2.
  fake.set_chart("005930.KS", FakeAnswer::not_found(), Host::query1);
  History h = client.history("005930.KS", {});
  ASSERT_TRUE(h.ok()) << h.error;
  EXPECT_EQ(h.host, "query2");
  EXPECT_EQ(h.bars.size(), 2u);
  EXPECT_EQ(fake.count("/chart/", Host::query1), 1);
  EXPECT_EQ(fake.count("/chart/", Host::query2), 1);
}

TEST_F(MarketDataTest, AnswersWithoutBarsAreEmptySuccesses) {
  fake.set_chart("NOBARS", FakeAnswer::json(YahooFake::chart_body("NOBARS", {})));
  fake.set_chart("NULLCHART", FakeAnswer::json(Json::parse(R"({"chart": null})")));
  fake.set_chart("NORESULT", FakeAnswer::json(Json::parse(R"({"chart": {"result": [], "error": null}})")));
  // "No data" is kept apart from "could not ask": these four have `ok()` true and `empty()` true,
  // so a caller has to test both before it uses the bars.
  for (const char* t : {"UNKNOWN.KS", "NOBARS", "NULLCHART", "NORESULT"}) {
    History h = client.history(t, {});
    EXPECT_TRUE(h.ok()) << t << ": " << h.error;
    EXPECT_TRUE(h.empty()) << t;
  }
  // An unknown ticker was asked of both hosts.
  EXPECT_EQ(fake.count("/chart/UNKNOWN.KS"), 2);
}

TEST_F(MarketDataTest, BrokenAnswersAreErrors) {
  struct Case {
    const char* ticker;
    FakeAnswer answer;
    // A part of the error text that must be there. The whole text is not fixed by this test.
    const char* expect;
  };
  const Case cases[] = {
      {"BADJSON", FakeAnswer::text(200, "{not json", "application/json"), "bad JSON"},
      {"SERVER", FakeAnswer::text(500, "oops"), "HTTP 500"},
      {"THROTTLED", FakeAnswer::too_many_requests(), "HTTP 429"},
      {"RANGE",
       FakeAnswer::json(Json::parse(R"({"chart":{"result":null,"error":{"code":"Unprocessable Entity",)"
                                    R"("description":"The requested range must be within the last 60 days."}}})")),
       "within the last 60 days"},
  };
  for (const auto& c : cases) {
    // Set for both hosts, so the second host cannot rescue the look-up and the error has to reach
    // the caller.
    fake.set_chart(c.ticker, c.answer);
    History h = client.history(c.ticker, {});
    EXPECT_FALSE(h.ok()) << c.ticker;
    EXPECT_NE(h.error.find(c.expect), std::string::npos) << c.ticker << ": " << h.error;
  }
}

// Fields of the wrong kind count as absent: the answer is read as far as it goes, or it is an error that
// sends the look-up on to the next host, never an exception.
TEST(ChartAnswerTest, WronglyTypedFieldsAreAbsent) {
  struct Case {
    const char* body;
    bool ok;
    std::vector<std::string> dates;  // of the bars read
    const char* error;               // part of the error when not ok
  };
  // Two times are used. 1724025600 is 19 August 00:00 UTC. 1724104800 is 22:00 UTC that day, which
  // an offset of 32400 s (9 h) moves to 07:00 on 20 August. A result of 19 August for the second
  // one therefore shows that the offset was dropped and counted as 0. The row of extreme times
  // keeps one entry of eight, 1724025600.5, whose fraction does not matter.
  const Case cases[] = {
      {R"({"chart":{"result":[{"meta":{"gmtoffset":null},"timestamp":[1724025600],"indicators":{"quote":[{}]}}]}})",
       true,
       {"2024-08-19"},
       ""},
      {R"({"chart":{"result":[{"meta":{"gmtoffset":"9h"},"timestamp":[1724104800]}]}})",
       true,
       {"2024-08-19"},
       ""},
      {R"({"chart":{"result":[{"meta":{"gmtoffset":1e300},"timestamp":[1724104800]}]}})",
       true,
       {"2024-08-19"},
       ""},
      {R"({"chart":{"result":[{"meta":{"gmtoffset":32400.0},"timestamp":[1724104800]}]}})",
       true,
       {"2024-08-20"},
       ""},
      // Times far outside any calendar, or not numbers, are left out instead of overflowing.
      {R"({"chart":{"result":[{"timestamp":[1e300,-1e300,1.8446744073709552e19,18446744073709551615,)"
       R"(-9223372036854775808,"x",null,1724025600.5]}]}})",
       true,
       {"2024-08-19"},
       ""},
      {R"({"chart":{"result":null,"error":{"code":"Not Found","description":null}}})",
       false,
       {},
       "Not Found"},
      {R"({"chart":{"result":null,"error":{"code":5,"description":null}}})", false, {}, "error"},
      {R"({"chart":{"result":[{"meta":[],"timestamp":{},"indicators":"x"}]}})", true, {}, ""},
      {R"({"chart":{"result":[{"timestamp":[1724025600],"indicators":{"quote":[{"close":"x"}],"adjclose":[5]}}]}})",
       true,
       {"2024-08-19"},
       ""},
  };
  for (const auto& c : cases) {
    // New objects for each case, so bars or an error left by an earlier body cannot make a later
    // one pass.
    History h;
    std::string error;
    EXPECT_EQ(parse_chart_answer(c.body, h, error), c.ok) << c.body;
    std::vector<std::string> dates;
    for (const auto& b : h.bars) dates.push_back(b.date);
    EXPECT_EQ(dates, c.dates) << c.body;
    // An empty expected text is found in every string, so the cases that are ok put no condition
    // on `error`.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.body << ": " << error;
  }
}

TEST_F(MarketDataTest, WronglyTypedErrorMovesOnToTheSecondHost) {
  // The error object has no code and a null description, so there is no text to report, yet it
  // must still count as a failure. The host and the bar below show that the look-up went on to
  // query2.
  fake.set_chart("005930.KS",
                 FakeAnswer::json(Json::parse(R"({"chart":{"result":null,"error":{"description":null}}})")),
                 Host::query1);
  fake.set_chart("005930.KS", FakeAnswer::json(YahooFake::chart_body("005930.KS", test::daily_bars({70000}))),
                 Host::query2);
  History h = client.history("005930.KS", {});
  EXPECT_TRUE(h.ok()) << h.error;
  EXPECT_EQ(h.host, "query2");
  ASSERT_EQ(h.bars.size(), 1u);
  EXPECT_EQ(h.bars[0].close, 70000.0);
}

TEST_F(MarketDataTest, SummaryDoesTheHandshakeOnceAndFlattensModules) {
  fake.set_summary("005930.KS", YahooFake::sample_summary());
  QuoteSummary s = client.summary("005930.KS");
  ASSERT_TRUE(s.ok()) << s.error;
  // `info` is one flat object, whichever module a field came from. `value(key, default)` gives the
  // default for a missing key, so a lost field shows up as 0 or an empty string in the checks
  // below.
  const Json& i = s.info;
  EXPECT_DOUBLE_EQ(i.value("trailingPE", 0.0), 15.95);
  EXPECT_DOUBLE_EQ(i.value("forwardPE", 0.0), 11.26);
  EXPECT_DOUBLE_EQ(i.value("priceToBook", 0.0), 1.37);
  EXPECT_DOUBLE_EQ(i.value("trailingEps", 0.0), 4802.0);
  EXPECT_DOUBLE_EQ(i.value("returnOnEquity", 0.0), 0.0741);
  EXPECT_DOUBLE_EQ(i.value("dividendYield", 0.0), 0.0188);
  EXPECT_DOUBLE_EQ(i.value("marketCap", 0.0), 457283846340608.0);
  EXPECT_DOUBLE_EQ(i.value("fiftyTwoWeekHigh", 0.0), 88800.0);
  EXPECT_DOUBLE_EQ(i.value("fiftyTwoWeekLow", 0.0), 64500.0);
  EXPECT_EQ(i.value("sector", ""), "Technology");
  EXPECT_EQ(i.value("industry", ""), "Consumer Electronics");
  EXPECT_EQ(i.value("longName", ""), "Samsung Electronics Co., Ltd.");
  EXPECT_EQ(i.value("shortName", ""), "SamsungElec");
  // `contains` is needed here: a default from `value` would hide whether the key is there.
  EXPECT_FALSE(i.contains("pegRatio"));
  EXPECT_FALSE(i.contains("maxAge"));

  // The second call must reuse the cookie and crumb of the first: two summary requests in all, but
  // one crumb request.
  ASSERT_TRUE(client.summary("005930.KS").ok());
  EXPECT_EQ(fake.count("/fc"), 2);  // the cookie page and the page it redirects to, once
  EXPECT_EQ(fake.count("/v1/test/getcrumb"), 1);
  auto reqs = fake.requests_to("/v10/finance/quoteSummary/005930.KS");
  ASSERT_EQ(reqs.size(), 2u);
  // The crumb travels as a query parameter and the cookie as a header. A summary request needs
  // both.
  EXPECT_EQ(reqs[0].param("crumb"), fake.current_crumb());
  EXPECT_NE(reqs[0].header("Cookie").find("A3="), std::string::npos);
  EXPECT_NE(reqs[0].param("modules").find("defaultKeyStatistics"), std::string::npos);
}

TEST_F(MarketDataTest, StaleCrumbIsRefreshedOnceOn401) {
  fake.set_summary("AAPL", Json::parse(R"({"price":{"longName":"Apple Inc."}})"));
  ASSERT_TRUE(client.summary("AAPL").ok());
  // The client still holds the old crumb. Its next request gets 401, it fetches a new crumb and
  // asks again: 1 + 2 = 3 summary requests and 2 crumb requests.
  fake.rotate_crumb();
  QuoteSummary s = client.summary("AAPL");
  ASSERT_TRUE(s.ok()) << s.error;
  EXPECT_EQ(s.info.value("longName", ""), "Apple Inc.");
  EXPECT_EQ(fake.count("/v1/test/getcrumb"), 2);
  EXPECT_EQ(fake.count("/quoteSummary/AAPL"), 3);
}

TEST_F(MarketDataTest, CrumbRefusedEverywhereGivesUpAfterOneRetry) {
  fake.set_summary("AAPL", Json::parse(R"({"price":{"longName":"Apple Inc."}})"));
  // Every crumb is refused, so a client that retried on each 401 would not stop. The limit is one
  // renewal: crumb, 401, new crumb, 401, then the error with its status goes to the caller.
  fake.set_refuse_all_crumbs(true);
  QuoteSummary s = client.summary("AAPL");
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.status, 401);
  EXPECT_NE(s.error.find("Invalid Crumb"), std::string::npos) << s.error;
  EXPECT_EQ(fake.count("/quoteSummary/AAPL"), 2);
  EXPECT_EQ(fake.count("/v1/test/getcrumb"), 2);
}

TEST_F(MarketDataTest, CrumbThatIsAnHtmlPageIsAFailure) {
  fake.set_summary("AAPL", Json::parse(R"({"price":{"longName":"Apple Inc."}})"));
  // The status is 200, so the body has to be looked at as well. The page must not be sent on as a
  // crumb, hence the count of 0 summary requests.
  fake.set_crumb_answer(FakeAnswer::text(200, "<html>consent</html>", "text/html"));
  QuoteSummary s = client.summary("AAPL");
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.error.find("crumb"), std::string::npos) << s.error;
  EXPECT_EQ(fake.count("/quoteSummary/"), 0);
  // A throttled crumb request fails the summary too.
  fake.set_crumb_answer(FakeAnswer::too_many_requests());
  EXPECT_FALSE(client.summary("AAPL").ok());
}

TEST_F(MarketDataTest, SummaryWithoutDataIsAnError) {
  // Unlike `history`, where an unknown ticker is an empty success, a summary without data is an
  // error that carries the 404.
  QuoteSummary s = client.summary("NOPE");
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.status, 404);
  EXPECT_NE(s.error.find("No fundamentals data"), std::string::npos) << s.error;
  EXPECT_TRUE(s.info.empty());
  fake.set_summary_answer("BAD", FakeAnswer::text(200, "[1,2", "application/json"));
  EXPECT_FALSE(client.summary("BAD").ok());
}

TEST_F(MarketDataTest, ParallelSummariesShareOneHandshake) {
  fake.set_summary("005930.KS", YahooFake::sample_summary());
  std::vector<std::thread> threads;
  // Counted in the threads and checked after the join, so a failed call shows up as a total below
  // 10.
  std::atomic<int> good{0};
  // Ten first calls compete for the handshake. A crumb count of 1 shows that the others use its
  // result and do not start their own.
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&] {
      if (client.summary("005930.KS").ok()) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 10);
  EXPECT_EQ(fake.count("/v1/test/getcrumb"), 1);
}

TEST(MarketDataSwitch, ClientCanBeMadeUnavailableAndRestored) {
  auto original = market_data();
  ASSERT_NE(original, nullptr);
  EXPECT_EQ(original->source(), MARKET_DATA_SOURCE);
  // A null client is a valid state that means "no client". The switch is process-wide, so it is
  // undone below for the tests that follow.
  set_market_data(nullptr);
  EXPECT_EQ(market_data(), nullptr);
  restore_market_data();
  EXPECT_NE(market_data(), nullptr);
}

TEST(SuppressOutputTest, OverlappingScopesOnThreadsRestoreLevels) {
  std::vector<std::string> lines;
  std::mutex mu;
  // The sink holds references to `lines` and `mu`, so it has to be removed before they go out of
  // scope. The lock is there because threads log below.
  set_log_sink([&](LogLevel, std::string_view logger, std::string_view text) {
    std::lock_guard lk(mu);
    lines.push_back(std::string(logger) + ":" + std::string(text));
  });
  Logger& md = market_data_logger();
  const LogLevel before = md.level.load();
  ASSERT_EQ(md.effective(), before);

  // Held by pointer so that `reset()` can end this scope at a chosen point, after the threads are
  // done.
  auto outer = std::make_unique<SuppressOutput>();
  EXPECT_EQ(md.effective(), LogLevel::critical);
  EXPECT_EQ(http_logger().effective(), LogLevel::critical);
  EXPECT_EQ(root_logger().effective(), LogLevel::critical);
  md.log(LogLevel::error, "hidden");
  // Critical is the threshold inside a scope, not above it, so this line still gets through.
  md.log(LogLevel::critical, "shown");

  // Scopes that start after and end before the outer one, on other threads, in any order.
  std::vector<std::thread> threads;
  // 8 threads open and close 200 scopes each, 1600 overlapping in changing order. If each scope
  // saved the level and wrote it back, one that ended late could leave a wrong level behind.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([] {
      for (int k = 0; k < 200; ++k) {
        auto quiet = suppress_output();
        market_data_logger().log(LogLevel::warning, "hidden too");
      }
    });
  }
  for (auto& t : threads) t.join();
  // The outer scope is still open, so the end of the inner ones must not bring the old level back.
  EXPECT_EQ(md.effective(), LogLevel::critical);
  outer.reset();
  EXPECT_EQ(md.effective(), before);
  md.log(LogLevel::error, "after");
  // Done before the comparison, so nothing writes to `lines` while it is read.
  set_log_sink(nullptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"market_data:shown", "market_data:after"}));
}

}  // namespace
}  // namespace qv
