/*
 * Stores daily price bars by code and day, and for each code the earliest day asked for, in two
 * SQLite tables. The public functions that read or write first create missing tables, so callers
 * need no set-up call. Days are compared as text, which matches date order only in the YYYY-MM-DD
 * form.
 */
#include "core/storage/daily_bars.h"

namespace qv {

namespace {

// A missing price becomes NULL, which get_opt reads back as nullopt, so it stays distinct from a
// price of 0.
void bind_opt(sql::Statement& st, int index, const std::optional<double>& v) {
  if (v)
    st.bind(index, *v);
  else
    st.bind(index, nullptr);
}

std::optional<double> get_opt(const sql::Statement& st, const char* col) {
  if (st.is_null(col)) return std::nullopt;
  return st.get_double(col);
}

}  // namespace

void ensure_daily_bars_table(sql::Connection& conn) {
  conn.exec(
      "CREATE TABLE IF NOT EXISTS daily_bars (code TEXT NOT NULL, day TEXT NOT NULL, open REAL, high REAL, "
      "low REAL, close REAL NOT NULL, PRIMARY KEY (code, day)) WITHOUT ROWID");
  conn.exec(
      "CREATE TABLE IF NOT EXISTS daily_bars_asked (code TEXT PRIMARY KEY, from_day TEXT NOT NULL) WITHOUT "
      "ROWID");
}

void store_daily_bars(sql::Connection& conn, const std::string& ticker, const std::vector<DailyBar>& bars) {
  ensure_daily_bars_table(conn);
  sql::Transaction tx(conn);
  auto st = conn.prepare(
      "INSERT INTO daily_bars (code, day, open, high, low, close) VALUES (?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (code, day) DO UPDATE SET open = excluded.open, high = excluded.high, low = excluded.low, "
      "close = excluded.close");
  for (const DailyBar& b : bars) {
    // The close column is NOT NULL, so one bar without a close would fail the insert and abort the
    // whole batch. Only the day's length is checked.
    if (!b.close || b.day.size() != 10) continue;
    st.bind(1, ticker).bind(2, b.day);
    bind_opt(st, 3, b.open);
    bind_opt(st, 4, b.high);
    bind_opt(st, 5, b.low);
    st.bind(6, *b.close);
    st.run();
    // SQLite refuses new bindings on a stepped statement until it is reset.
    st.reset();
  }
  tx.commit();
}

std::vector<DailyBar> list_daily_bars(sql::Connection& conn, const std::string& ticker,
                                      const std::string& from_day) {
  ensure_daily_bars_table(conn);
  auto st = conn.prepare(
      "SELECT day, open, high, low, close FROM daily_bars WHERE code = ? AND day >= ? ORDER BY day");
  st.bind_all(ticker, from_day);
  std::vector<DailyBar> out;
  while (st.step())
    out.push_back({st.get_text("day"), get_opt(st, "open"), get_opt(st, "high"), get_opt(st, "low"),
                   get_opt(st, "close")});
  return out;
}

std::string daily_bars_asked_from(sql::Connection& conn, const std::string& ticker) {
  ensure_daily_bars_table(conn);
  auto st = conn.prepare("SELECT from_day FROM daily_bars_asked WHERE code = ?");
  st.bind_all(ticker);
  return st.step() ? st.get_text(0) : std::string();
}

void set_daily_bars_asked_from(sql::Connection& conn, const std::string& ticker, const std::string& day) {
  ensure_daily_bars_table(conn);
  // The stored day only moves back: with 2024-03-01 stored, 2024-05-01 changes nothing, while
  // 2023-12-01 replaces it.
  auto st = conn.prepare(
      "INSERT INTO daily_bars_asked (code, from_day) VALUES (?, ?) ON CONFLICT (code) DO UPDATE SET "
      "from_day = min(from_day, excluded.from_day)");
  st.bind_all(ticker, day);
  st.run();
}

}  // namespace qv
