/*
 * Turns recorded alerts into what a history view shows: styles and cell texts, filtered indexes, a
 * detail text with its delivery log, statistics, a CSV export and the sort order. The functions
 * keep no state; they read their arguments and return new values, and only delivery_log_lines also
 * depends on the current language. A search text goes through normalize_search once, then
 * filter_alerts hands it to alert_matches for each entry. history_stats collects counts and keys
 * in one pass over the entries and lets top rank them.
 */
#include "core/alerts/alert_history_view.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "core/base/csv.h"
#include "core/base/i18n.h"
#include "core/base/text.h"

namespace qv {

namespace {

struct TypeRow {
  // Views of string literals, which live as long as the program, so the styles handed out from
  // kTypes never dangle.
  std::string_view type, colour, emoji;
};

const TypeRow kTypes[] = {
    {"매도알림", "red", "🔴"},
    {"손절알림", "red", "🛑"},
    {"트레일근접경고", "yellow", "⚠️"},
    {"손절근접경고", "yellow", "⚠️"},
    {"목표가도달", "green", "🎯"},
    {"급락경고", "red", "📉"},
    {"부분익절제안", "green", "💰"},
    {"리밸런싱경고", "orange", "⚖️"},
    {"월간통계", "blue", "📆"},
    {"1시간요약", "blue", "📊"},
    {"일일요약", "blue", "📋"},
    {"16시리포트", "blue", "📋"},
    {"가격조회실패", "muted", "❓"},
};

bool is_urgent(std::string_view type) {
  return type == "급락경고" || type == "매도알림" || type == "손절알림";
}
// Decides which entries history_stats keeps out of the holdings ranking. 월간통계 is not among them,
// so such an entry counts there if it has a code.
bool is_summary(std::string_view type) {
  return type == "일일요약" || type == "1시간요약" || type == "16시리포트";
}

// Counts in order of first occurrence, then the `n` largest (a stable sort keeps that order for ties).
std::vector<CountBar> top(const std::vector<std::string>& keys, size_t n) {
  std::vector<CountBar> bars;
  std::map<std::string, size_t> at;
  for (const auto& k : keys) {
    // emplace stores the index the new bar is about to get and changes nothing for a known key.
    // For A, B, B, C with n = 2 the bars are A1, B2, C1, sorted B2, A1, C1, and B and A remain.
    // The indexes hold only until the sort.
    auto [it, fresh] = at.emplace(k, bars.size());
    if (fresh) bars.push_back({k, 0});
    ++bars[it->second].count;
  }
  std::stable_sort(bars.begin(), bars.end(),
                   [](const CountBar& a, const CountBar& b) { return a.count > b.count; });
  if (bars.size() > n) bars.resize(n);
  return bars;
}

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      // A CR LF pair counts as one break, so it gives one space and not two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += ' ';
    } else if (text[i] == '\n') {
      out += ' ';
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

AlertTypeStyle alert_type_style(std::string_view type) {
  for (const auto& r : kTypes)
    if (r.type == type) return {r.colour, r.emoji};
  return {"muted", ""};
}

std::string_view alert_level_colour(std::string_view level) {
  if (level == "TRIGGER") return "red";
  if (level == "NEAR") return "yellow";
  if (level == "SUMMARY") return "blue";
  return "muted";
}

std::string alert_type_cell(std::string_view type) {
  std::string_view emoji = alert_type_style(type).emoji;
  if (emoji.empty()) return std::string(type);
  return std::string(emoji) + " " + std::string(type);
}

std::string summary_line(std::string_view message) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The bound includes size() so that an empty message or one ending in a line break still gets a
  // last, empty pass; find and substr both accept that position. Past it, start is size() + 1 and
  // the loop ends.
  while (start <= message.size()) {
    size_t end = message.find('\n', start);
    if (end == std::string_view::npos) end = message.size();
    std::string line = trim(message.substr(start, end - start));
    if (!line.empty()) lines.push_back(std::move(line));
    if (lines.size() == 2) break;
    start = end + 1;
  }
  if (lines.size() >= 2) return lines[1];
  return lines.empty() ? std::string() : lines[0];
}

std::string lower_text(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the machine's language: under Turkish rules
  // "I" becomes a dotless ı and would no longer match "i".
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string normalize_search(std::string_view text) { return lower_text(trim(text)); }

bool alert_matches(const AlertEvent& e, std::string_view filter, std::string_view search) {
  // Compared before the types, because FILTER_FAILED is no type and would match no entry as one.
  // An empty filter passes everything, like FILTER_ALL.
  if (filter == FILTER_FAILED) {
    if (!e.any_failed()) return false;
  } else if (!filter.empty() && filter != FILTER_ALL && e.type != filter) {
    return false;
  }
  if (search.empty()) return true;
  // Only the fields are lower-cased here, so a search text with capitals finds nothing unless it
  // went through normalize_search. Each field is searched alone; a text running from the name into
  // the code does not match.
  for (const std::string* field : {&e.name, &e.code, &e.type, &e.message})
    if (lower_text(*field).find(search) != std::string::npos) return true;
  return false;
}

std::vector<size_t> filter_alerts(const std::vector<AlertEvent>& all, std::string_view filter,
                                  std::string_view search) {
  // Indexes into `all`, so they are good only until that list changes.
  std::vector<size_t> out;
  for (size_t i = 0; i < all.size(); ++i)
    if (alert_matches(all[i], filter, search)) out.push_back(i);
  return out;
}

std::string delivery_log_lines(const AlertEvent& e) {
  // No log at all differs from an empty one: the first gives no text, the second the heading and
  // the note that no channel was set up.
  if (!e.deliveries) return {};
  const bool en = get_language() == "en";
  std::string out = en ? "── Delivery ──" : "── 전송 기록 ──";
  for (const ChannelDelivery& d : *e.deliveries) {
    std::string name = trim(d.name);
    // A blank name is replaced by the type, which then appears twice, once in the brackets.
    if (name.empty()) name = d.type;
    out += "\n";
    out += d.ok ? "✅ " : "❌ ";
    out += name + " (" + d.type + ")";
    if (!d.ok) out += ": " + (d.error.empty() ? std::string(en ? "not accepted" : "수신 거부") : d.error);
  }
  if (e.deliveries->empty())
    out += en ? "\n⚠️ Undelivered: no channel was set up to send it."
              : "\n⚠️ 미전송: 보낼 채널이 없었습니다.";
  else if (e.undelivered())
    out += en ? "\n⚠️ Undelivered: no channel accepted it."
              : "\n⚠️ 미전송: 어느 채널도 받지 않았습니다.";
  return out;
}

std::string detail_text(const AlertEvent& e) {
  const std::string log = delivery_log_lines(e);
  return log.empty() ? e.message : e.message + "\n\n" + log;
}

int detail_lines(std::string_view text) {
  // Counts breaks plus one, so empty text is one line and is raised to the minimum, while 20 lines
  // are cut to 12.
  const auto lines = 1 + std::count(text.begin(), text.end(), '\n');
  return static_cast<int>(std::clamp<std::ptrdiff_t>(lines, DETAIL_MIN_LINES, DETAIL_MAX_LINES));
}

std::string shown_count_text(size_t n) { return std::to_string(n) + "건 표시"; }
std::string count_text(long long n) { return std::to_string(n) + "건"; }

HistoryStats history_stats(const std::vector<AlertEvent>& all, std::string_view today) {
  HistoryStats s;
  s.total = static_cast<int>(all.size());
  std::vector<std::string> days, types, holdings;
  for (const AlertEvent& e : all) {
    if (is_urgent(e.type)) ++s.urgent;
    // rfind from position 0 is a prefix test. An empty `today` would be a prefix of every time,
    // hence the check before it.
    if (!today.empty() && e.ts.rfind(today, 0) == 0) ++s.today;
    if (!e.ts.empty()) days.push_back(e.ts.substr(0, 10));
    if (!e.type.empty()) types.push_back(e.type);
    if (!e.code.empty() && !is_summary(e.type))
      holdings.push_back((e.name.empty() ? std::string("?") : e.name) + " (" + e.code + ")");
    LocalTime d;
    // Entries whose time is short or not a date still count in the total, just not under a
    // weekday.
    if (e.ts.size() >= 10 && parse_date(e.ts.substr(0, 10), d))
      ++s.weekdays[weekday_of(d.year, d.month, d.day)];
  }
  // Dates written YYYY-MM-DD sort as text in calendar order, so front and back are the first and
  // last day.
  std::sort(days.begin(), days.end());
  if (days.size() >= 2)
    s.range = days.front() + "  ~  " + days.back();
  else if (days.size() == 1)
    s.range = days.front();
  else if (all.empty())
    s.range = "데이터 없음";
  s.types = top(types, 8);
  s.holdings = top(holdings, 5);
  return s;
}

int bar_length(int count, int largest, int full, int minimum) {
  // Avoids a division by zero when nothing was counted.
  if (largest <= 0) largest = 1;
  // Widened before multiplying so that full × count cannot overflow an int. With full 200, count 3
  // and largest 7 this is 600 / 7 = 85.
  const long long len = static_cast<long long>(full) * count / largest;
  return static_cast<int>(std::max<long long>(minimum, len));
}

std::string history_csv(const std::vector<AlertEvent>& entries) {
  std::vector<CsvRow> rows;
  rows.reserve(entries.size() + 1);
  rows.push_back({"시간", "유형", "레벨", "종목코드", "종목명", "메시지"});
  // The cells must keep the order of the header row above.
  for (const AlertEvent& e : entries)
    rows.push_back({e.ts, e.type, e.level, e.code, e.name, one_line(e.message)});
  return write_csv(rows);
}

std::string export_file_name(const LocalTime& now) {
  char buf[64];
  // The name goes down to the minute, so two exports within one minute get the same name.
  std::snprintf(buf, sizeof buf, "Quorvane_alerts_%04d%02d%02d_%02d%02d.csv", now.year, now.month, now.day,
                now.hour, now.minute);
  return buf;
}

HistorySort next_history_sort(HistorySort now, int clicked) {
  // Clicks on column 2 lead from {-1, true} to {2, true}, {2, false} and back to {-1, true}; a
  // click on column 3 in between starts at {3, true}. A negative column gives the history's order
  // at once.
  if (clicked < 0 || now.column != clicked) return {clicked < 0 ? -1 : clicked, true};
  if (now.descending) return {clicked, false};
  return {};
}

}  // namespace qv
