#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/storage/state.h"

// What the alert history page computes: the look of a type, the filter and search, the summary
// line of a message, the statistics and the CSV export.
namespace qv {

// A type's colour (a key of the theme's colour table) and emoji; an unknown type is `muted` without emoji.
struct AlertTypeStyle {
  std::string_view colour;
  std::string_view emoji;
};
AlertTypeStyle alert_type_style(std::string_view type);
// The row colour of a level: TRIGGER red, NEAR yellow, SUMMARY blue, anything else (INFO) muted.
std::string_view alert_level_colour(std::string_view level);

// The filter buttons, in their two rows; "전체" shows every type.
inline constexpr std::string_view FILTER_ALL = "전체";
inline constexpr std::array<std::string_view, 6> FILTER_ROW_1 = {
    "전체", "매도알림", "손절알림", "급락경고", "트레일근접경고", "손절근접경고"};
// Not a type: entries that some channel did not accept.
inline constexpr std::string_view FILTER_FAILED = "전송 실패";
inline constexpr std::array<std::string_view, 7> FILTER_ROW_2 = {
    "목표가도달", "부분익절제안", "리밸런싱경고", "월간통계", "1시간요약", "일일요약", FILTER_FAILED};

// The "유형" cell: the emoji, a space and the type (just the type when it has no emoji).
std::string alert_type_cell(std::string_view type);
// The "내용" cell: of the trimmed, non-empty lines, the second when there are two or more, else the first.
std::string summary_line(std::string_view message);

// The search text as it is compared: trimmed and lower-cased (Unicode).
std::string normalize_search(std::string_view text);
std::string lower_text(std::string_view text);
// The detail box's delivery log: a heading and one line per channel ("✅ name (type)" or
// "❌ name (type): reason"), with a note when no channel took the alert; empty for an entry without
// a log. In the current language.
std::string delivery_log_lines(const AlertEvent& e);
// What the detail box shows: the message, then after an empty line the delivery log when there is one.
std::string detail_text(const AlertEvent& e);
// The detail box's height in text lines: as many as the text has, at least 4 (an entry without a log),
// at most 12 (longer texts scroll), so that a delivery log is seen without scrolling.
inline constexpr int DETAIL_MIN_LINES = 4;
inline constexpr int DETAIL_MAX_LINES = 12;
int detail_lines(std::string_view text);

// Whether an entry passes the type filter (FILTER_FAILED: some channel did not accept it) and the
// (normalised) search text, which is looked for in the name, code, type and message.
bool alert_matches(const AlertEvent& e, std::string_view filter, std::string_view search);
// Indexes of the entries that pass, in their order.
std::vector<size_t> filter_alerts(const std::vector<AlertEvent>& all, std::string_view filter,
                                  std::string_view search);
std::string shown_count_text(size_t n);  // "{n}건 표시"
std::string count_text(long long n);     // "{n}건"

// The table's order: a column and its direction, or (column -1) the history's own, newest first.
struct HistorySort {
  int column = -1;
  bool descending = true;
  bool operator==(const HistorySort&) const = default;
};
// A click on a heading: a new column sorts descending, the same column next ascending, then the
// history's order again.
HistorySort next_history_sort(HistorySort now, int clicked);

struct CountBar {
  std::string label;
  int count = 0;
};

struct HistoryStats {
  int total = 0;
  int urgent = 0;  // 급락경고, 매도알림, 손절알림
  int today = 0;
  // "first  ~  last", one date, or "데이터 없음" for no entries; nullopt when entries exist but none
  // has a time (the range then stays as it was).
  std::optional<std::string> range;
  std::vector<CountBar> types;     // the 8 most frequent, ties in order of first occurrence
  std::vector<CountBar> holdings;  // "{name} ({code})", the 5 most frequent, summaries left out
  std::array<int, 7> weekdays{};   // Monday first
};
// `today` is YYYY-MM-DD.
HistoryStats history_stats(const std::vector<AlertEvent>& all, std::string_view today);

// A bar's length: the whole part of full × count ÷ largest, at least `minimum`.
int bar_length(int count, int largest, int full, int minimum);

// The export file: UTF-8 with a byte-order mark, header 시간,유형,레벨,종목코드,종목명,메시지, one record
// per entry with line breaks in the message turned into spaces, CR LF line ends.
std::string history_csv(const std::vector<AlertEvent>& entries);
// "Quorvane_alerts_YYYYMMDD_HHMM.csv".
std::string export_file_name(const LocalTime& now);

}  // namespace qv
