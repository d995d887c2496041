#include "core/storage/db.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/json_build.h"
#include "core/base/text.h"
#include "core/storage/config.h"
#include "core/storage/paths.h"

namespace qv {

namespace {

std::atomic<int> g_busy_timeout_ms{5000};

// Stored in the file's user_version once the schema script and every migration step have run; bump it
// whenever SCHEMA or _migrate changes, so that files set up before run them again.
constexpr int SCHEMA_VERSION = 5;

constexpr const char* SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS positions (
  ticker TEXT PRIMARY KEY, code TEXT, name TEXT, market TEXT, qty REAL, buy_price REAL,
  trailing_pct REAL, stop_loss_pct REAL, active INTEGER, buy_date TEXT);
CREATE TABLE IF NOT EXISTS state_kv (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE IF NOT EXISTS alerts (
  id INTEGER PRIMARY KEY AUTOINCREMENT, ts TEXT, type TEXT, level TEXT, code TEXT, name TEXT, message TEXT);
CREATE INDEX IF NOT EXISTS idx_alerts_ts ON alerts(ts);
CREATE INDEX IF NOT EXISTS idx_alerts_code ON alerts(code);
CREATE TABLE IF NOT EXISTS price_history (
  id INTEGER PRIMARY KEY AUTOINCREMENT, ts TEXT, code TEXT, price REAL, source TEXT);
CREATE INDEX IF NOT EXISTS idx_price_ts ON price_history(ts);
CREATE INDEX IF NOT EXISTS idx_price_code ON price_history(code, ts, price);
CREATE TABLE IF NOT EXISTS price_daily (
  code TEXT NOT NULL, day TEXT NOT NULL, ts TEXT NOT NULL, price REAL, PRIMARY KEY (code, day));
CREATE TRIGGER IF NOT EXISTS price_daily_delete AFTER DELETE ON price_history
WHEN OLD.code IN ('_PORTFOLIO_', '_PROFIT_PCT_') AND OLD.ts IS NOT NULL BEGIN
  DELETE FROM price_daily WHERE code = OLD.code AND day = substr(OLD.ts, 1, 10) AND ts = OLD.ts;
  INSERT OR IGNORE INTO price_daily (code, day, ts, price)
  SELECT code, substr(ts, 1, 10), ts, price FROM price_history
  WHERE code = OLD.code AND ts >= substr(OLD.ts, 1, 10) AND ts < substr(OLD.ts, 1, 10) || x'ff'
    AND substr(ts, 1, 10) = substr(OLD.ts, 1, 10)
  ORDER BY ts DESC, price DESC LIMIT 1;
END;
CREATE TABLE IF NOT EXISTS trade_journal (
  id INTEGER PRIMARY KEY AUTOINCREMENT, ts TEXT NOT NULL, code TEXT NOT NULL, name TEXT, market TEXT,
  action TEXT, price REAL, qty REAL, memo TEXT, tags TEXT, profit REAL, profit_pct REAL);
CREATE INDEX IF NOT EXISTS idx_journal_ts ON trade_journal(ts);
CREATE INDEX IF NOT EXISTS idx_journal_code ON trade_journal(code);
CREATE TABLE IF NOT EXISTS position_goals (
  ticker TEXT PRIMARY KEY, goal_price REAL, goal_memo TEXT, goal_active INTEGER DEFAULT 1);
)SQL";

// A series row's day in the daily table: the day's latest ts, of equal ones the greatest price.
constexpr std::string_view DAILY_KEEP_LATEST = R"SQL(
  ON CONFLICT (code, day) DO UPDATE SET ts = excluded.ts, price = excluded.price
  WHERE excluded.ts > ts OR (excluded.ts = ts AND (price IS NULL OR excluded.price > price)))SQL";

// Run by the inserts of the series rows themselves (a trigger would run for every holding's row as well).
const std::string& daily_upsert() {
  static const std::string sql =
      "INSERT INTO price_daily (code, day, ts, price) VALUES (?1, substr(?2, 1, 10), ?2, ?3)" +
      std::string(DAILY_KEEP_LATEST);
  return sql;
}

// The daily rows of the stored series rows that `where` selects.
std::string daily_from_rows(std::string_view where) {
  return "INSERT INTO price_daily (code, day, ts, price) SELECT code, substr(ts, 1, 10), ts, price FROM "
         "price_history WHERE " +
         std::string(where) + std::string(DAILY_KEEP_LATEST);
}

bool is_series(std::string_view code) { return code == SERIES_PORTFOLIO || code == SERIES_PROFIT_PCT; }

// A holding's rows in time order with their prices: the code index also serves a holding's newest price and
// its rows in order without a sort, so each row costs one index by code instead of two.
constexpr const char* PRICE_CODE_INDEX = "CREATE INDEX idx_price_code ON price_history(code, ts, price)";

constexpr const char* POSITIONS_TABLE = R"SQL(
CREATE TABLE positions (
  ticker TEXT PRIMARY KEY, code TEXT, name TEXT, market TEXT, qty REAL, buy_price REAL,
  trailing_pct REAL, stop_loss_pct REAL, active INTEGER, buy_date TEXT)
)SQL";

std::string text_of(const Json& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return to_text(*it);
}

// Missing, null, empty or unreadable values count as 0.
double number_of(const Json& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end()) return 0;
  return as_number(*it).value_or(0);
}

bool truth_of(const Json& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end()) return true;
  const Json& v = *it;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get<std::string>().empty();
  if (v.is_null()) return false;
  return !v.empty();
}

bool ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string json_text(const Json& v) { return json_to_text(v, -1); }

std::string ymd_text(std::chrono::sys_days d) {
  std::chrono::year_month_day ymd{d};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

// The engine's "today" is the UTC date; taken through the clock seam so tests can move it.
std::string utc_date_minus(int days) {
  auto today = std::chrono::floor<std::chrono::days>(qv::now());
  return ymd_text(today - std::chrono::days(days));
}

std::string local_date_minus(int days) {
  LocalTime lt = local_now();
  std::chrono::sys_days d{std::chrono::year{lt.year} / std::chrono::month{static_cast<unsigned>(lt.month)} /
                          std::chrono::day{static_cast<unsigned>(lt.day)}};
  return ymd_text(d - std::chrono::days(days));
}

void bind_json(sql::Statement& st, int i, const Json& v) {
  if (v.is_null())
    st.bind(i, nullptr);
  else if (v.is_boolean())
    st.bind(i, v.get<bool>());
  else if (v.is_number_integer())
    st.bind(i, v.get<std::int64_t>());
  else if (v.is_number())
    st.bind(i, v.get<double>());
  else if (v.is_string())
    st.bind(i, v.get<std::string>());
  else
    st.bind(i, json_text(v));
}

// The columns of list_positions' query in their order, read by position: a read by name searches the
// column names, and the list is read several times per cycle.
enum PositionColumn : int {
  COL_CODE,
  COL_NAME,
  COL_MARKET,
  COL_QTY,
  COL_BUY_PRICE,
  COL_TRAILING_PCT,
  COL_STOP_LOSS_PCT,
  COL_ACTIVE,
  COL_BUY_DATE,
  COL_TICKER,
  COL_TICKER_IS_TEXT,
  COL_CODE_RANK,
};

// As the SQL upper(trim(market)) = 'ET': trim() takes spaces only, upper() ASCII letters.
bool is_et_market(std::string_view market) {
  const auto b = market.find_first_not_of(' ');
  if (b == std::string_view::npos) return false;
  const std::string_view m = market.substr(b, market.find_last_not_of(' ') - b + 1);
  return m.size() == 2 && (m[0] == 'E' || m[0] == 'e') && (m[1] == 'T' || m[1] == 't');
}

Position position_from_row(const sql::Statement& st) {
  Position p;
  p.code = st.get_text(COL_CODE);
  p.name = st.get_text(COL_NAME);
  p.market = st.get_text(COL_MARKET);
  p.qty = st.get_double(COL_QTY);
  p.buy_price = st.get_double(COL_BUY_PRICE);
  p.trailing_pct = st.get_double(COL_TRAILING_PCT);
  p.stop_loss_pct = st.get_double(COL_STOP_LOSS_PCT);
  p.active = !st.is_null(COL_ACTIVE) && st.get_int(COL_ACTIVE) != 0;
  p.buy_date = st.get_text(COL_BUY_DATE);
  return p;
}

Goal goal_from_row(const sql::Statement& st) {
  Goal g;
  g.ticker = st.get_text("ticker");
  g.goal_price = st.get_double("goal_price");
  g.goal_memo = st.get_text("goal_memo");
  g.goal_active = st.get_int("goal_active") != 0;
  return g;
}

}  // namespace

namespace _db {
int busy_timeout_ms() { return g_busy_timeout_ms.load(); }
ScopedBusyTimeout::ScopedBusyTimeout(int ms) : old_(g_busy_timeout_ms.exchange(ms)) {}
ScopedBusyTimeout::~ScopedBusyTimeout() { g_busy_timeout_ms.store(old_); }
}  // namespace _db

struct _db::ScopedSharedConnection::Shared {
  std::string path;
  std::optional<DB> db;
  bool in_step = false;
};

namespace {

thread_local _db::ScopedSharedConnection::Shared* t_shared = nullptr;

// The connection a keep_open scope left for the next one; never freed, since a worker thread may still be
// running a cycle while the process exits.
struct KeptConnection {
  std::mutex mu;
  std::optional<DB> db;
  std::string path;
};

KeptConnection& kept() {
  static KeptConnection* k = new KeptConnection();
  return *k;
}

// Closed (outside the lock) as the caller's copy goes.
std::optional<DB> take_kept(std::string* path = nullptr) {
  KeptConnection& k = kept();
  std::lock_guard lk(k.mu);
  std::optional<DB> db = std::move(k.db);
  k.db.reset();
  if (path) *path = std::move(k.path);
  return db;
}

}  // namespace

_db::ScopedSharedConnection::ScopedSharedConnection(bool keep_open)
    : previous_(t_shared), own_(std::make_unique<Shared>()), keep_open_(keep_open) {
  if (keep_open_) {
    own_->db = take_kept(&own_->path);
    if (own_->db && own_->db->connection().file_moved()) own_->db.reset();
    if (own_->db) own_->db->recheck();
  }
  t_shared = own_.get();
}

_db::ScopedSharedConnection::~ScopedSharedConnection() {
  t_shared = previous_;
  if (!keep_open_ || !own_->db) return;
  // Closed at an orderly exit, so that the log is checkpointed into the file as before.
  static const bool closed_at_exit = [] { return std::atexit([] { close_kept_connection(); }) == 0; }();
  (void)closed_at_exit;
  std::optional<DB> older;
  KeptConnection& k = kept();
  std::lock_guard lk(k.mu);
  older = std::move(k.db);  // a second worker's, kept meanwhile: closed as this one takes its place
  k.db = std::move(own_->db);
  k.path = std::move(own_->path);
}

void _db::close_kept_connection() { take_kept(); }

bool _db::connection_kept() {
  KeptConnection& k = kept();
  std::lock_guard lk(k.mu);
  return k.db.has_value();
}

void _db::run(const std::function<void(DB&)>& step) {
  ScopedSharedConnection::Shared* shared = t_shared;
  // A step inside another step gets a connection of its own, as without the shared one: it must not
  // share (or, failing, drop) the connection the outer step is using.
  if (!shared || shared->in_step) {
    DB db;
    step(db);
    return;
  }
  std::string path = get_db_path();
  if (shared->db && shared->path != path) shared->db.reset();
  if (!shared->db) {
    shared->db.emplace(DB::open_file(fs_path(path)));
    shared->path = std::move(path);
  }
  shared->in_step = true;
  try {
    step(*shared->db);
  } catch (...) {
    shared->in_step = false;
    shared->db.reset();
    throw;
  }
  shared->in_step = false;
}

bool _db::attempt(const std::function<void(DB&)>& step) {
  try {
    run(step);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

StoreSwitches store_switches(const Config* cfg) {
  if (!cfg) return {};
  const bool db = cfg_bool(*cfg, "db_enabled");
  // Without the database the files are the store, whatever the mirroring switch says.
  return {db, !db || cfg_bool(*cfg, "db_keep_legacy_files")};
}

DB::DB(sql::Connection conn) : conn_(std::move(conn)) { _setup(); }

DB::DB(const std::optional<std::string>& portfolio)
    : DB(open_file(fs_path(portfolio ? get_db_path(std::string_view(*portfolio)) : get_db_path()))) {}

DB DB::open_file(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
  }
  return DB(sql::Connection(path_text(path)));
}

void DB::close() noexcept { conn_.close(); }

void DB::_setup() {
  const int wait_ms = _db::busy_timeout_ms();
  conn_.busy_timeout(wait_ms);
  // A file that this program has set up once carries the schema version: opening it again (several
  // times per cycle) skips the schema script and the migration checks.
  bool current = false;
  bool wal = false;
  try {
    auto version = conn_.prepare("PRAGMA user_version");
    current = version.step() && version.get_int(0) == SCHEMA_VERSION;
    if (current) {
      auto mode = conn_.prepare("PRAGMA journal_mode");
      wal = mode.step() && mode.get_text(0) == "wal";
    }
  } catch (const sql::Error&) {
    current = false;
  }
  if (!wal) {
    // Switching a new file to WAL fails as busy at once, without the busy handler, while another
    // connection (the worker and the UI starting together) switches it; wait for it here instead.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (int pause_ms = 1;; pause_ms = std::min(pause_ms * 2, 50)) {
      try {
        conn_.exec("PRAGMA journal_mode=WAL");
        break;
      } catch (const sql::Error& e) {
        if (!e.busy() || std::chrono::steady_clock::now() >= deadline) throw;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
  }
  conn_.exec("PRAGMA synchronous=NORMAL");
  if (!current) {
    conn_.exec(SCHEMA);
    // A step that failed is tried again at the next open; so is a read-only file.
    if (_migrate()) {
      try {
        conn_.exec("PRAGMA user_version=" + std::to_string(SCHEMA_VERSION));
      } catch (const sql::Error&) {
      }
    }
  }
  _repair_et_rows();
  _catch_up_daily_rows();
}

// Each step runs in its own transaction, so a failure part-way rolls back and loses no row;
// the database is then used as far as the steps got.
bool DB::_migrate() {
  bool ok = true;
  try {
    if (!conn_.has_column("positions", "ticker")) {
      sql::Transaction tx(conn_);
      conn_.exec("ALTER TABLE positions RENAME TO positions_old");
      conn_.exec(POSITIONS_TABLE);
      conn_.exec(R"SQL(
        INSERT OR REPLACE INTO positions
          (ticker, code, name, market, qty, buy_price, trailing_pct, stop_loss_pct, active, buy_date)
        SELECT CASE WHEN trim(COALESCE(market, '')) = '' THEN trim(code)
                    WHEN upper(trim(market)) = 'ET' THEN trim(code) || '.KS'
                    ELSE trim(code) || '.' || upper(trim(market)) END,
               code, name, market, qty, buy_price, trailing_pct, stop_loss_pct, active, NULL
        FROM positions_old ORDER BY rowid)SQL");
      conn_.exec("DROP TABLE positions_old");
      tx.commit();
    }
  } catch (const std::exception&) {
    ok = false;
  }
  try {
    if (!conn_.has_column("positions", "buy_date"))
      conn_.exec("ALTER TABLE positions ADD COLUMN buy_date TEXT");
  } catch (const std::exception&) {
    ok = false;
  }
  // Each entry's delivery log; older rows keep NULL (no log).
  try {
    if (!conn_.has_column("alerts", "deliveries"))
      conn_.exec("ALTER TABLE alerts ADD COLUMN deliveries TEXT");
  } catch (const std::exception&) {
    ok = false;
  }
  // A code index on the code alone (and the separate code/time index beside it) becomes the one above.
  try {
    bool narrow = false;
    {
      auto st = conn_.prepare("SELECT count(*) FROM pragma_index_info('idx_price_code')");
      narrow = st.step() && st.get_int(0) != 3;
    }
    if (narrow || conn_.has_index("idx_price_code_ts_price")) {
      sql::Transaction tx(conn_);
      if (narrow) {
        conn_.exec("DROP INDEX IF EXISTS idx_price_code");
        conn_.exec(PRICE_CODE_INDEX);
      }
      conn_.exec("DROP INDEX IF EXISTS idx_price_code_ts_price");
      tx.commit();
    }
  } catch (const std::exception&) {
    ok = false;
  }
  // The daily rows of the two portfolio series, from the rows stored before the table kept them (or
  // written meanwhile by a version without it, or with the insert trigger of an earlier one). The same
  // choice as the inserts'.
  try {
    sql::Transaction tx(conn_);
    conn_.exec("DROP TRIGGER IF EXISTS price_daily_insert");
    conn_.exec("DELETE FROM price_daily");
    conn_.exec(daily_from_rows("code IN ('_PORTFOLIO_', '_PROFIT_PCT_') AND ts IS NOT NULL"));
    tx.commit();
  } catch (const std::exception&) {
    ok = false;
  }
  return ok;
}

// Series rows stored by a version that keeps no daily table (it writes the rows alone, also into a file this
// version has set up) are taken in at the next open; when none are missing this is two index look-ups a
// series.
void DB::_catch_up_daily_rows() {
  try {
    for (const char* series : {SERIES_PORTFOLIO, SERIES_PROFIT_PCT}) {
      auto newest = conn_.prepare("SELECT MAX(ts) FROM price_history WHERE code = ?");
      newest.bind_all(series);
      if (!newest.step() || newest.is_null(0)) continue;
      const std::string newest_row = newest.get_text(0);
      auto kept = conn_.prepare("SELECT ts FROM price_daily WHERE code = ? ORDER BY day DESC LIMIT 1");
      kept.bind_all(series);
      const std::string newest_kept = kept.step() ? kept.get_text(0) : std::string();
      if (newest_row <= newest_kept) continue;
      conn_.run(daily_from_rows("code = ?1 AND ts > ?2"), series, newest_kept);
    }
  } catch (const std::exception&) {
    // A read-only or busy file: the daily table stays as it is until the next open.
  }
}

// ET holdings stored under .ET (older versions, or one still running beside this one) move to their
// .KS key with their goal; checked at every open, since such a row can appear at any time.
void DB::_repair_et_rows() {
  try {
    struct EtRow {
      std::string ticker, code;
    };
    std::vector<EtRow> rows;
    {
      auto st = conn_.prepare("SELECT ticker, code FROM positions WHERE ticker LIKE '%.ET'");
      while (st.step()) rows.push_back({st.get_text("ticker"), st.get_text("code")});
    }
    if (!rows.empty()) {
      sql::Transaction tx(conn_);
      for (const auto& r : rows) {
        std::string code = trim(r.code);
        if (code.empty()) code = r.ticker.substr(0, r.ticker.size() - 3);
        std::string fresh = code + ".KS";
        bool taken = conn_.prepare("SELECT 1 FROM positions WHERE ticker = ?").bind_all(fresh).step();
        if (taken)
          conn_.run("DELETE FROM positions WHERE ticker = ?", r.ticker);
        else
          conn_.run("UPDATE positions SET ticker = ? WHERE ticker = ?", fresh, r.ticker);
        bool old_goal =
            conn_.prepare("SELECT 1 FROM position_goals WHERE ticker = ?").bind_all(r.ticker).step();
        if (old_goal) {
          bool new_goal =
              conn_.prepare("SELECT 1 FROM position_goals WHERE ticker = ?").bind_all(fresh).step();
          if (new_goal)
            conn_.run("DELETE FROM position_goals WHERE ticker = ?", r.ticker);
          else
            conn_.run("UPDATE position_goals SET ticker = ? WHERE ticker = ?", fresh, r.ticker);
        }
      }
      tx.commit();
    }
  } catch (const std::exception&) {
  }
}

// ---- Holdings ----

void DB::upsert_position(const Json& p) {
  std::string code = trim(text_of(p, "code"));
  std::string market = trim(text_of(p, "market"));
  std::string key = text_of(p, "ticker");
  if (key.empty()) key = market.empty() ? code : code + "." + market;
  std::string buy_date = text_of(p, "buy_date");
  auto st = conn_.prepare(R"SQL(
    INSERT INTO positions (ticker, code, name, market, qty, buy_price, trailing_pct, stop_loss_pct, active, buy_date)
    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
    ON CONFLICT(ticker) DO UPDATE SET code = excluded.code, name = excluded.name, market = excluded.market,
      qty = excluded.qty, buy_price = excluded.buy_price, trailing_pct = excluded.trailing_pct,
      stop_loss_pct = excluded.stop_loss_pct, active = excluded.active, buy_date = excluded.buy_date)SQL");
  st.bind_all(key, code, text_of(p, "name"), market, number_of(p, "qty"), number_of(p, "buy_price"),
              number_of(p, "trailing_pct"), number_of(p, "stop_loss_pct"), truth_of(p, "active"));
  st.bind(10, buy_date.empty() ? std::optional<std::string>() : std::optional<std::string>(buy_date));
  st.run();
}

int DB::delete_position(const std::string& code_or_ticker, const std::string& market) {
  std::string arg = trim(code_or_ticker);
  if (auto dot = arg.rfind('.'); dot != std::string::npos) {
    std::string twin = arg.substr(0, dot) + (ends_with(arg, ".ET") ? ".KS" : ".ET");
    conn_.run("DELETE FROM positions WHERE ticker IN (?, ?)", arg, twin);
  } else if (!trim(market).empty()) {
    conn_.run("DELETE FROM positions WHERE ticker IN (?, ?)", _ticker_key(arg, market), arg + ".ET");
  } else {
    conn_.run("DELETE FROM positions WHERE ticker = ?1 OR code = ?1", arg);
  }
  return static_cast<int>(conn_.changes());
}

std::vector<Position> DB::list_positions() {
  // The goals are read once and matched here: a look-up inside the query for every row costs the engine more
  // than the rest of the row. As in SQL, a goal without a price is no goal (COALESCE passes over NULL), and a
  // ticker that is not text matches no holding.
  std::unordered_map<std::string, double> goal_prices;
  {
    auto st = conn_.prepare(
        "SELECT ticker, goal_price FROM position_goals WHERE typeof(ticker) = 'text' AND goal_price IS NOT "
        "NULL");
    while (st.step()) goal_prices.emplace(st.get_text(0), st.get_double(1));
  }
  auto goal_of = [&](const std::string& ticker) -> std::optional<double> {
    auto it = goal_prices.find(ticker);
    if (it == goal_prices.end()) return std::nullopt;
    return it->second;
  };
  // In table order, then sorted here by code as ORDER BY p.code sorts (no index serves it): nulls first,
  // then texts by their bytes, then blobs; equal codes keep the table's order, as the engine's sort does.
  auto st = conn_.prepare(R"SQL(
    SELECT p.code, p.name, p.market, p.qty, p.buy_price, p.trailing_pct, p.stop_loss_pct, p.active, p.buy_date,
      p.ticker, typeof(p.ticker) = 'text', CASE typeof(p.code) WHEN 'null' THEN 0 WHEN 'blob' THEN 2 ELSE 1 END
    FROM positions p ORDER BY p.rowid)SQL");
  std::vector<Position> out;
  std::vector<int> code_rank;
  while (st.step()) {
    code_rank.push_back(static_cast<int>(st.get_int(COL_CODE_RANK)));
    Position p = position_from_row(st);
    // The target is the holding's own goal; an ET holding falls back to its .KS goal, then its .ET goal.
    std::optional<double> target;
    if (!goal_prices.empty()) {
      if (st.get_int(COL_TICKER_IS_TEXT) != 0) target = goal_of(st.get_text(COL_TICKER));
      if (!target && !st.is_null(COL_CODE) && is_et_market(st.get_text(COL_MARKET))) {
        target = goal_of(p.code + ".KS");
        if (!target) target = goal_of(p.code + ".ET");
      }
    }
    p.target_price = target.value_or(0);
    out.push_back(std::move(p));
  }
  std::vector<size_t> order(out.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (code_rank[a] != code_rank[b]) return code_rank[a] < code_rank[b];
    return out[a].code < out[b].code;
  });
  std::vector<Position> sorted;
  sorted.reserve(out.size());
  for (size_t i : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

// ---- State ----

void DB::set_state(const std::string& key, const Json& value) { set_state_text(key, json_text(value)); }

void DB::set_state_text(const std::string& key, std::string_view json) {
  conn_.run(
      "INSERT INTO state_kv (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      key, json);
}

std::optional<std::string> DB::get_state_text(const std::string& key) {
  auto st = conn_.prepare("SELECT value FROM state_kv WHERE key = ?");
  st.bind_all(key);
  if (!st.step() || st.is_null(0)) return std::nullopt;
  return st.get_text(0);
}

Json DB::get_state(const std::string& key, const Json& fallback) {
  auto text = get_state_text(key);
  if (!text) return fallback;
  // The state document is one large object: parsed without the per-key look-up.
  auto v = parse_json_linear(*text);
  return v ? std::move(*v) : fallback;
}

Json DB::get_all_state() {
  Json out = Json::object();
  auto st = conn_.prepare("SELECT key, value FROM state_kv");
  while (st.step()) {
    std::string text = st.get_text(1);
    Json v = st.is_null(1) ? Json() : Json::parse(text, nullptr, false);
    out[st.get_text(0)] = v.is_discarded() ? Json(text) : v;
  }
  return out;
}

void DB::replace_all_state(const Json& map) {
  sql::Transaction tx(conn_);
  conn_.exec("DELETE FROM state_kv");
  if (map.is_object()) {
    auto st = conn_.prepare("INSERT INTO state_kv (key, value) VALUES (?, ?)");
    for (auto& [k, v] : map.items()) {
      st.bind_all(k, json_text(v));
      st.run();
      st.reset();
    }
  }
  tx.commit();
}

// ---- Alert history ----

void DB::add_alert(const std::string& ts, const std::string& type, const std::string& level,
                   const std::string& code, const std::string& name, const std::string& message,
                   const std::string& deliveries) {
  if (deliveries.empty()) {
    conn_.run("INSERT INTO alerts (ts, type, level, code, name, message) VALUES (?, ?, ?, ?, ?, ?)", ts, type,
              level, code, name, message);
    return;
  }
  conn_.run(
      "INSERT INTO alerts (ts, type, level, code, name, message, deliveries) VALUES (?, ?, ?, ?, ?, ?, ?)",
      ts, type, level, code, name, message, deliveries);
}

std::vector<AlertEvent> DB::list_alerts(int limit) {
  auto st = conn_.prepare(
      "SELECT ts, type, level, code, name, message, deliveries FROM alerts ORDER BY id DESC LIMIT ?");
  st.bind_all(limit);
  std::vector<AlertEvent> out;
  while (st.step()) {
    AlertEvent e;
    e.ts = st.get_text("ts");
    e.type = st.get_text("type");
    e.level = st.get_text("level");
    e.code = st.get_text("code");
    e.name = st.get_text("name");
    e.message = st.get_text("message");
    e.deliveries = parse_delivery_log(st.get_text("deliveries"));
    out.push_back(std::move(e));
  }
  return out;
}

void DB::clear_alerts() { conn_.exec("DELETE FROM alerts"); }

// ---- Price history ----

void DB::add_price(const std::string& ts, const std::string& code, double price, const std::string& source) {
  if (!is_series(code)) {
    conn_.run("INSERT INTO price_history (ts, code, price, source) VALUES (?, ?, ?, ?)", ts, code, price,
              source);
    return;
  }
  sql::Transaction tx(conn_);
  conn_.run("INSERT INTO price_history (ts, code, price, source) VALUES (?, ?, ?, ?)", ts, code, price,
            source);
  conn_.run(daily_upsert(), code, ts, price);
  tx.commit();
}

std::vector<PricePoint> DB::list_price_history(const std::string& code, int limit) {
  auto st = conn_.prepare("SELECT ts, price FROM price_history WHERE code = ? ORDER BY ts, id LIMIT ?");
  st.bind_all(code, limit);
  std::vector<PricePoint> out;
  while (st.step()) out.push_back({st.get_text("ts"), st.get_double("price")});
  return out;
}

std::optional<PricePoint> DB::last_price(const std::string& code) {
  auto st = conn_.prepare(
      "SELECT ts, price FROM price_history WHERE code = ? AND price > 0 ORDER BY ts DESC, id DESC LIMIT 1");
  st.bind_all(code);
  if (!st.step()) return std::nullopt;
  return PricePoint{st.get_text("ts"), st.get_double("price")};
}

std::vector<DayValue> DB::_day_last_values(const char* series, int limit, int days) {
  // price_daily holds each day's latest row of the series (kept by their inserts, and by a trigger on
  // deletes), so the query reads one row per day instead of every cycle's. A negative limit is no limit, as
  // in SQL.
  auto st = conn_.prepare(R"SQL(
    SELECT day, price FROM price_daily
    WHERE code = ?1 AND (?2 IS NULL OR day >= ?2) ORDER BY day LIMIT ?3)SQL");
  st.bind(1, series);
  if (days != 0)
    st.bind(2, utc_date_minus(days));
  else
    st.bind(2, nullptr);
  st.bind(3, limit);
  std::vector<DayValue> out;
  while (st.step()) out.push_back({st.get_text(0), st.get_double(1)});
  return out;
}

std::vector<DayValue> DB::list_portfolio_history(int limit, int days) {
  return _day_last_values(SERIES_PORTFOLIO, limit, days);
}

std::vector<DayValue> DB::list_profit_pct_history(int limit, int days) {
  return _day_last_values(SERIES_PROFIT_PCT, limit, days);
}

int DB::cleanup_old_price_history(int days) {
  conn_.run("DELETE FROM price_history WHERE ts < ?", local_date_minus(days));
  return static_cast<int>(conn_.changes());
}

std::optional<std::pair<std::string, std::string>> DB::get_price_history_date_range() {
  // Two sub-queries so that each MIN/MAX is one look-up in the daily table's key.
  auto st = conn_.prepare(R"SQL(
    SELECT (SELECT MIN(day) FROM price_daily WHERE code = ?1) AS first_day,
           (SELECT MAX(day) FROM price_daily WHERE code = ?1) AS last_day)SQL");
  st.bind(1, SERIES_PROFIT_PCT);
  if (!st.step() || st.is_null(0) || st.is_null(1)) return std::nullopt;
  return std::make_pair(st.get_text(0), st.get_text(1));
}

std::set<std::string> DB::get_price_history_existing_days(const std::string& code) {
  const bool series = code == SERIES_PORTFOLIO || code == SERIES_PROFIT_PCT;
  auto st =
      conn_.prepare(series ? "SELECT day FROM price_daily WHERE code = ?"
                           : "SELECT DISTINCT substr(ts, 1, 10) AS day FROM price_history WHERE code = ?");
  st.bind_all(code);
  std::set<std::string> out;
  while (st.step()) out.insert(st.get_text(0));
  return out;
}

int DB::bulk_insert_price_history(const std::vector<PriceRow>& rows) {
  if (rows.empty()) return 0;
  // Up to BATCH rows per statement: the engine's work at the end of each statement (the AUTOINCREMENT
  // counter among it) is done once per batch instead of once per row. The rows and their ids are those of
  // one insert per row, in the same order.
  constexpr size_t BATCH = 100;
  auto insert_of = [&](size_t n) {
    std::string text = "INSERT INTO price_history (ts, code, price, source) VALUES (?, ?, ?, ?)";
    for (size_t i = 1; i < n; ++i) text += ", (?, ?, ?, ?)";
    return conn_.prepare(text);
  };
  sql::Transaction tx(conn_);
  std::optional<sql::Statement> full;
  for (size_t start = 0; start < rows.size(); start += BATCH) {
    const size_t n = std::min(BATCH, rows.size() - start);
    std::optional<sql::Statement> part;
    sql::Statement& st =
        n == BATCH ? (full ? *full : full.emplace(insert_of(BATCH))) : part.emplace(insert_of(n));
    int i = 0;
    for (size_t k = start; k < start + n; ++k) {
      st.bind_ref(++i, rows[k].ts);
      st.bind_ref(++i, rows[k].code);
      st.bind(++i, rows[k].price);
      st.bind_ref(++i, rows[k].source);
    }
    st.run();
    st.reset();
  }
  std::optional<sql::Statement> daily;
  for (const PriceRow& r : rows) {
    if (!is_series(r.code)) continue;
    if (!daily) daily.emplace(conn_.prepare(daily_upsert()));
    daily->bind_all(r.code, r.ts, r.price);
    daily->run();
    daily->reset();
  }
  tx.commit();
  return static_cast<int>(rows.size());
}

// ---- Trade journal ----

std::int64_t DB::add_journal(const std::string& ts, const std::string& code, const std::string& name,
                             const std::string& market, const std::string& action, double price, double qty,
                             const std::string& memo, const std::string& tags, double profit,
                             double profit_pct) {
  conn_.run(
      R"SQL(INSERT INTO trade_journal (ts, code, name, market, action, price, qty, memo, tags, profit, profit_pct)
                  VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))SQL",
      ts, code, name, market, action, price, qty, memo, tags, profit, profit_pct);
  return conn_.last_insert_rowid();
}

void DB::update_journal(std::int64_t id, const Json& fields) {
  // Column names come only from this list; the values are bound.
  static constexpr std::array<const char*, 7> EDITABLE = {"qty",    "memo",   "tags",      "price",
                                                          "action", "profit", "profit_pct"};
  if (!fields.is_object()) return;
  std::string sets;
  std::vector<const Json*> values;
  for (const char* col : EDITABLE) {
    auto it = fields.find(col);
    if (it == fields.end()) continue;
    if (!sets.empty()) sets += ", ";
    sets += std::string(col) + " = ?";
    values.push_back(&*it);
  }
  if (values.empty()) return;
  auto st = conn_.prepare("UPDATE trade_journal SET " + sets + " WHERE id = ?");
  int i = 0;
  for (const Json* v : values) bind_json(st, ++i, *v);
  st.bind(++i, id);
  st.run();
}

void DB::delete_journal(std::int64_t id) { conn_.run("DELETE FROM trade_journal WHERE id = ?", id); }

std::vector<JournalEntry> DB::list_journal(const std::string& code, int limit) {
  auto st = conn_.prepare(R"SQL(
    SELECT id, ts, code, name, market, action, price, qty, memo, tags, profit, profit_pct FROM trade_journal
    WHERE ?1 = '' OR code = ?1 ORDER BY ts DESC, id DESC LIMIT ?2)SQL");
  st.bind(1, code);
  st.bind(2, limit);
  std::vector<JournalEntry> out;
  while (st.step()) {
    JournalEntry e;
    e.id = st.get_int("id");
    e.ts = st.get_text("ts");
    e.code = st.get_text("code");
    e.name = st.get_text("name");
    e.market = st.get_text("market");
    e.action = st.get_text("action");
    e.price = st.get_double("price");
    e.qty = st.get_double("qty");
    e.memo = st.get_text("memo");
    e.tags = st.get_text("tags");
    e.profit = st.get_double("profit");
    e.profit_pct = st.get_double("profit_pct");
    out.push_back(std::move(e));
  }
  return out;
}

// ---- Goals ----

void DB::set_goal(const std::string& ticker, double goal_price, const std::string& memo, bool active) {
  conn_.run(
      "INSERT OR REPLACE INTO position_goals (ticker, goal_price, goal_memo, goal_active) VALUES (?, ?, ?, "
      "?)",
      ticker, goal_price, memo, active);
}

void DB::delete_goal(const std::string& ticker) {
  conn_.run("DELETE FROM position_goals WHERE ticker = ?", ticker);
}

std::optional<Goal> DB::get_goal(const std::string& ticker) {
  auto st =
      conn_.prepare("SELECT ticker, goal_price, goal_memo, goal_active FROM position_goals WHERE ticker = ?");
  st.bind_all(ticker);
  if (!st.step()) return std::nullopt;
  return goal_from_row(st);
}

std::vector<Goal> DB::list_goals() {
  auto st =
      conn_.prepare("SELECT ticker, goal_price, goal_memo, goal_active FROM position_goals ORDER BY ticker");
  std::vector<Goal> out;
  while (st.step()) out.push_back(goal_from_row(st));
  return out;
}

}  // namespace qv
