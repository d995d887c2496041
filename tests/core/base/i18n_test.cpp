/*
 * Checks the table of Korean and English texts and the lookup through t(). The table is first
 * checked as data: its size, keys, exact texts and matching placeholders. The later tests go
 * through set_language() and t(), which picks the text of the current language, falls back to
 * Korean and then to the key, and fills in named values. The language is shared by the whole
 * process, so a test that looks up text must set it first or rely on the fixture's Korean.
 */
#include "core/base/i18n.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

// Sets Korean both before and after each test, because several tests end in English and the
// setting outlives them.
class I18n : public ::testing::Test {
 protected:
  void SetUp() override { set_language("ko"); }
  void TearDown() override { set_language("ko"); }
};

TEST_F(I18n, TableHasEveryEntryOnceWithBothTextsAndWellFormedKeys) {
  // The exact size means that adding or removing an entry also needs a change here.
  ASSERT_EQ(STRINGS.size(), 185u);
  std::set<std::string> keys;
  // Groups of lower-case letters or digits joined by single underscores: next_check fits, while
  // _next, next_ and next__check do not.
  const std::regex key_form("[a-z0-9]+(_[a-z0-9]+)*");
  for (const auto& e : STRINGS) {
    SCOPED_TRACE(e.key);
    EXPECT_TRUE(keys.insert(e.key).second) << "duplicate key";
    EXPECT_TRUE(std::regex_match(e.key, key_form));
    // Both pointers are checked with ASSERT because the comparisons below read through them.
    ASSERT_NE(e.ko, nullptr);
    ASSERT_NE(e.en, nullptr);
    EXPECT_STRNE(e.ko, "");
    // The one entry allowed an empty English text; lookup then gives the Korean one.
    if (std::string(e.key) != "label_won") {
      EXPECT_STRNE(e.en, "");
    }
    // Compares addresses, not texts: the lookup must return the table's own entry, not a copy or
    // another entry with the same key.
    EXPECT_EQ(find_string(e.key), &e);
  }
  EXPECT_EQ(find_string("no_such_key"), nullptr);
}

// Every entry the worker, the message builders and the navigation bars look up, byte for byte.
TEST_F(I18n, LookedUpEntriesHaveExactlyTheirTexts) {
  struct Row {
    const char* key;
    const char* ko;
    const char* en;
  };
  const std::vector<Row> rows = {
      {"monitoring_start", "모니터링 시작", "Monitoring started"},
      {"alert_blocked", "알림 차단: {reasons}", "Alerts blocked: {reasons}"},
      {"alert_active", "알림 활성: 거래일/시간대 OK", "Alerts active: trading day / time OK"},
      {"auto_reactivated", "자동 재활성화 완료", "Auto-reactivated all positions"},
      {"fetching_price", "{name} 가격 조회 중...", "Fetching price: {name}..."},
      {"fetch_failed", "조회 실패: {name} (#{count}) | {error}", "Fetch failed: {name} (#{count}) | {error}"},
      {"no_active_stocks", "조회된 종목 없음", "No active stocks found"},
      {"next_check", "다음 체크: {minutes}분 후 | 리스크={risk} | 장중={market}", "Next check: {minutes}m | risk={risk} | market={market}"},
      {"ph_cleanup_done", "price_history cleanup 완료 (보관 {days}일)", "price_history cleanup done (keep {days} days)"},
      {"backfill_error", "백필 오류(무시): {error}", "Backfill error (ignored): {error}"},
      {"block_weekend", "주말", "Weekend"},
      {"block_holiday", "공휴일/비거래일", "Holiday/non-trading day"},
      {"block_offhours", "장외시간", "Off-hours"},
      {"trail_trigger_header", "🚨 매도 알림 (Trailing Stop TRIGGER)", "🚨 Sell Alert (Trailing Stop TRIGGER)"},
      {"trail_near_header", "⚠️ 근접 경고 (Trailing Stop NEAR)", "⚠️ Near Alert (Trailing Stop NEAR)"},
      {"sl_trigger_header", "🛑 손절 알림 (Stop-loss TRIGGER)", "🛑 Stop-Loss Alert (Stop-loss TRIGGER)"},
      {"sl_near_header", "⚡ 손절 근접 (Stop-loss NEAR)", "⚡ Stop-Loss Near (Stop-loss NEAR)"},
      {"hourly_header", "📊 1시간 요약 | {nows}", "📊 Hourly Summary | {nows}"},
      {"daily_header", "📋 일일 요약 | {nows}", "📋 Daily Summary | {nows}"},
      {"report_header", "📑 16시 리포트 | {nows}", "📑 After-Close Report | {nows}"},
      {"crash_header", "⚡ 급락 경고", "⚡ Crash Alert"},
      {"take_profit_header", "💡 부분 익절 제안", "💡 Partial Take-Profit Suggestion"},
      {"price_fail_header", "⚠️ 가격 조회 실패 경고", "⚠️ Price Fetch Failure"},
      {"rebalance_header", "🔁 리밸런싱 경고", "🔁 Rebalancing Alert"},
      {"goal_reached_header", "🎯 [목표가 도달]", "🎯 [Goal Price Reached]"},
      {"label_stock", "종목", "Stock"},
      {"label_time", "시각", "Time"},
      {"label_cur_price", "현재가", "Price"},
      {"label_peak_price", "피크가", "Peak"},
      {"label_trail_line", "Trail선", "Trail"},
      {"label_peak_drop", "피크 대비 하락", "Drop from peak"},
      {"label_distance", "거리", "Distance"},
      {"label_sl_line", "손절선", "Stop"},
      {"label_risk", "리스크", "Risk"},
      {"label_pnl", "손익", "P&L"},
      {"label_total_buy", "총 매수", "Total Buy"},
      {"label_total_eval", "총 평가", "Total Eval"},
      {"label_near_criteria", "NEAR 기준", "NEAR threshold"},
      {"label_prev_close", "전일종가", "Prev Close"},
      {"label_change_rate", "변동률", "Change"},
      {"label_profit_rate", "수익률", "Return"},
      {"label_criteria", "기준", "threshold"},
      {"label_suggest", "제안", "Suggestion"},
      {"label_sell_pct", "물량 익절", "position sell"},
      {"label_reason", "사유", "Reason"},
      {"label_daily_once", "(동일 종목은 하루 1회만 알림)", "(alert sent once per day per stock)"},
      {"label_goal_price", "목표가", "Goal Price"},
      {"label_buy_price", "매수가", "Buy Price"},
      {"label_profit_pct", "수익률", "Return"},
      {"label_eval_pnl", "평가손익", "Eval P&L"},
      {"label_qty", "수량", "Qty"},
      {"label_shares", "주", "shs"},
      {"label_won", "원", ""},
      {"monthly_report_header", "📈 월간 통계 리포트 ({period})", "📈 Monthly Stats Report ({period})"},
      {"monthly_total_alerts", "- 총 알림: {count}건", "- Total alerts: {count}"},
      {"monthly_level", "- 레벨: {data}", "- Level: {data}"},
      {"monthly_type", "- 유형: {data}", "- Type: {data}"},
      {"monthly_top_stocks", "- TOP 종목: {data}", "- Top stocks: {data}"},
      {"evt_price_fail", "가격조회실패", "PriceFetchFailed"},
      {"evt_rebalance", "리밸런싱경고", "RebalancingAlert"},
      {"evt_crash", "급락경고", "CrashAlert"},
      {"evt_take_profit", "부분익절제안", "TakeProfitSuggestion"},
      {"evt_sl_near", "손절근접경고", "StopLossNear"},
      {"evt_sl_trigger", "손절알림", "StopLossTrigger"},
      {"evt_goal_reached", "목표가도달", "GoalReached"},
      {"evt_trail_near", "트레일근접경고", "TrailStopNear"},
      {"evt_trail_trigger", "매도알림", "TrailStopTrigger"},
      {"evt_hourly", "1시간요약", "HourlySummary"},
      {"evt_daily", "일일요약", "DailySummary"},
      {"evt_report", "16시리포트", "AfterCloseReport"},
      {"evt_monthly", "월간통계", "MonthlyStats"},
      {"portfolio_label", "포트폴리오", "Portfolio"},
      {"nav_dashboard", "대시보드", "Dashboard"},
      {"nav_stocks", "종목 관리", "Stocks"},
      {"nav_chart", "차트", "Chart"},
      {"nav_compare", "차트 비교", "Compare"},
      {"nav_rebalance", "리밸런싱", "Rebalance"},
      {"nav_alerts", "알림", "Alerts"},
      {"nav_settings", "설정", "Settings"},
      {"nav_about", "정보", "About"},
  };
  // Guards the list itself: a row lost from it would otherwise just go unchecked.
  ASSERT_EQ(rows.size(), 80u);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    const StringEntry* e = find_string(r.key);
    // Stops the test at a missing key, since the next lines read through the pointer.
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->ko, r.ko);
    EXPECT_STREQ(e->en, r.en);
    // Needed on each pass, because the previous row left the language at English.
    set_language("ko");
    EXPECT_EQ(t(r.key), r.ko);
    set_language("en");
    // For label_won the English text is empty, so 원 is expected in English too; the other rows
    // expect their own English text.
    EXPECT_EQ(t(r.key), std::string(r.en).empty() ? r.ko : r.en);
  }
}

TEST_F(I18n, SettingsEntriesArePresentWithTheirPlaceholders) {
  const std::vector<std::string> sections = {
      "language",   "webhook",  "trailing",   "market",     "near_alert", "notify",    "adaptive",
      "risk",       "interval", "reactivate", "takeprofit", "crash",      "atr",       "db",
      "time_range", "update",   "font",       "master",     "data",       "rebalance", "templates"};
  int settings = 0;
  for (const auto& e : STRINGS) {
    std::string k = e.key;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. A key with btn_ further in is not counted.
    if (k.rfind("settings_", 0) == 0 || k.rfind("btn_", 0) == 0 || k.rfind("dialog_", 0) == 0 ||
        k.rfind("reset_state_", 0) == 0)
      ++settings;
  }
  // One total for the four prefixes together, the settings_section_ entries included. Moving an
  // entry from one prefix to another leaves it unchanged.
  EXPECT_EQ(settings, 60);
  for (const auto& s : sections) EXPECT_NE(find_string("settings_section_" + s), nullptr) << s;

  struct Case {
    const char* key;
    std::vector<std::string> placeholders;
  };
  // Names are listed without braces, which the search adds. Searching for {ks} rather than ks
  // keeps a bare word in the text from passing.
  const std::vector<Case> cases = {
      {"settings_master_note", {"src"}},
      {"settings_master_done", {"count"}},
      {"settings_master_fail", {"msg"}},
      {"settings_master_total", {"total", "ks", "kq"}},
  };
  for (const auto& c : cases) {
    const StringEntry* e = find_string(c.key);
    ASSERT_NE(e, nullptr) << c.key;
    for (const auto& p : c.placeholders) {
      EXPECT_NE(std::string(e->ko).find("{" + p + "}"), std::string::npos) << c.key << " ko " << p;
      EXPECT_NE(std::string(e->en).find("{" + p + "}"), std::string::npos) << c.key << " en " << p;
    }
  }
}

TEST_F(I18n, KoreanAndEnglishUsePlaceholdersAlike) {
  // Group 1 holds the name between the braces. Braces are excluded inside it, so a match cannot
  // run from one placeholder into the next.
  const std::regex ph("\\{([^{}]*)\\}");
  for (const auto& e : STRINGS) {
    // An empty English text has no placeholders to compare, and lookup uses the Korean text in its
    // place.
    if (std::string(e.en).empty()) continue;
    auto names = [&](const std::string& s) {
      // A set, so each language may order or repeat its placeholders freely. Both texts of
      // next_check give market, minutes and risk.
      std::set<std::string> out;
      // The default-built iterator marks the end. The matches point into s, which lives until the
      // call returns, and the set keeps copies of the names.
      for (std::sregex_iterator it(s.begin(), s.end(), ph), end; it != end; ++it) out.insert((*it)[1]);
      return out;
    };
    EXPECT_EQ(names(e.ko), names(e.en)) << e.key;
  }
}

TEST_F(I18n, SetLanguageAcceptsOnlyLowerCaseKoAndEn) {
  struct Case {
    std::string given, expected;
  };
  const std::vector<Case> cases = {{"en", "en"}, {"ko", "ko"}, {"fr", "ko"},
                                   {"EN", "ko"}, {"", "ko"},   {" en", "ko"}};
  for (const auto& c : cases) {
    // Starting from English shows that a refused value switches to Korean. Without this, fr after
    // ko would look the same as a call that changed nothing.
    set_language("en");
    set_language(c.given);
    EXPECT_EQ(get_language(), c.expected) << "'" << c.given << "'";
  }
}

TEST_F(I18n, LooksUpTheCurrentLanguageThenKoreanThenTheKey) {
  EXPECT_EQ(t("monitoring_start"), "모니터링 시작");
  EXPECT_EQ(t("label_won"), "원");
  EXPECT_EQ(t("settings_language_ko"), "한국어 (Korean)");
  set_language("en");
  EXPECT_EQ(t("monitoring_start"), "Monitoring started");
  // Falls back to Korean because the English text is empty.
  EXPECT_EQ(t("label_won"), "원");
  EXPECT_EQ(t("settings_language_ko"), "한국어 (Korean)");
  // An unknown key comes back as it was given, with or without values, so a missing entry shows up
  // as its key on screen instead of failing.
  EXPECT_EQ(t("no_such_key"), "no_such_key");
  EXPECT_EQ(t("no_such_key", {{"name", "x"}}), "no_such_key");
  set_language("ko");
  EXPECT_EQ(t("no_such_key"), "no_such_key");
  EXPECT_EQ(t("no_such_key", {{"name", "x"}}), "no_such_key");
}

TEST_F(I18n, SubstitutesAllPlaceholdersOrNone) {
  struct Case {
    const char* lang;
    const char* key;
    TParams params;
    std::string expected;
  };
  // Substitution is all or nothing. With only name given, fetch_failed keeps all three
  // placeholders, {name} included, because count and error are missing. Booleans are written as
  // True and False, and numbers in plain decimal, a negative one with its sign.
  const std::vector<Case> cases = {
      {"ko", "hourly_header", {}, "📊 1시간 요약 | {nows}"},
      {"ko", "hourly_header", {{"nows", "2024-01-15 09:30:00"}}, "📊 1시간 요약 | 2024-01-15 09:30:00"},
      {"ko", "fetch_failed", {{"name", "삼성전자"}}, "조회 실패: {name} (#{count}) | {error}"},
      {"ko",
       "fetch_failed",
       {{"name", "삼성전자"}, {"count", 3}, {"error", "timeout"}},
       "조회 실패: 삼성전자 (#3) | timeout"},
      {"ko", "ph_cleanup_done", {{"days", 365}}, "price_history cleanup 완료 (보관 365일)"},
      {"ko",
       "next_check",
       {{"minutes", 30}, {"risk", "LOW"}, {"market", true}},
       "다음 체크: 30분 후 | 리스크=LOW | 장중=True"},
      {"en",
       "next_check",
       {{"minutes", 120}, {"risk", "HIGH"}, {"market", false}},
       "Next check: 120m | risk=HIGH | market=False"},
      // Values the text does not use are ignored.
      {"ko", "monitoring_start", {{"unused", 1}}, "모니터링 시작"},
      {"en",
       "alert_blocked",
       {{"reasons", "Weekend, Off-hours"}, {"extra", "x"}},
       "Alerts blocked: Weekend, Off-hours"},
      // Values are inserted as they are, braces included, without being read again.
      {"ko", "backfill_error", {{"error", "{oops}"}}, "백필 오류(무시): {oops}"},
      {"en",
       "settings_master_total",
       {{"total", 2724}, {"ks", 950}, {"kq", -1}},
       "2724 stocks in total (KOSPI 950 / KOSDAQ -1)"},
      {"ko", "monthly_total_alerts", {{"count", 0LL}}, "- 총 알림: 0건"},
      {"ko", "monthly_report_header", {{"period", std::string("2024-01")}}, "📈 월간 통계 리포트 (2024-01)"},
  };
  for (const auto& c : cases) {
    // Each case sets its own language, so the order of the cases does not matter.
    set_language(c.lang);
    EXPECT_EQ(t(c.key, c.params), c.expected) << c.key;
  }
}

TEST_F(I18n, LanguageIsSafeToChangeWhileOthersLookUp) {
  std::vector<std::thread> threads;
  // Thread 0 makes 2000 language changes while the other three do 2000 lookups each.
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value, because the loop changes it while the threads are already
    // running.
    threads.emplace_back([i] {
      for (int n = 0; n < 2000; ++n) {
        if (i == 0) {
          set_language(n % 2 ? "en" : "ko");
        } else {
          std::string s = t("fetching_price", {{"name", "X"}});
          // Either language is right, as the switch may fall before or after the lookup. What must
          // not appear is a mix of the two or an unfilled {name}.
          EXPECT_TRUE(s == "X 가격 조회 중..." || s == "Fetching price: X...") << s;
        }
      }
    });
  }
  // Every thread must be joined before the vector goes away, since destroying a joinable
  // std::thread ends the program.
  for (auto& th : threads) th.join();
}

}  // namespace
}  // namespace qv
