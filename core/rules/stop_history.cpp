/*
 * Loads a holding's daily bars from its start day onwards out of the database, fetching days
 * missing at either end when asked to. load_stop_history reads the stored bars, lists the missing
 * ranges in pieces, stores each piece as it arrives and then reads everything again, so a failure
 * halfway keeps the earlier pieces. Failures end up in the result's error text instead of being
 * thrown. Days are compared as YYYY-MM-DD text, whose order is also date order.
 */
#include "core/rules/stop_history.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "core/base/clock.h"
#include "core/storage/daily_bars.h"
#include "core/storage/db.h"

namespace qv {

namespace {

constexpr int MAX_YEARS = 10;

// The same day `years` later (or earlier); 29 February becomes the 28th in other years.
std::string add_years(const std::string& day, int years) {
  LocalTime t;
  if (!parse_date(day, t)) return day;
  int y = t.year + years;
  int d = (t.month == 2 && t.day == 29) ? 28 : t.day;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, t.month, d);
  return buf;
}

std::string next_day(const std::string& day) {
  LocalTime t;
  if (!parse_date(day, t)) return day;
  t.hour = 12;  // away from any daylight-saving edge
  return format_date(to_local(from_local(t) + std::chrono::hours(24)));
}

bool valid_day(const std::string& day) {
  LocalTime t;
  return parse_date(day, t);
}

std::vector<Bar> to_bars(const std::vector<DailyBar>& rows) {
  std::vector<Bar> out;
  out.reserve(rows.size());
  for (const DailyBar& r : rows) {
    Bar b;
    b.date = r.day;
    b.open = r.open;
    b.high = r.high;
    b.low = r.low;
    b.close = r.close;
    out.push_back(std::move(b));
  }
  return out;
}

std::vector<DailyBar> to_rows(const std::vector<Bar>& bars) {
  std::vector<DailyBar> out;
  out.reserve(bars.size());
  for (const Bar& b : bars) out.push_back({b.date, b.open, b.high, b.low, b.close});
  return out;
}

// [from, to) in pieces of at most a year.
std::vector<std::pair<std::string, std::string>> year_pieces(const std::string& from, const std::string& to) {
  std::vector<std::pair<std::string, std::string>> out;
  // Each piece starts on the exclusive end of the one before, so no day is skipped or asked twice:
  // 2022-03-01 to 2024-01-10 splits at 2023-03-01.
  for (std::string a = from; a < to;) {
    const std::string b = std::min(add_years(a, 1), to);
    out.emplace_back(a, b);
    a = b;
  }
  return out;
}

}  // namespace

std::string stop_history_start(const std::string& buy_date, const std::string& first_stored,
                               const std::string& today) {
  const std::string floor = add_years(today, -MAX_YEARS);
  // With today at 2024-06-10, a purchase on 2010-01-05 starts at 2014-06-10, and a buy date in the
  // future starts today.
  if (valid_day(buy_date)) return std::clamp(buy_date, floor, today);
  if (valid_day(first_stored)) return std::max(first_stored, floor);
  return add_years(today, -1);
}

StopHistory load_stop_history(const Position& p, bool fetch, const std::function<void(int, int)>& progress) {
  StopHistory out;
  const std::string ticker = p.ticker();
  const std::string today = format_date(local_now());
  try {
    DB db;
    auto& conn = db.connection();
    std::vector<DailyBar> stored = list_daily_bars(conn, ticker);
    // The front and back of the list are taken as its earliest and latest day, so the rows must
    // come in ascending order; the lower_bound below needs that too.
    out.from = stop_history_start(p.buy_date, stored.empty() ? "" : stored.front().day, today);
    if (fetch) {
      // The end is exclusive: tomorrow, so that today's bar (still moving) is asked for too.
      const std::string end = next_day(today);
      std::vector<std::pair<std::string, std::string>> wanted;
      // With nothing stored, the head runs up to tomorrow and covers the whole range, which is why
      // the tail below needs stored bars.
      std::string head_end = stored.empty() ? end : stored.front().day;
      // Days before the first stored bar that an earlier fetch found empty are not asked again.
      if (const std::string asked = daily_bars_asked_from(conn, ticker); !stored.empty() && !asked.empty())
        head_end = std::min(head_end, asked);
      const bool head = out.from < head_end;
      if (head) {
        auto pieces = year_pieces(out.from, head_end);
        wanted.insert(wanted.end(), pieces.begin(), pieces.end());
      }
      if (!stored.empty() && stored.back().day < today) {
        // Starts on the last stored day itself, not the day after, so a bar saved while its day
        // was still running is fetched again.
        auto tail = year_pieces(stored.back().day, end);
        wanted.insert(wanted.end(), tail.begin(), tail.end());
      }
      auto client = market_data();
      int done = 0;
      for (const auto& [a, b] : wanted) {
        // Checked inside the loop, so a missing client is an error only when there is something to
        // fetch.
        if (!client) {
          out.error = "market data not available";
          break;
        }
        HistoryQuery q;
        q.start = a;
        q.end = b;
        q.interval = "1d";
        History h = client->history(ticker, q);
        if (!h.ok()) {
          out.error = h.error;
          break;
        }
        store_daily_bars(conn, ticker, to_rows(h.bars));
        if (progress) progress(++done, static_cast<int>(wanted.size()));
      }
      if (!wanted.empty()) stored = list_daily_bars(conn, ticker);
      // Recorded only after every piece succeeded. Marking the start after a broken fetch would
      // make later calls skip days that were never received.
      if (head && out.error.empty() && !stored.empty()) set_daily_bars_asked_from(conn, ticker, out.from);
    }
    // Stored bars may reach back before the start day, so the earlier ones are left out of the
    // result.
    auto first = std::lower_bound(stored.begin(), stored.end(), out.from,
                                  [](const DailyBar& r, const std::string& d) { return r.day < d; });
    out.bars = to_bars(std::vector<DailyBar>(first, stored.end()));
  } catch (const std::exception& e) {
    // An error already noted by the fetch loop is the earlier cause and isn't overwritten.
    if (out.error.empty()) out.error = e.what();
  }
  return out;
}

}  // namespace qv
