// The real quorvane-monitor binary against prices that cannot be true: a close of 0 or below, and a Korean
// price far beyond the daily limit that the next source does not confirm.
#include "core/monitor/monitor_e2e_fixture.h"

namespace qv::test {
namespace {

constexpr const char* WHEN = "2024-01-15 10:00:00";  // a Monday, market open

class PriceGuardE2ETest : public MonitorE2ETest {
 protected:
  // The chart answer for daily closes ending on the day of WHEN, as quote() serves them.
  FakeAnswer chart(const std::string& ticker, const std::vector<double>& closes) {
    const std::int64_t last = unix_at(std::string(WHEN).substr(0, 10) + " 09:00:00");
    return FakeAnswer::json(YahooFake::chart_body(
        ticker, daily_bars(closes, last - static_cast<std::int64_t>(closes.size() - 1) * 86400)));
  }

  std::vector<std::string> alerts_naming(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& text : received())
      if (contains(text, name)) out.push_back(text);
    return out;
  }

  // Chart requests of the price look-ups (the history back-fill asks for a period instead).
  int lookups(const std::string& ticker) {
    int n = 0;
    for (const auto& req : yahoo_.requests_to("/chart/" + ticker)) n += req.param("period1").empty();
    return n;
  }

  bool active(const std::string& code) {
    for (const auto& p : load_positions())
      if (p.code == code) return p.active;
    ADD_FAILURE() << "no holding " << code;
    return false;
  }

  DB db() { return DB::open_file(dir_.path() / "portfolios" / "default" / "quorvane.db"); }
};

// A close of 0 or below is no price: no alert, the holding stays active, and the next source's price is used.
// Without a next source (a US symbol) the look-up fails as any failed look-up does.
TEST_F(PriceGuardE2ETest, AZeroOrNegativeCloseIsNoPrice) {
  write_config();
  // Bought at 52,000 with a peak of 60,000: a price of 0 would trip both lines and the crash warning.
  add_holding(stock("005930", "삼성전자", "KS", 10, 52000), 60000);
  add_holding(stock("035720", "카카오", "KQ", 10, 52000), 60000);
  add_holding(stock("AAPL", "Apple", "US", 10, 50), 60);
  quote("005930.KS", {60000, 0}, WHEN);
  quote("035720.KQ", {60000, -60000}, WHEN);
  quote("AAPL", {60, 0}, WHEN);
  naver_.set_sise_price("005930", "60,000");
  naver_.set_sise_price("035720", "59,900");
  RunResult r = once(WHEN);

  EXPECT_EQ(received(), std::vector<std::string>{}) << r.out;
  EXPECT_FALSE(contains(r.out, "현재가: 0")) << r.out;
  const Json st = file_json("state.json");
  struct Case {
    std::string code, ticker;
    double price;
  };
  for (const Case& c : {Case{"005930", "005930.KS", 60000}, Case{"035720", "035720.KQ", 59900}}) {
    SCOPED_TRACE(c.code);
    EXPECT_TRUE(active(c.code));
    // Each Yahoo stage asked once: the bad close ends its stage without a retry or back-off.
    EXPECT_EQ(lookups(c.ticker), 2);
    EXPECT_EQ(st[c.ticker]["last_source"], "naver:sise");
    EXPECT_EQ(st[c.ticker]["last_price"], c.price);
    EXPECT_EQ(st[c.ticker]["peak_price"], 60000.0);
    EXPECT_EQ(db().list_price_history(c.code), (std::vector<PricePoint>{{WHEN, c.price}}));
  }
  EXPECT_TRUE(active("AAPL"));
  EXPECT_EQ(lookups("AAPL"), 2);
  EXPECT_TRUE(
      contains(r.out, "조회 실패: Apple (#1) | 가격 조회 실패: AAPL | yahoo rest price 0.0 is not above 0"))
      << r.out;
  EXPECT_EQ(st["AAPL"]["price_fail_count"], 1);
  EXPECT_TRUE(db().list_price_history("AAPL").empty());
}

// A Korean price more than 50 % from its previous close is asked of the next source. An agreeing answer lets
// it stand (its alerts go out); a disagreeing or missing one makes it suspect: no alert, no peak, nothing
// stored, one warning. A US price is never asked again.
TEST_F(PriceGuardE2ETest, AJumpStandsOnlyWhenTheNextSourceAgrees) {
  write_config();
  struct Case {
    std::string code, name;
    std::optional<std::vector<double>> rest;  // the chart endpoint's closes; none: it knows no such code
    std::string naver;                        // the Naver page's price; "": no price on it
    std::string second;                       // what the warning says of the next source; "": it agrees
  };
  const Case cases[] = {
      {"005930", "삼성전자", std::vector<double>{60000, 27100}, "", ""},
      {"000660", "SK하이닉스", std::nullopt, "27,200", ""},
      {"035420", "NAVER", std::vector<double>{60000, 59500}, "",
       "다음 소스 yahoo_rest:query1은(는) 59,500입니다"},
      {"051910", "LG화학", std::nullopt, "59,000", "다음 소스 naver:sise은(는) 59,000입니다"},
      {"068270", "셀트리온", std::nullopt, "",
       "다음 소스에서 확인하지 못했습니다: 가격 조회 실패: 068270.KS | yahoo rest HTTP 404"},
  };
  for (const Case& c : cases) {
    const std::string ticker = c.code + ".KS";
    add_holding(stock(c.code, c.name, "KS", 10, 50000), 60000);
    // The market-data client (first source) answers 27,000 against a previous close of 60,000: -55 %.
    yahoo_.push_chart(ticker, chart(ticker, {60000, 27000}), YahooFake::Host::query1);
    if (c.rest) {
      yahoo_.set_bars(ticker,
                      daily_bars(*c.rest, unix_at(std::string(WHEN).substr(0, 10) + " 09:00:00") - 86400));
    } else {
      yahoo_.set_chart(ticker, FakeAnswer::not_found());
    }
    if (!c.naver.empty()) naver_.set_sise_price(c.code, c.naver);
  }
  add_holding(stock("AAPL", "Apple", "US", 10, 50), 60);
  yahoo_.push_chart("AAPL", chart("AAPL", {60, 27}), YahooFake::Host::query1);
  quote("AAPL", {60, 59}, WHEN);
  quote("KRW=X", {1300, 1310}, WHEN);

  RunResult r = once(WHEN);
  const Json st = file_json("state.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ticker = c.code + ".KS";
    const std::string warning =
        "[WARN] " + c.name + " (" + c.code +
        ".KS): yahoo 가격 27,000은(는) 전일 종가 60,000 대비 -55.0%로 일일 한도를 넘고, " + c.second +
        ". 이번 점검에서는 이 가격을 쓰지 않습니다 (알림·피크·저장 없음)\n";
    if (c.second.empty()) {
      // It stands: the crash warning and both triggers, and the trigger switches the holding off.
      EXPECT_EQ(alerts_naming(c.name).size(), 3u) << r.out;
      EXPECT_TRUE(contains(r.out, "[TRIGGER] 매도알림 " + c.name + " (" + c.code + ")\n")) << r.out;
      EXPECT_FALSE(active(c.code));
      EXPECT_EQ(st[ticker]["last_price"], 27000.0);
      EXPECT_EQ(st[ticker]["last_source"], "yahoo");
      EXPECT_EQ(db().list_price_history(c.code).size(), 1u);
      EXPECT_FALSE(contains(r.out, "[WARN] " + c.name)) << r.out;
    } else {
      EXPECT_EQ(alerts_naming(c.name), std::vector<std::string>{}) << r.out;
      EXPECT_TRUE(active(c.code));
      EXPECT_FALSE(st[ticker].contains("last_price")) << st[ticker].dump();
      EXPECT_FALSE(st[ticker].contains("intra_anchor_price")) << st[ticker].dump();
      EXPECT_EQ(st[ticker]["peak_price"], 60000.0);
      EXPECT_TRUE(db().list_price_history(c.code).empty());
      EXPECT_TRUE(contains(r.out, warning)) << r.out;
      size_t lines = 0;
      for (size_t pos = 0; (pos = r.out.find("[WARN] " + c.name + " (", pos)) != std::string::npos; ++pos)
        ++lines;
      EXPECT_EQ(lines, 1u);
    }
  }
  // The US price is used as answered, without a second look-up.
  EXPECT_EQ(lookups("AAPL"), 1);
  EXPECT_EQ(st["AAPL"]["last_price"], 27.0);
  EXPECT_FALSE(active("AAPL"));
}

}  // namespace
}  // namespace qv::test
