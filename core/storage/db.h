#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/storage/positions.h"
#include "core/storage/sqlite.h"
#include "core/storage/state.h"

// The portfolio database quorvane.db: holdings, state, alert history, price history, trade
// journal and goals. One DB is one connection; open it per operation and let it go. Methods
// throw qv::sql::Error on any database failure (a lock held past the 5-second wait, a full
// disk, a damaged file); only close(), the parsing of stored state and the migrations absorb
// errors. A DB may be created on one thread and used on another, by one thread at a time.
namespace qv {

inline constexpr const char* SERIES_PORTFOLIO = "_PORTFOLIO_";    // total value in won
inline constexpr const char* SERIES_PROFIT_PCT = "_PROFIT_PCT_";  // total return in percent
inline constexpr const char* SOURCE_PORTFOLIO = "portfolio";
inline constexpr const char* SOURCE_BACKFILL = "backfill";
inline constexpr const char* STATE_ALL_KEY = "state_all";

struct PricePoint {
  std::string ts;  // YYYY-MM-DD HH:MM:SS
  double price = 0;
  bool operator==(const PricePoint&) const = default;
};

struct DayValue {
  std::string day;  // YYYY-MM-DD
  double value = 0;
  bool operator==(const DayValue&) const = default;
};

struct PriceRow {
  std::string ts;
  std::string code;
  double price = 0;
  std::string source;
};

struct JournalEntry {
  std::int64_t id = 0;
  std::string ts;
  std::string code;
  std::string name;
  std::string market;
  std::string action;
  double price = 0;
  double qty = 0;
  std::string memo;
  std::string tags;
  double profit = 0;
  double profit_pct = 0;
};

struct Goal {
  std::string ticker;
  double goal_price = 0;
  std::string goal_memo;
  bool goal_active = true;
  bool operator==(const Goal&) const = default;
};

// Which stores the holdings/state/history functions use: the database (db_enabled) and the
// files beside it (db_keep_legacy_files). Without a configuration both are on; with the database
// off the files are the store whatever db_keep_legacy_files says.
struct StoreSwitches {
  bool db = true;
  bool mirror = true;
};
StoreSwitches store_switches(const Config* cfg);

class DB;
namespace _db {
// Runs `step` on a new connection to the current portfolio's database (or on this thread's shared one,
// below). Any failure (opening included) is absorbed and gives false, so that the caller's file can take
// over.
bool attempt(const std::function<void(DB&)>& step);
// The same, but a failure reaches the caller.
void run(const std::function<void(DB&)>& step);

// While one lives on a thread, the database steps of that thread (attempt, run) share one connection to
// the current portfolio's database instead of opening and closing one each: the monitoring cycle holds
// one for its whole run. The connection is opened at the first step, opened anew when the current
// portfolio has changed, and dropped after a failed step so that the next one starts afresh.
//
// `keep_open`: the connection outlives the scope, kept for the next such scope of the process (the next
// cycle), so that a cycle neither sets a connection up nor closes one: closing the last connection to a
// file checkpoints its log into it and syncs it. What another connection (the window, `status`, a backup)
// reads is the same, committed data either way. The kept connection is closed when portfolio writers are
// paused (a restore or a portfolio switch is about to change the folder), when its file has moved, at the
// process's orderly exit, and by close_kept_connection.
class ScopedSharedConnection {
 public:
  explicit ScopedSharedConnection(bool keep_open = false);
  ~ScopedSharedConnection();
  ScopedSharedConnection(const ScopedSharedConnection&) = delete;
  ScopedSharedConnection& operator=(const ScopedSharedConnection&) = delete;
  struct Shared;  // the connection and the path it was opened for

 private:
  Shared* previous_;
  std::unique_ptr<Shared> own_;
  bool keep_open_;
};
// Closes the connection kept by a keep_open scope, if one is kept now.
void close_kept_connection();
// Whether a connection is kept now (tests).
bool connection_kept();

// How long a connection waits for another's lock: 5000 ms. Tests shorten it for their scope.
int busy_timeout_ms();
class ScopedBusyTimeout {
 public:
  explicit ScopedBusyTimeout(int ms);
  ~ScopedBusyTimeout();
  ScopedBusyTimeout(const ScopedBusyTimeout&) = delete;
  ScopedBusyTimeout& operator=(const ScopedBusyTimeout&) = delete;

 private:
  int old_;
};
}  // namespace _db

class DB {
 public:
  // The database of the named portfolio, or of the current one. Creates the directory, opens
  // the connection (WAL, synchronous NORMAL, 5 s busy wait), creates the tables and migrates.
  explicit DB(const std::optional<std::string>& portfolio = std::nullopt);
  // A database at an explicit path (tests, tools).
  static DB open_file(const std::filesystem::path& path);

  DB(DB&&) noexcept = default;
  DB& operator=(DB&&) noexcept = default;
  ~DB() = default;

  void close() noexcept;
  sql::Connection& connection() { return conn_; }
  // What every open checks again on a file already set up (the ET repair, missing daily rows), for a
  // connection kept open from one cycle to the next.
  void recheck() {
    _repair_et_rows();
    _catch_up_daily_rows();
  }

  // Holdings. `p` is a record as Position::to_record() gives it.
  void upsert_position(const Json& p);
  void upsert_position(const Position& p) { upsert_position(p.to_record()); }
  // A ticker (with a full stop) removes it and its ET/KS twin; a code with a market removes
  // code.market (ET as KS) and code.ET; a bare code removes every row of that code.
  // Returns the number of rows deleted.
  int delete_position(const std::string& code_or_ticker, const std::string& market = "");
  // Ordered by code; target_price from the goals (any goal, active or not).
  std::vector<Position> list_positions();

  // State (values as JSON text).
  void set_state(const std::string& key, const Json& value);
  // A value already written as compact JSON text.
  void set_state_text(const std::string& key, std::string_view json);
  Json get_state(const std::string& key, const Json& fallback = nullptr);
  // The stored text; nullopt when there is no such key or its value is NULL.
  std::optional<std::string> get_state_text(const std::string& key);
  Json get_all_state();  // a text that does not parse is given as the text
  void replace_all_state(const Json& map);

  // Alert history.
  // `deliveries` is the entry's delivery log as JSON text; empty stores none (NULL).
  void add_alert(const std::string& ts, const std::string& type, const std::string& level,
                 const std::string& code, const std::string& name, const std::string& message,
                 const std::string& deliveries = {});
  std::vector<AlertEvent> list_alerts(int limit = 500);  // newest first, without `time`
  void clear_alerts();

  // Price history.
  void add_price(const std::string& ts, const std::string& code, double price, const std::string& source);
  std::vector<PricePoint> list_price_history(const std::string& code, int limit = 500);  // ascending ts
  // The newest row of `code` with a price above 0, nullopt when it has none.
  std::optional<PricePoint> last_price(const std::string& code);
  // One value per day: that of the row with the latest ts. Ascending days, the first `limit`
  // of them; `days` > 0 keeps days on or after today (UTC) minus `days`.
  std::vector<DayValue> list_portfolio_history(int limit = 365, int days = 0);
  std::vector<DayValue> list_profit_pct_history(int limit = 365, int days = 0);
  // Deletes rows stamped before the local date `days` days ago; returns the count.
  int cleanup_old_price_history(int days = 365);
  std::optional<std::pair<std::string, std::string>> get_price_history_date_range();
  std::set<std::string> get_price_history_existing_days(const std::string& code = SERIES_PROFIT_PCT);
  // One transaction; returns the number of rows inserted (0 for an empty list, nothing touched).
  int bulk_insert_price_history(const std::vector<PriceRow>& rows);

  // Trade journal.
  std::int64_t add_journal(const std::string& ts, const std::string& code, const std::string& name,
                           const std::string& market, const std::string& action, double price, double qty,
                           const std::string& memo = "", const std::string& tags = "", double profit = 0,
                           double profit_pct = 0);
  // Sets those of `fields` named qty, memo, tags, price, action, profit, profit_pct.
  void update_journal(std::int64_t id, const Json& fields);
  void delete_journal(std::int64_t id);
  // Descending ts; every code when `code` is empty.
  std::vector<JournalEntry> list_journal(const std::string& code = "", int limit = 200);

  // Goals.
  void set_goal(const std::string& ticker, double goal_price, const std::string& memo = "",
                bool active = true);
  void delete_goal(const std::string& ticker);
  std::optional<Goal> get_goal(const std::string& ticker);
  std::vector<Goal> list_goals();

 private:
  explicit DB(sql::Connection conn);
  void _setup();
  bool _migrate();  // true when every step succeeded
  void _repair_et_rows();
  void _catch_up_daily_rows();
  std::vector<DayValue> _day_last_values(const char* series, int limit, int days);

  sql::Connection conn_;
};

}  // namespace qv
