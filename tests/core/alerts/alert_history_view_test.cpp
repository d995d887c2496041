/*
 * Checks the functions that turn stored alerts into what a history view shows: styles, filtered
 * rows, detail text, statistics, a CSV export and the sort order. Each test builds its own events,
 * mostly through one helper, passes them in and compares plain return values, so the tests share
 * no state and can run in any order. Filtering returns positions in the caller's list, not copies,
 * and expects a search text that has been normalized first. Statistics and export take the events
 * directly.
 */
#include "core/alerts/alert_history_view.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// Leaves the delivery log unset, which differs from an empty log. The level defaults to SUMMARY,
// so an otherwise blank event still has one.
AlertEvent ev(std::string ts, std::string type, std::string code = "", std::string name = "",
              std::string message = "", std::string level = "SUMMARY") {
  AlertEvent e;
  e.ts = std::move(ts);
  e.type = std::move(type);
  e.code = std::move(code);
  e.name = std::move(name);
  e.message = std::move(message);
  e.level = std::move(level);
  return e;
}

TEST(AlertHistoryView, TypeStyleAndCell) {
  // Known types have a colour and an emoji. An unknown one is shown muted and without an emoji,
  // and its cell is then the bare name with no leading space.
  EXPECT_EQ(alert_type_style("매도알림").colour, "red");
  EXPECT_EQ(alert_type_style("매도알림").emoji, "🔴");
  EXPECT_EQ(alert_type_style("리밸런싱경고").colour, "orange");
  EXPECT_EQ(alert_type_style("TrailStopTrigger").colour, "muted");
  EXPECT_EQ(alert_type_style("TrailStopTrigger").emoji, "");
  EXPECT_EQ(alert_type_cell("급락경고"), "📉 급락경고");
  EXPECT_EQ(alert_type_cell("TrailStopTrigger"), "TrailStopTrigger");
  EXPECT_EQ(alert_level_colour("TRIGGER"), "red");
  EXPECT_EQ(alert_level_colour("NEAR"), "yellow");
  EXPECT_EQ(alert_level_colour("SUMMARY"), "blue");
  EXPECT_EQ(alert_level_colour("INFO"), "muted");
  EXPECT_EQ(alert_level_colour(""), "muted");
}

TEST(AlertHistoryView, SummaryLine) {
  struct Case {
    std::string message, line;
  };
  // The line is the second one that is not blank, trimmed, because the first is usually a heading.
  // With a single such line that one is used, and with none the result is empty.
  const std::vector<Case> cases = {
      {"🚨 매도 알림 (Trailing Stop TRIGGER)\n종목: 삼성전자 (005930)\n현재가: 82,500",
       "종목: 삼성전자 (005930)"},
      {"한 줄짜리 메시지", "한 줄짜리 메시지"},
      {"  헤더  \n\n   \n  둘째 줄  \n셋째", "둘째 줄"},
      {"\n\n  오직 하나 \n", "오직 하나"},
      {"", ""},
      {" \n \n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(summary_line(c.message), c.line) << c.message;
}

TEST(AlertHistoryView, FilterAndSearch) {
  const std::vector<AlertEvent> all = {
      ev("2024-01-15 10:00:00", "매도알림", "005930", "삼성전자", "매도 신호"),
      ev("2024-01-15 09:00:00", "매도알림", "000660", "SK하이닉스", "삼성 대비 약세"),
      ev("2024-01-14 10:00:00", "매도알림", "035420", "NAVER", "naver"),
      ev("2024-01-14 09:00:00", "손절알림", "005930", "삼성전자", "손절"),
      ev("2024-01-13 09:00:00", "TrailStopTrigger", "AAPL", "Apple", "Sell AAPL"),
  };
  struct Case {
    std::string filter, search;
    std::vector<size_t> shown;
  };
  // Filter and search must both match. "매도알림" with "삼성" finds row 0 by name and row 1 by message,
  // but not row 3, whose name matches while its type does not.
  const std::vector<Case> cases = {
      {"전체", "", {0, 1, 2, 3, 4}}, {"매도알림", "", {0, 1, 2}},
      {"매도알림", "삼성", {0, 1}},  // name or message
      {"전체", "  NaVeR ", {2}},     // trimmed, case-insensitive
      {"전체", "005930", {0, 3}},    // code
      {"전체", "손절알림", {3}},     // type
      {"전체", "aapl", {4}},         {"1시간요약", "", {}},
      {"전체", "없는말", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(filter_alerts(all, c.filter, normalize_search(c.search)), c.shown)
        << c.filter << " / " << c.search;
  }
  EXPECT_EQ(shown_count_text(2), "2건 표시");
  EXPECT_EQ(count_text(0), "0건");
  // The letter Ä must be lowered too, so lowering just the ASCII letters would not do.
  EXPECT_EQ(normalize_search("  ÄBC  "), "äbc");
}

TEST(AlertHistoryView, FailedFilterAndDeliveryLogLines) {
  // `old` has no delivery log, so nothing is known about it and it does not count as failed.
  // `no_channel` has an empty log, which means that nobody was reached, and it does.
  AlertEvent old = ev("2024-01-15 09:00:00", "매도알림", "005930", "삼성전자", "m");
  AlertEvent all_ok = old, partly = old, none = old, no_channel = old;
  all_ok.deliveries = DeliveryLog{{"chat", "custom", true, ""}};
  // One failed channel out of two is enough for the failed filter. The blank channel name makes
  // the log line fall back to the type, "discord".
  partly.deliveries = DeliveryLog{{"  ", "discord", false, "HTTP 404"}, {"chat", "custom", true, ""}};
  none.deliveries = DeliveryLog{{"chat", "custom", false, ""}};
  no_channel.deliveries = DeliveryLog{};
  const std::vector<AlertEvent> all = {old, all_ok, partly, none, no_channel};
  EXPECT_EQ(filter_alerts(all, FILTER_FAILED, ""), (std::vector<size_t>{2, 3, 4}));
  EXPECT_EQ(filter_alerts(all, FILTER_FAILED, "삼성"), (std::vector<size_t>{2, 3, 4}));
  EXPECT_EQ(filter_alerts(all, FILTER_FAILED, "없는"), (std::vector<size_t>{}));

  // No log gives no text at all. A failure without a reason gets a standard one, and the closing
  // warning appears only when no channel took the alert, so not for `partly`.
  struct Case {
    const AlertEvent* e;
    const char* lines;
  } cases[] = {
      {&old, ""},
      {&all_ok, "── 전송 기록 ──\n✅ chat (custom)"},
      {&partly, "── 전송 기록 ──\n❌ discord (discord): HTTP 404\n✅ chat (custom)"},
      {&none,
       "── 전송 기록 ──\n❌ chat (custom): 수신 거부\n⚠️ 미전송: 어느 채널도 "
       "받지 "
       "않았습니다."},
      {&no_channel, "── 전송 기록 ──\n⚠️ 미전송: 보낼 채널이 없었습니다."},
  };
  for (const auto& c : cases) EXPECT_EQ(delivery_log_lines(*c.e), c.lines);
}

TEST(AlertHistoryView, DetailTextAndItsHeight) {
  AlertEvent old = ev("2024-01-15 09:00:00", "매도알림", "005930", "삼성전자", "line 1\nline 2");
  AlertEvent logged = old;
  logged.deliveries = DeliveryLog{{"chat", "custom", false, "timed out"}, {"", "telegram", true, ""}};
  EXPECT_EQ(detail_text(old), "line 1\nline 2");
  EXPECT_EQ(detail_text(logged),
            "line 1\nline 2\n\n── 전송 기록 ──\n❌ chat (custom): timed out\n✅ telegram (telegram)");
  // The height follows the number of lines but stays between 4 and 12. The logged text has two
  // message lines, a blank one and three log lines, so 6; thirty line breaks would make 31 and are
  // cut to 12.
  const struct {
    std::string text;
    int lines;
  } cases[] = {{"", 4},
               {"a", 4},
               {detail_text(old), 4},
               {detail_text(logged), 6},
               {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12", 12},
               {std::string(30, '\n'), 12}};
  for (const auto& c : cases) EXPECT_EQ(detail_lines(c.text), c.lines) << c.text;
}

TEST(AlertHistoryView, CardsAndRange) {
  // Newest first, as the range expects. The last event has no time: it counts in the total but not
  // for today or the range.
  const std::vector<AlertEvent> all = {
      ev("2024-01-15 10:00:00", "급락경고", "005930", "삼성전자", "", "NEAR"),
      ev("2024-01-15 09:00:00", "매도알림", "005930", "삼성전자", "", "TRIGGER"),
      ev("2024-01-12 09:00:00", "손절알림", "000660", "SK하이닉스", "", "TRIGGER"),
      ev("2024-01-10 09:00:00", "트레일근접경고", "000660", "SK하이닉스", "", "NEAR"),
      ev("", "일일요약", "", "포트폴리오"),
  };
  HistoryStats s = history_stats(all, "2024-01-15");
  EXPECT_EQ(s.total, 5);
  EXPECT_EQ(s.urgent, 3);  // 급락경고 counts although its level is NEAR
  EXPECT_EQ(s.today, 2);
  EXPECT_EQ(s.range, "2024-01-10  ~  2024-01-15");

  EXPECT_EQ(history_stats({all[0]}, "2024-01-15").range, "2024-01-15");
  // Two events on one day still show both ends, while a single event above shows just its date.
  EXPECT_EQ(history_stats({all[0], all[1]}, "x").range, "2024-01-15  ~  2024-01-15");
  EXPECT_EQ(history_stats({}, "2024-01-15").range, "데이터 없음");
  // Events without a usable date give no range at all, unlike the empty list, which has its own
  // text.
  EXPECT_FALSE(history_stats({all[4]}, "2024-01-15").range.has_value());  // stays as it was
}

TEST(AlertHistoryView, TypeBarsTopEightTiesInFirstOccurrence) {
  std::vector<AlertEvent> all;
  const char* types[] = {"월간통계",   "1시간요약",    "일일요약",     "16시리포트", "가격조회실패",
                         "목표가도달", "부분익절제안", "리밸런싱경고", "급락경고"};
  // Nine types occur once each, then 급락경고 a second time, which lifts it from last to first. The
  // other eight tie and keep their order, so 리밸런싱경고 is ninth and drops out.
  for (const char* t : types) all.push_back(ev("2024-01-15 10:00:00", t));
  all.push_back(ev("2024-01-15 10:00:00", "급락경고"));
  all.push_back(ev("2024-01-15 10:00:00", ""));  // no type: not counted
  HistoryStats s = history_stats(all, "");
  ASSERT_EQ(s.types.size(), 8u);
  EXPECT_EQ(s.types[0].label, "급락경고");
  EXPECT_EQ(s.types[0].count, 2);
  EXPECT_EQ(s.types[1].label, "월간통계");
  EXPECT_EQ(s.types[7].label, "부분익절제안");
}

TEST(AlertHistoryView, HoldingBarsLeaveSummariesOut) {
  // The first three are summaries and are left out even though they carry a code. The last has no
  // code and is left out too, and a missing name is shown as "?".
  const std::vector<AlertEvent> all = {
      ev("2024-01-15 10:00:00", "일일요약", "005930", "삼성전자"),
      ev("2024-01-15 10:00:00", "1시간요약", "005930", "삼성전자"),
      ev("2024-01-15 10:00:00", "16시리포트", "005930", "삼성전자"),
      ev("2024-01-15 10:00:00", "매도알림", "000660", "SK하이닉스"),
      ev("2024-01-15 10:00:00", "매도알림", "000660", "SK하이닉스"),
      ev("2024-01-15 10:00:00", "급락경고", "035420", ""),
      ev("2024-01-15 10:00:00", "리밸런싱경고", "", "포트폴리오"),
  };
  HistoryStats s = history_stats(all, "");
  ASSERT_EQ(s.holdings.size(), 2u);
  EXPECT_EQ(s.holdings[0].label, "SK하이닉스 (000660)");
  EXPECT_EQ(s.holdings[0].count, 2);
  EXPECT_EQ(s.holdings[1].label, "? (035420)");
}

TEST(AlertHistoryView, WeekdaysMondayFirstUnreadableSkipped) {
  // 2024-01-13 is a Saturday, index 5 when Monday is 0. Times that cannot be read are skipped
  // instead of falling on some default day.
  const std::vector<AlertEvent> saturday = {ev("2024-01-13 10:00:00", "매도알림"),
                                            ev("2024-01-13 11:00:00", "매도알림"), ev("garbage", "매도알림"),
                                            ev("", "매도알림")};
  HistoryStats s = history_stats(saturday, "");
  EXPECT_EQ(s.weekdays, (std::array<int, 7>{0, 0, 0, 0, 0, 2, 0}));
  // The arguments are value, largest value, full length and least length. 1 of 3 at 180 gives 60,
  // 1 of 100 would give 1.8 and is raised to 4, and a largest value of 0 gives the least length
  // without a division.
  EXPECT_EQ(bar_length(2, 2, 36, 2), 36);
  EXPECT_EQ(bar_length(0, 2, 36, 2), 2);
  EXPECT_EQ(bar_length(0, 0, 36, 2), 2);
  EXPECT_EQ(bar_length(1, 3, 180, 4), 60);
  EXPECT_EQ(bar_length(1, 100, 180, 4), 4);
}

TEST(AlertHistoryView, CsvBytes) {
  const std::vector<AlertEvent> entries = {
      ev("2024-01-15 10:00:00", "매도알림", "005930", "삼성전자", "첫 줄\n둘째, \"인용\" 줄\r\n끝",
         "TRIGGER"),
      ev("", "", "", "", ""),
  };
  // The byte order mark lets spreadsheets recognise UTF-8. Line breaks inside a message, "\n" or
  // "\r\n", become one space so each alert stays on one row, and quotes are doubled. SUMMARY in
  // the blank row comes from the helper's default.
  const std::string expected =
      "\xEF\xBB\xBF"
      "시간,유형,레벨,종목코드,종목명,메시지\r\n"
      "2024-01-15 10:00:00,매도알림,TRIGGER,005930,삼성전자,\"첫 줄 둘째, \"\"인용\"\" 줄 끝\"\r\n"
      ",,SUMMARY,,,\r\n";
  EXPECT_EQ(history_csv(entries), expected);
  EXPECT_EQ(history_csv({}), "\xEF\xBB\xBF시간,유형,레벨,종목코드,종목명,메시지\r\n");
}

TEST(AlertHistoryView, ExportFileName) {
  // One-digit parts are chosen so that missing zero padding in the date or time would show.
  LocalTime t;
  t.year = 2024;
  t.month = 3;
  t.day = 5;
  t.hour = 9;
  t.minute = 7;
  EXPECT_EQ(export_file_name(t), "Quorvane_alerts_20240305_0907.csv");
}

}  // namespace
// Clicking the same column goes from descending to ascending to unsorted. Another column starts at
// descending whatever the old direction was, and a click on column -1 clears the sort.
TEST(HistorySortTest, ClicksCycleDownUpAndBack) {
  struct Case {
    HistorySort now;
    int clicked;
    HistorySort want;
  } cases[] = {
      {{}, 2, {2, true}},         {{2, true}, 2, {2, false}}, {{2, false}, 2, {}},
      {{2, false}, 4, {4, true}}, {{2, true}, 0, {0, true}},  {{2, true}, -1, {}},
  };
  for (const auto& c : cases) {
    const HistorySort got = next_history_sort(c.now, c.clicked);
    EXPECT_EQ(got, c.want) << c.now.column << (c.now.descending ? " down, click " : " up, click ")
                           << c.clicked;
  }
}

}  // namespace qv
