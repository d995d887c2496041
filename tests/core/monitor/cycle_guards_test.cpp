// The jump guard of the fetch phase: a Korean price more than 50 % from its reference is asked again of the
// next source, and used only when that source agrees.
#include "core/monitor/cycle_fixture.h"

namespace qv::test {
namespace {

class JumpGuardTest : public CycleTest {
 protected:
  // 10 shares bought at 50,000 with a peak of 60,000: any price far below trips both lines.
  void one_holding(const std::string& code, const std::string& market, std::optional<double> last_price) {
    const Position p = holding(code, market, 10, 50000, 0.1, 0.08, true, "Samsung");
    holdings({p});
    MonitorState st;
    const std::string ticker = p.ticker();
    st.holding(ticker).set(keys::peak_price, 60000.0);
    st.holding(ticker).set(keys::peak_init_done, true);
    if (last_price) st.holding(ticker).set(keys::last_price, *last_price);
    save_state(st, nullptr);
  }
};

PriceResult with_split(PriceResult r, double numerator, double denominator) {
  Split sp;
  sp.date = "2024-01-15";
  sp.numerator = numerator;
  sp.denominator = denominator;
  r.detail->splits.push_back(sp);
  return r;
}

TEST_F(JumpGuardTest, AJumpIsAskedAgainAndUsedOnlyWhenTheNextSourceAgrees) {
  struct Case {
    const char* name;
    std::string code, market;
    PriceResult first;
    std::optional<double> last_price;   // stored before the cycle
    std::optional<PriceResult> second;  // the next source; none: it has no price
    bool asked;                         // the next source was asked
    bool used;                          // the price got a status
    bool split_guard = true;
  };
  const Case cases[] = {
      {"fall, next source disagrees", "", "KS", price_ok(27000, 60000.0), std::nullopt,
       price_ok(59500, std::nullopt, std::nullopt, "naver:sise"), true, false},
      {"fall, next source agrees within 5 %", "", "KS", price_ok(27000, 60000.0), std::nullopt,
       price_ok(28300, std::nullopt, std::nullopt, "naver:sise"), true, true},
      {"fall, next source 6 % off", "", "KS", price_ok(27000, 60000.0), std::nullopt,
       price_ok(28620, std::nullopt, std::nullopt, "naver:sise"), true, false},
      {"fall, next source has no price", "", "KQ", price_ok(27000, 60000.0), std::nullopt, std::nullopt, true,
       false},
      {"rise, next source disagrees", "", "ET", price_ok(95000, 60000.0), std::nullopt,
       price_ok(61000, std::nullopt, std::nullopt, "naver:sise"), true, false},
      {"no previous close: the stored last price", "", "KS",
       price_ok(27000, std::nullopt, std::nullopt, "naver:sise"), 60000.0, std::nullopt, true, false},
      {"a previous close of 0 is none", "", "KS", price_ok(27000, 0.0), 60000.0, std::nullopt, true, false},
      {"no reference at all", "", "KS", price_ok(27000), std::nullopt, std::nullopt, false, true},
      {"50 % exactly is within", "", "KS", price_ok(30000, 60000.0), std::nullopt, std::nullopt, false, true},
      {"US has no daily limit", "AAPL", "US", price_ok(27000, 60000.0), std::nullopt, std::nullopt, false,
       true},
      {"a split explains it", "", "KS", with_split(price_ok(26000, 60000.0), 2, 1), std::nullopt,
       std::nullopt, false, true},
      {"a split that does not explain it", "", "KS", with_split(price_ok(9000, 60000.0), 2, 1), std::nullopt,
       std::nullopt, true, false},
      {"split guard off", "", "KS", with_split(price_ok(26000, 60000.0), 2, 1), std::nullopt, std::nullopt,
       true, false, false},
  };
  int serial = 100000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A code of its own per case, so that no stored price or history of an earlier case counts.
    const std::string code = c.code.empty() ? std::to_string(++serial) : c.code;
    config({{"split_guard_enabled", c.split_guard}});
    clear_records();
    after_calls_.clear();
    second_prices_.clear();
    prices_.clear();
    one_holding(code, c.market, c.last_price);
    const std::string ticker = holding(code, c.market, 1, 1).ticker();
    prices_[ticker] = c.first;
    prices_["KRW=X"] = price_ok(1300);
    if (c.second) second_prices_[ticker] = *c.second;
    at("2024-01-15 10:00:00");
    run();

    ASSERT_EQ(after_calls_.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(after_calls_[0], std::pair(ticker, c.first.detail->source));
    }
    ASSERT_EQ(updates_.size(), 1u);
    EXPECT_EQ(updates_[0].statuses.size(), c.used ? 1u : 0u);
    size_t warnings = 0;
    for (const auto& l : logs_) warnings += l.find("beyond the daily limit") != std::string::npos;
    EXPECT_EQ(warnings, c.used ? 0u : 1u);
    const MonitorState st = state();
    const HoldingState* e = st.find_holding(ticker);
    ASSERT_NE(e, nullptr);
    if (c.used) {
      EXPECT_FALSE(sent_.empty());
      continue;
    }
    // A suspect price raises nothing, moves no peak and is stored nowhere.
    EXPECT_TRUE(sent_.empty());
    EXPECT_EQ(e->get(keys::peak_price), 60000.0);
    EXPECT_EQ(e->get(keys::last_price), c.last_price);
    EXPECT_FALSE(e->has(keys::last_status));
    EXPECT_FALSE(e->has(keys::intra_anchor_price));
    EXPECT_TRUE(DB().list_price_history(code).empty());
  }
}

// The warning says what was seen, against what, and what the next source said, in the configured language.
TEST_F(JumpGuardTest, TheWarningSaysWhy) {
  struct Case {
    std::string lang;
    std::optional<PriceResult> second;
    std::optional<double> prev_close, last_price;
    std::string line;
  };
  const Case cases[] = {
      {"en", price_ok(59500, std::nullopt, std::nullopt, "naver:sise"), 60000.0, std::nullopt,
       "[WARN] Samsung (005930.KS): the price 27,000 from yahoo is -55.0% against the previous close 60,000, "
       "beyond the daily limit, and the next source naver:sise says 59,500. This check does not use it (no "
       "alert, peak or stored price)"},
      {"ko", std::nullopt, std::nullopt, 62000.0,
       "[WARN] Samsung (005930.KS): yahoo 가격 27,000은(는) 마지막 저장 가격 62,000 대비 -56.5%로 일일 "
       "한도를 "
       "넘고, 다음 소스에서 확인하지 못했습니다: 가격 조회 실패: 005930.KS | no source after yahoo. 이번 "
       "점검에서는 이 가격을 쓰지 않습니다 (알림·피크·저장 없음)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    config({{"language", c.lang}});
    clear_records();
    second_prices_.clear();
    one_holding("005930", "KS", c.last_price);
    prices_["005930.KS"] = price_ok(27000, c.prev_close);
    if (c.second) second_prices_["005930.KS"] = *c.second;
    at("2024-01-15 10:00:00");
    run();
    EXPECT_TRUE(logged(c.line)) << ::testing::PrintToString(logs_);
  }
}

// Each cycle asks again: a suspect price one cycle does not keep the next one's agreeing price out.
TEST_F(JumpGuardTest, EveryCycleJudgesAgain) {
  one_holding("005930", "KS", std::nullopt);
  prices_["005930.KS"] = price_ok(27000, 60000.0);
  at("2024-01-15 10:00:00");
  run();
  EXPECT_TRUE(sent_.empty());
  second_prices_["005930.KS"] = price_ok(27100, std::nullopt, std::nullopt, "naver:sise");
  at("2024-01-15 10:30:00");
  run();
  EXPECT_EQ(after_calls_.size(), 2u);
  EXPECT_EQ(sent_types(), (std::vector<std::string>{"crash", "stop_trigger", "trail_trigger"}));
  EXPECT_EQ(state().find_holding("005930.KS")->get(keys::last_price), 27000.0);
}

}  // namespace
}  // namespace qv::test
