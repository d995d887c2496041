/*
 * Checks the exact text of alert messages, in Korean and in English, for holdings priced in won
 * and in dollars. Small functions build sample holdings, and the tests mostly pass them with a
 * fixed time to a message builder and compare the returned string, whole or by a telling part. The
 * builders take their wording from the language last chosen with set_language, which is shared
 * state, so a test picks the language before it builds a text and the fixture puts Korean back
 * afterwards. Later tests blank some fields to show how a missing value is printed.
 */
#include "core/alerts/alert_messages.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/base/i18n.h"

namespace qv {
namespace {

// The builders receive the time as ready text and print it unchanged, so the expected strings do
// not depend on the clock or the time zone.
const std::string kNow = "2025-01-02 10:30:00";

// The chosen language outlives a single test, and the loops below end on English. Setting Korean
// on both sides lets a test that never calls set_language expect Korean, whatever ran before it,
// and leaves Korean for tests outside this fixture.
class AlertMessages : public ::testing::Test {
 protected:
  void SetUp() override { set_language("ko"); }
  void TearDown() override { set_language("ko"); }
};

PositionStatus samsung() {
  PositionStatus s;
  s.ticker = "005930.KS";
  s.code = "005930";
  s.name = "삼성전자";
  s.market = "KS";
  s.qty = 10;
  s.buy_price = 80000;
  s.current_price = 82500;
  s.peak_price = 90000;
  s.peak_value = 900000;
  s.trailing_stop_price = 81000;
  s.trailing_stop = 810000;
  s.stop_loss_price = 73600;
  s.stop_loss_val = 736000;
  s.to_trailing = (82500.0 - 81000.0) / 81000.0 * 100.0;
  s.to_sl = (82500.0 - 73600.0) / 73600.0 * 100.0;
  s.profit = 25000;
  // 3.125 has an exact binary form and lies halfway between two printed values; the texts expect
  // the even neighbour, so it shows as +3.12% and not +3.13%.
  s.profit_pct = 3.125;
  s.status = "SAFE";
  return s;
}

// The losing counterpart for the summaries: (120,000 - 125,000) * 1 = -5,000, which is -4% of the
// buy price. The stop-loss fields and both distances stay unset, which the summary and report
// texts do not need. Together with the first sample it gives a total profit of 25,000 - 5,000 =
// 20,000.
PositionStatus hynix() {
  PositionStatus s;
  s.ticker = "000660.KS";
  s.code = "000660";
  s.name = "SK하이닉스";
  s.market = "KS";
  s.qty = 1;
  s.buy_price = 125000;
  s.current_price = 120000;
  s.peak_price = 130000;
  s.peak_value = 130000;
  s.trailing_stop_price = 117000;
  s.trailing_stop = 117000;
  s.profit = -5000;
  s.profit_pct = -4.0;
  s.status = "NEAR";
  return s;
}

// A dollar holding at 1,300 won a dollar: per-share prices stay in dollars.
PositionStatus apple() {
  PositionStatus s;
  s.ticker = "AAPL";
  s.code = "AAPL";
  s.name = "Apple";
  s.market = "US";
  s.qty = 4;
  s.buy_price = 170.25;
  s.current_price = 180.55;
  s.peak_price = 201.3;
  // Totals are in dollars too: 201.30 * 4 = 805.20 here, and the trailing and stop lines below
  // follow the same pattern, 181.17 * 4 = 724.68 and 156.63 * 4 = 626.52.
  s.peak_value = 805.2;
  s.trailing_stop_price = 181.17;
  s.trailing_stop = 724.68;
  s.stop_loss_price = 156.63;
  s.stop_loss_val = 626.52;
  // The price is already under the trailing line, so this distance is negative, about -0.34%,
  // which fits the TRIGGER status set below.
  s.to_trailing = (180.55 - 181.17) / 181.17 * 100.0;
  s.to_sl = (180.55 - 156.63) / 156.63 * 100.0;
  // Still dollars: (180.55 - 170.25) * 4 = 41.20. Only the rate below turns it into won, 41.20 *
  // 1300 = 53,560.
  s.profit = 41.2;
  s.profit_pct = 6.05;
  s.status = "TRIGGER";
  s.fx_rate = 1300;
  return s;
}

// Only the level is filled in. The profit figures in the summary texts come from separate
// arguments, so they need nothing from this object.
RiskSummary medium() {
  RiskSummary r;
  r.level = "MEDIUM";
  return r;
}

// One language with the full text expected in it. The language code is also streamed into the
// failure message, so a mismatch inside a loop tells which of the two texts broke.
struct Golden {
  const char* lang;
  std::string text;
};

// The drop is worked out from the peak and the current price: (90,000 - 82,500) / 90,000 = 8.33%,
// printed without a sign. The sample's status is SAFE, yet the heading says TRIGGER, so the
// builder does not check the status; choosing the right message is left to the caller.
TEST_F(AlertMessages, Trail) {
  for (const Golden& g : {Golden{"ko", "🚨 매도 알림 (Trailing Stop TRIGGER)\n"
                                       "종목: 삼성전자 (005930)\n"
                                       "시각: 2025-01-02 10:30:00\n"
                                       "현재가: 82,500 | 피크가: 90,000 | Trail선: 81,000\n"
                                       "피크 대비 하락: 8.33%"},
                          Golden{"en", "🚨 Sell Alert (Trailing Stop TRIGGER)\n"
                                       "Stock: 삼성전자 (005930)\n"
                                       "Time: 2025-01-02 10:30:00\n"
                                       "Price: 82,500 | Peak: 90,000 | Trail: 81,000\n"
                                       "Drop from peak: 8.33%"}}) {
    set_language(g.lang);
    EXPECT_EQ(msg_trail(samsung(), kNow), g.text) << g.lang;
  }
}

// The distance is to_trailing as stored in the holding: 1,500 / 81,000 = 1.85%, measured against
// the line and not against the current price. The peak is left out of this text.
TEST_F(AlertMessages, NearTrail) {
  for (const Golden& g : {Golden{"ko", "⚠️ 근접 경고 (Trailing Stop NEAR)\n"
                                       "종목: 삼성전자 (005930)\n"
                                       "시각: 2025-01-02 10:30:00\n"
                                       "현재가: 82,500 | Trail선: 81,000\n"
                                       "거리: 1.85%"},
                          Golden{"en", "⚠️ Near Alert (Trailing Stop NEAR)\n"
                                       "Stock: 삼성전자 (005930)\n"
                                       "Time: 2025-01-02 10:30:00\n"
                                       "Price: 82,500 | Trail: 81,000\n"
                                       "Distance: 1.85%"}}) {
    set_language(g.lang);
    EXPECT_EQ(msg_near_trail(samsung(), kNow), g.text) << g.lang;
  }
}

// Unlike the near version, this text ends with the price line and carries no distance, although
// the sample has to_sl set.
TEST_F(AlertMessages, StopLoss) {
  for (const Golden& g : {Golden{"ko", "🛑 손절 알림 (Stop-loss TRIGGER)\n"
                                       "종목: 삼성전자 (005930)\n"
                                       "시각: 2025-01-02 10:30:00\n"
                                       "현재가: 82,500 | 손절선: 73,600"},
                          Golden{"en", "🛑 Stop-Loss Alert (Stop-loss TRIGGER)\n"
                                       "Stock: 삼성전자 (005930)\n"
                                       "Time: 2025-01-02 10:30:00\n"
                                       "Price: 82,500 | Stop: 73,600"}}) {
    set_language(g.lang);
    EXPECT_EQ(msg_sl(samsung(), kNow), g.text) << g.lang;
  }
}

// The distance comes from to_sl: (82,500 - 73,600) / 73,600 = 12.09%. No upper bound is applied to
// it; a value far from the line is printed just the same.
TEST_F(AlertMessages, NearStopLoss) {
  for (const Golden& g : {Golden{"ko", "⚡ 손절 근접 (Stop-loss NEAR)\n"
                                       "종목: 삼성전자 (005930)\n"
                                       "시각: 2025-01-02 10:30:00\n"
                                       "현재가: 82,500 | 손절선: 73,600\n"
                                       "거리: 12.09%"},
                          Golden{"en", "⚡ Stop-Loss Near (Stop-loss NEAR)\n"
                                       "Stock: 삼성전자 (005930)\n"
                                       "Time: 2025-01-02 10:30:00\n"
                                       "Price: 82,500 | Stop: 73,600\n"
                                       "Distance: 12.09%"}}) {
    set_language(g.lang);
    EXPECT_EQ(msg_near_sl(samsung(), kNow), g.text) << g.lang;
  }
}

// The total profit and its percentage are printed as given, not added up from the rows. 1.234 is
// the caller's number and differs from what these two holdings would give (20,000 / 925,000 =
// 2.16%), so a builder that recomputed it would fail here. Rows keep the order of the list.
TEST_F(AlertMessages, Hourly) {
  for (const Golden& g : {Golden{"ko", "📊 1시간 요약 | 2025-01-02 10:30:00\n"
                                       "리스크: MEDIUM | 손익: +20,000원 (+1.23%)\n"
                                       "\n"
                                       "- 삼성전자 (005930): 82,500 | +3.12% | SAFE\n"
                                       "- SK하이닉스 (000660): 120,000 | -4.00% | NEAR"},
                          Golden{"en", "📊 Hourly Summary | 2025-01-02 10:30:00\n"
                                       "Risk: MEDIUM | P&L: +20,000원 (+1.23%)\n"
                                       "\n"
                                       "- 삼성전자 (005930): 82,500 | +3.12% | SAFE\n"
                                       "- SK하이닉스 (000660): 120,000 | -4.00% | NEAR"}}) {
    set_language(g.lang);
    EXPECT_EQ(msg_hourly({samsung(), hynix()}, 20000, 1.234, medium(), kNow), g.text) << g.lang;
  }
}

// Here the profit is derived from the two totals: 945,000 - 925,000 = 20,000, and 20,000 / 925,000
// = 2.16%. The totals match the holdings: 800,000 + 125,000 bought, 825,000 + 120,000 valued now.
TEST_F(AlertMessages, Daily) {
  for (const Golden& g : {Golden{"ko", "📋 일일 요약 | 2025-01-02 10:30:00\n"
                                       "총 매수: 925,000 | 총 평가: 945,000 | 손익: +20,000원 (+2.16%)\n"
                                       "\n"
                                       "- 삼성전자 (005930): 82,500 | +3.12% | SAFE\n"
                                       "- SK하이닉스 (000660): 120,000 | -4.00% | NEAR"},
                          Golden{"en", "📋 Daily Summary | 2025-01-02 10:30:00\n"
                                       "Total Buy: 925,000 | Total Eval: 945,000 | P&L: +20,000원 (+2.16%)\n"
                                       "\n"
                                       "- 삼성전자 (005930): 82,500 | +3.12% | SAFE\n"
                                       "- SK하이닉스 (000660): 120,000 | -4.00% | NEAR"}}) {
    set_language(g.lang);
    // The third number is the sum of both peak values, 900,000 + 130,000. It has no place in the
    // expected text, so a change to it should not alter the message.
    EXPECT_EQ(msg_daily({samsung(), hynix()}, 925000, 945000, 1030000, kNow), g.text) << g.lang;
  }
}

// Each holding takes three lines, with the status in brackets on the first. The near threshold is
// an argument printed with two decimals, and the label Trail is the same in both languages.
TEST_F(AlertMessages, Report) {
  for (const Golden& g : {Golden{"ko", "📑 16시 리포트 | 2025-01-02 10:30:00\n"
                                       "리스크: MEDIUM | 손익: +20,000원 (+1.23%)\n"
                                       "NEAR 기준: 2.00%\n"
                                       "\n"
                                       "- 삼성전자 (005930) [SAFE]\n"
                                       "  현재가: 82,500 | 매수가: 80,000 | Trail: 81,000\n"
                                       "  손익: +3.12%\n"
                                       "- SK하이닉스 (000660) [NEAR]\n"
                                       "  현재가: 120,000 | 매수가: 125,000 | Trail: 117,000\n"
                                       "  손익: -4.00%"},
                          Golden{"en", "📑 After-Close Report | 2025-01-02 10:30:00\n"
                                       "Risk: MEDIUM | P&L: +20,000원 (+1.23%)\n"
                                       "NEAR threshold: 2.00%\n"
                                       "\n"
                                       "- 삼성전자 (005930) [SAFE]\n"
                                       "  Price: 82,500 | Buy Price: 80,000 | Trail: 81,000\n"
                                       "  P&L: +3.12%\n"
                                       "- SK하이닉스 (000660) [NEAR]\n"
                                       "  Price: 120,000 | Buy Price: 125,000 | Trail: 117,000\n"
                                       "  P&L: -4.00%"}}) {
    set_language(g.lang);
    EXPECT_EQ(msg_report({samsung(), hynix()}, 20000, 1.234, medium(), 2.0, kNow), g.text) << g.lang;
  }
}

TEST_F(AlertMessages, Crash) {
  PositionStatus etf = samsung();
  etf.code = "069500";
  etf.name = "KODEX 200";
  etf.market = "ET";
  for (const Golden& g : {Golden{"ko", "⚡ 급락 경고\n"
                                       "KODEX 200 (069500.ET)\n"
                                       "현재가: 82,500\n"
                                       "전일종가: 90,000\n"
                                       "변동률: -8.33%\n"
                                       "시각: 2025-01-02 10:30:00"},
                          Golden{"en", "⚡ Crash Alert\n"
                                       "KODEX 200 (069500.ET)\n"
                                       "Price: 82,500\n"
                                       "Prev Close: 90,000\n"
                                       "Change: -8.33%\n"
                                       "Time: 2025-01-02 10:30:00"}}) {
    set_language(g.lang);
    // The change is handed over with its sign and printed as such: (82,500 - 90,000) / 90,000 =
    // -8.33%. The previous close is its own argument and only happens to equal the sample's peak.
    EXPECT_EQ(msg_crash(etf, 90000, (82500.0 - 90000.0) / 90000.0 * 100.0, kNow), g.text) << g.lang;
  }
}

// The return comes from the holding with two decimals, while the threshold and the share to sell
// are arguments printed as whole percentages. The current price is not changed to fit 22.5%, since
// the builder prints both fields without comparing them.
TEST_F(AlertMessages, TakeProfit) {
  PositionStatus s = samsung();
  s.profit_pct = 22.5;
  for (const Golden& g : {Golden{"ko", "💡 부분 익절 제안\n"
                                       "삼성전자 (005930.KS)\n"
                                       "수익률: 22.50% (기준 20%)\n"
                                       "현재가: 82,500\n"
                                       "제안: 30% 물량 익절\n"
                                       "시각: 2025-01-02 10:30:00"},
                          Golden{"en", "💡 Partial Take-Profit Suggestion\n"
                                       "삼성전자 (005930.KS)\n"
                                       "Return: 22.50% (threshold 20%)\n"
                                       "Price: 82,500\n"
                                       "Suggestion: 30% position sell\n"
                                       "Time: 2025-01-02 10:30:00"}}) {
    set_language(g.lang);
    EXPECT_EQ(msg_take_profit(s, 20, 30, kNow), g.text) << g.lang;
  }
}

// This builder takes plain strings instead of a holding, so it works when no price could be
// fetched. The once-a-day remark is fixed text: the function itself receives nothing that would
// let it count alerts.
TEST_F(AlertMessages, PriceFail) {
  for (const Golden& g : {Golden{"ko", "⚠️ 가격 조회 실패 경고\n"
                                       "종목: 삼성전자 (005930) [005930.KS]\n"
                                       "시각: 2025-01-02 10:30:00\n"
                                       "사유: HTTP 429\n"
                                       "(동일 종목은 하루 1회만 알림)"},
                          Golden{"en", "⚠️ Price Fetch Failure\n"
                                       "Stock: 삼성전자 (005930) [005930.KS]\n"
                                       "Time: 2025-01-02 10:30:00\n"
                                       "Reason: HTTP 429\n"
                                       "(alert sent once per day per stock)"}}) {
    set_language(g.lang);
    EXPECT_EQ(msg_price_fail("삼성전자", "005930", "005930.KS", kNow, "HTTP 429"), g.text) << g.lang;
  }
}

// Only the heading is translated. The summary arrives as finished lines and is appended as it
// stands, so its English words also show under the Korean heading.
TEST_F(AlertMessages, Rebalance) {
  const std::string summary = "- 000660.KS: 40.0% (target 50.0%, diff -10.0%p)\n- 005930.KS: 36.0% (target 30.0%, diff +6.0%p)";
  EXPECT_EQ(msg_rebalance(summary),
            "🔁 리밸런싱 경고\n"
            "- 000660.KS: 40.0% (target 50.0%, diff -10.0%p)\n"
            "- 005930.KS: 36.0% (target 30.0%, diff +6.0%p)");
  set_language("en");
  EXPECT_EQ(msg_rebalance(summary),
            "🔁 Rebalancing Alert\n"
            "- 000660.KS: 40.0% (target 50.0%, diff -10.0%p)\n"
            "- 005930.KS: 36.0% (target 30.0%, diff +6.0%p)");
}

// The goal price and the memo are arguments, not fields of the holding. A memo adds a line of its
// own after the goal price; an empty one removes the whole line, label included. The spacing
// before the colons is part of the expected text.
TEST_F(AlertMessages, GoalReached) {
  EXPECT_EQ(msg_goal_reached(samsung(), 82000, "1차 목표", kNow),
            "🎯 [목표가 도달] 삼성전자 (005930.KS)\n"
            "────────────────────\n"
            "현재가  : 82,500원\n"
            "목표가  : 82,000원\n"
            "📝 memo: 1차 목표\n"
            "매수가  : 80,000원\n"
            "수익률  : +3.12%\n"
            "평가손익: +25,000원\n"
            "수량    : 10주\n"
            "────────────────────\n"
            "⏰ 2025-01-02 10:30:00");
  set_language("en");
  // The English label_won is empty, so amounts still end in 원.
  EXPECT_EQ(msg_goal_reached(samsung(), 82000, "", kNow),
            "🎯 [Goal Price Reached] 삼성전자 (005930.KS)\n"
            "────────────────────\n"
            "Price  : 82,500원\n"
            "Goal Price  : 82,000원\n"
            "Buy Price  : 80,000원\n"
            "Return  : +3.12%\n"
            "Eval P&L: +25,000원\n"
            "Qty    : 10shs\n"
            "────────────────────\n"
            "⏰ 2025-01-02 10:30:00");
}

// The market or rate decides nothing about the wording, only how amounts look: dollar prices get a
// sign and two decimals, and won prices are whole numbers. The peak drop is a ratio, so it needs
// no rate: (201.30 - 180.55) / 201.30 = 10.31%. In the mixed hourly summary the total is 25,000 +
// 53,560 = 78,560 won.
TEST_F(AlertMessages, DollarHoldingPricesInDollars) {
  const PositionStatus s = apple();
  EXPECT_EQ(msg_trail(s, kNow),
            "🚨 매도 알림 (Trailing Stop TRIGGER)\n"
            "종목: Apple (AAPL)\n"
            "시각: 2025-01-02 10:30:00\n"
            "현재가: $180.55 | 피크가: $201.30 | Trail선: $181.17\n"
            "피크 대비 하락: 10.31%");
  EXPECT_EQ(msg_sl(s, kNow),
            "🛑 손절 알림 (Stop-loss TRIGGER)\n"
            "종목: Apple (AAPL)\n"
            "시각: 2025-01-02 10:30:00\n"
            "현재가: $180.55 | 손절선: $156.63");
  EXPECT_EQ(msg_crash(s, 195.4, -7.6, kNow),
            "⚡ 급락 경고\n"
            "Apple (AAPL.US)\n"
            "현재가: $180.55\n"
            "전일종가: $195.40\n"
            "변동률: -7.60%\n"
            "시각: 2025-01-02 10:30:00");
  // The summaries' totals are won (added up by the caller); each holding's price in its currency.
  EXPECT_EQ(msg_hourly({samsung(), s}, 78560, 2.5, medium(), kNow),
            "📊 1시간 요약 | 2025-01-02 10:30:00\n"
            "리스크: MEDIUM | 손익: +78,560원 (+2.50%)\n"
            "\n"
            "- 삼성전자 (005930): 82,500 | +3.12% | SAFE\n"
            "- Apple (AAPL): $180.55 | +6.05% | TRIGGER");
  EXPECT_EQ(msg_report({s}, 53560, 6.05, medium(), 2.0, kNow),
            "📑 16시 리포트 | 2025-01-02 10:30:00\n"
            "리스크: MEDIUM | 손익: +53,560원 (+6.05%)\n"
            "NEAR 기준: 2.00%\n"
            "\n"
            "- Apple (AAPL) [TRIGGER]\n"
            "  현재가: $180.55 | 매수가: $170.25 | Trail: $181.17\n"
            "  손익: +6.05%");
  // The goal text: prices in dollars, the profit in won at the rate.
  EXPECT_EQ(msg_goal_reached(s, 180, "", kNow),
            "🎯 [목표가 도달] Apple (AAPL.US)\n"
            "────────────────────\n"
            "현재가  : $180.55\n"
            "목표가  : $180.00\n"
            "매수가  : $170.25\n"
            "수익률  : +6.05%\n"
            "평가손익: +53,560원\n"
            "수량    : 4주\n"
            "────────────────────\n"
            "⏰ 2025-01-02 10:30:00");
  // Without a rate the profit is not passed off as won.
  PositionStatus no_rate = s;
  // A rate of 1 alone would print 41.20 dollars as about 41 won. The fx_missing flag is what keeps
  // the amount in dollars, so both fields are set together.
  no_rate.fx_rate = 1;
  no_rate.fx_missing = true;
  EXPECT_NE(msg_goal_reached(no_rate, 180, "", kNow).find("평가손익: +$41.20\n"), std::string::npos);
}

// Counts line breaks and adds one for the last line, which has no break after it. An empty string
// therefore counts as one line.
size_t line_count(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')) + 1; }

TEST_F(AlertMessages, GoalReachedLineCountFollowsTheMemo) {
  EXPECT_EQ(line_count(msg_goal_reached(samsung(), 82000, "", kNow)), 10u);
  EXPECT_EQ(line_count(msg_goal_reached(samsung(), 82000, "memo", kNow)), 11u);
}

// When a per-share price is missing, the builders divide the stored total by the quantity: 810,000
// / 10 = 81,000. With a quantity of 0 the division uses 1, so the total itself appears instead of
// a division by zero.
TEST_F(AlertMessages, TrailFromValueWhenThePriceIsMissing) {
  PositionStatus s = samsung();
  s.trailing_stop_price.reset();
  s.trailing_stop = 810000;
  EXPECT_NE(msg_near_trail(s, kNow).find("Trail선: 81,000"), std::string::npos);
  s.qty = 0;  // the divisor is at least 1
  EXPECT_NE(msg_near_trail(s, kNow).find("Trail선: 810,000"), std::string::npos);

  PositionStatus p = samsung();
  // For the peak, a price of zero counts as missing and the total takes over: 950,000 / 10 =
  // 95,000. The total differs from the sample's 900,000, so the result cannot come from the old
  // peak price.
  p.peak_price = 0;
  p.peak_value = 950000;
  EXPECT_NE(msg_trail(p, kNow).find("피크가: 95,000"), std::string::npos);

  PositionStatus q = samsung();
  // The stop line follows the same fallback: 736,000 / 10 = 73,600.
  q.stop_loss_price.reset();
  q.stop_loss_val = 736000;
  EXPECT_NE(msg_sl(q, kNow).find("손절선: 73,600"), std::string::npos);
}

// With neither source the line price prints as 0, and the messages are still built. The drop from
// the peak stays, as it needs only the peak and the current price, while the near texts lose their
// distance line.
TEST_F(AlertMessages, LineWithNeitherPriceNorValueShowsZero) {
  PositionStatus s = samsung();
  s.trailing_stop_price.reset();
  s.trailing_stop.reset();
  s.stop_loss_price.reset();
  s.stop_loss_val.reset();
  s.to_trailing.reset();
  s.to_sl.reset();
  EXPECT_EQ(msg_trail(s, kNow),
            "🚨 매도 알림 (Trailing Stop TRIGGER)\n"
            "종목: 삼성전자 (005930)\n"
            "시각: 2025-01-02 10:30:00\n"
            "현재가: 82,500 | 피크가: 90,000 | Trail선: 0\n"
            "피크 대비 하락: 8.33%");
  EXPECT_EQ(msg_near_trail(s, kNow),
            "⚠️ 근접 경고 (Trailing Stop NEAR)\n"
            "종목: 삼성전자 (005930)\n"
            "시각: 2025-01-02 10:30:00\n"
            "현재가: 82,500 | Trail선: 0");
  EXPECT_EQ(msg_sl(s, kNow),
            "🛑 손절 알림 (Stop-loss TRIGGER)\n"
            "종목: 삼성전자 (005930)\n"
            "시각: 2025-01-02 10:30:00\n"
            "현재가: 82,500 | 손절선: 0");
  EXPECT_EQ(msg_near_sl(s, kNow),
            "⚡ 손절 근접 (Stop-loss NEAR)\n"
            "종목: 삼성전자 (005930)\n"
            "시각: 2025-01-02 10:30:00\n"
            "현재가: 82,500 | 손절선: 0");
}

// The line prices are still present here, so this shows that the distance line depends on
// to_trailing and to_sl alone and is not recomputed from the prices.
TEST_F(AlertMessages, NearTextsWithoutDistanceHaveFourLines) {
  PositionStatus s = samsung();
  s.to_trailing.reset();
  s.to_sl.reset();
  EXPECT_EQ(line_count(msg_near_trail(s, kNow)), 4u);
  EXPECT_EQ(line_count(msg_near_sl(s, kNow)), 4u);
}

// Zero takes a plus sign, the same as a gain.
TEST_F(AlertMessages, ZeroProfitAndZeroEntryShowPlusZero) {
  PositionStatus s = samsung();
  s.profit = 0;
  s.profit_pct = 0;
  EXPECT_NE(msg_hourly({s}, 0, 0, medium(), kNow).find("82,500 | +0.00% | SAFE"), std::string::npos);
  // With nothing bought, the percentage is 0 instead of 100 / 0, while the profit is still 100 - 0
  // = 100. The blank line between totals and rows stays even without rows, so the text ends in a
  // line break.
  std::string daily = msg_daily({}, 0, 100, 0, kNow);
  EXPECT_EQ(daily,
            "📋 일일 요약 | 2025-01-02 10:30:00\n"
            "총 매수: 0 | 총 평가: 100 | 손익: +100원 (+0.00%)\n");
}

// The report marks a missing trailing line with a dash, whereas the alert texts above print 0 for
// the same two unset fields.
TEST_F(AlertMessages, ReportWithoutTrailingLineShowsDash) {
  PositionStatus s = samsung();
  s.trailing_stop_price.reset();
  s.trailing_stop.reset();
  EXPECT_NE(msg_report({s}, 0, 0, medium(), 2.0, kNow).find("| Trail: -"), std::string::npos);
}

// The code takes the place of an empty name. Calling rfind with position 0 tests only the start of
// the text, so the lines after the symbol are left open.
TEST_F(AlertMessages, NamelessHoldingShowsItsCode) {
  PositionStatus s = samsung();
  s.name.clear();
  EXPECT_EQ(msg_crash(s, 90000, -8.3333, kNow).rfind("⚡ 급락 경고\n005930 (005930.KS)\n", 0), 0u);
}

// Numbers are rounded to whole ones and grouped by thousands, digits given as text are grouped as
// well, other text passes through unchanged, and a null value becomes a dash.
TEST(Fm, NumbersTextsAndAbsentValues) {
  EXPECT_EQ(fm(82500.0), "82,500");
  EXPECT_EQ(fm(-1250.4), "-1,250");
  // A tie goes to the even neighbour, so 2.5 gives 2 and not 3.
  EXPECT_EQ(fm(2.5), "2");
  EXPECT_EQ(fm("1234567"), "1,234,567");
  EXPECT_EQ(fm("n/a"), "n/a");
  EXPECT_EQ(fm(nullptr), "-");
}

}  // namespace
}  // namespace qv
