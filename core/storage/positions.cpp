#include "core/storage/positions.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

#include "core/base/atomic_file.h"
#include "core/base/csv.h"
#include "core/base/text.h"
#include "core/storage/db.h"
#include "core/storage/holdings_csv.h"
#include "core/storage/paths.h"

namespace qv {

namespace {

char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper_ascii(std::string s) {
  for (auto& c : s) c = upper_ascii(c);
  return s;
}

// Concurrent saves from the worker and the UI must not share one temporary file.
TempFileName positions_tmp() { return TempFileName::unique_name("positions.csv.", ".tmp"); }

void write_positions_file(const std::vector<Position>& list) {
  write_file_atomic(fs_path(get_positions_path()), positions_csv(list), positions_tmp());
}

std::vector<Position> read_positions_file(double default_trailing, double default_stop_loss) {
  return read_holdings_file(fs_path(get_positions_path()), default_trailing, default_stop_loss).rows.holdings;
}

// FNV-1a: enough to tell our own bytes from anyone else's.
std::string fingerprint(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return std::to_string(bytes.size()) + ":" + std::to_string(h);
}

// The mirror record: `written` is what our last mirror write put in positions.csv, so that a later change by
// another program can be told apart. A save records `pending` (the text it is about to write) and `before`
// (the file as it found it, empty when there was none) with its rows, in one transaction: a save killed
// before the file was replaced leaves both, and the next start finishes the copy.
Json mirror_record(DB& db) {
  Json rec = db.get_state(POSITIONS_MIRROR_KEY, nullptr);
  return rec.is_object() ? rec : Json::object();
}

std::string record_text(const Json& rec, const char* key) {
  auto it = rec.find(key);
  return it != rec.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string file_fingerprint() {
  const auto bytes = read_file_bytes(fs_path(get_positions_path()));
  return bytes ? fingerprint(*bytes) : std::string();
}

void mark_mirror_pending(DB& db, const std::string& text, const std::string& before) {
  Json rec = mirror_record(db);
  rec["pending"] = fingerprint(text);
  rec["before"] = before;
  db.set_state(POSITIONS_MIRROR_KEY, rec);
}

void write_mirror(const std::vector<Position>& list) {
  const std::string text = positions_csv(list);
  write_file_atomic(fs_path(get_positions_path()), text, positions_tmp());
  _db::attempt([&](DB& db) { db.set_state(POSITIONS_MIRROR_KEY, Json{{"written", fingerprint(text)}}); });
}

// A database step whose failure the caller reports: the failure's text, or nullopt when it went through.
std::optional<std::string> db_failure(const std::function<void(DB&)>& step) {
  try {
    _db::run(step);
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

[[noreturn]] void report_db_failure(const std::string& reason) {
  throw std::runtime_error("the database could not be written, nothing was changed: " + reason);
}

// The text without the white space trim() removes, without a copy: tickers are made several times per
// holding in every cycle.
std::string_view trimmed(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

std::string ticker_of(const std::string& code, const std::string& market) {
  const std::string_view c = trimmed(code);
  if (c.empty()) return {};
  // Asked for every holding in several phases of a cycle: compared in place, without an upper-cased copy.
  const std::string_view m = trimmed(market);
  auto is = [m](const char(&two)[3]) {
    return m.size() == 2 && upper_ascii(m[0]) == two[0] && upper_ascii(m[1]) == two[1];
  };
  const char* suffix = is("KS") || is("ET") ? ".KS" : is("KQ") ? ".KQ" : nullptr;
  std::string out;
  out.reserve(c.size() + 3);
  out.append(c);
  if (suffix) out.append(suffix, 3);
  return out;
}

std::string _ticker_key(const std::string& code, const std::string& market) {
  std::string out(trimmed(code));
  std::string m = upper_ascii(std::string(trimmed(market)));
  if (m == "ET") m = "KS";
  if (!m.empty()) {
    out += '.';
    out += m;
  }
  return out;
}

std::string Position::ticker() const { return ticker_of(code, market); }
std::string Position::_ticker_key() const { return qv::_ticker_key(code, market); }

Json Position::to_record() const {
  Json r = Json::object();
  r["code"] = code;
  r["name"] = name;
  r["market"] = market;
  r["qty"] = qty;
  r["buy_price"] = buy_price;
  r["target_price"] = target_price;
  r["trailing_pct"] = trailing_pct;
  r["stop_loss_pct"] = stop_loss_pct;
  r["active"] = active;
  r["buy_date"] = buy_date;
  r["ticker"] = _ticker_key();
  return r;
}

std::string positions_csv(const std::vector<Position>& list) {
  std::vector<CsvRow> rows;
  rows.reserve(list.size() + 1);
  rows.emplace_back(FIELDS.begin(), FIELDS.end());
  for (const auto& p : list) {
    rows.push_back({p.code, p.name, p.market, to_text(p.qty), to_text(p.buy_price), to_text(p.target_price),
                    to_text(p.trailing_pct), to_text(p.stop_loss_pct), p.active ? "1" : "0", p.buy_date});
  }
  return write_csv(rows);
}

namespace {

// The first load of each portfolio in a process finishes a mirror copy that a killed save left undone.
void repair_mirror_once(const Config* cfg) {
  static std::mutex mu;
  static std::set<std::string> checked;
  {
    std::lock_guard lk(mu);
    if (!checked.insert(get_positions_path()).second) return;
  }
  try {
    repair_positions_mirror(cfg);
  } catch (const std::exception&) {
    // The mirror stays behind; the next start tries again.
  }
}

}  // namespace

void repair_positions_mirror(const Config* cfg) {
  const StoreSwitches sw = store_switches(cfg);
  if (!sw.db || !sw.mirror) return;
  Json rec;
  std::vector<Position> stored;
  if (!_db::attempt([&](DB& db) {
        rec = mirror_record(db);
        if (rec.contains("pending")) stored = db.list_positions();
      }))
    return;
  if (!rec.contains("pending")) return;
  const std::string now = file_fingerprint();
  if (now == record_text(rec, "pending")) {
    // The file was replaced; only the record was not.
    _db::attempt([&](DB& db) { db.set_state(POSITIONS_MIRROR_KEY, Json{{"written", now}}); });
  } else if (now == record_text(rec, "before") && !stored.empty()) {
    write_mirror(stored);
  }
  // Otherwise someone changed the file since: it is theirs (see positions_file_hand_edited).
}

std::vector<Position> load_positions(double default_trailing, double default_stop_loss, const Config* cfg) {
  StoreSwitches sw = store_switches(cfg);
  if (sw.db) {
    std::vector<Position> stored;
    _db::attempt([&](DB& db) { stored = db.list_positions(); });
    if (!stored.empty()) {
      repair_mirror_once(cfg);
      return stored;
    }
  }
  auto list = read_positions_file(default_trailing, default_stop_loss);
  if (sw.db && !list.empty()) {
    try {
      save_positions(list, cfg);
    } catch (const std::exception&) {
    }
  }
  return list;
}

bool positions_file_hand_edited(const Config* cfg) {
  const StoreSwitches sw = store_switches(cfg);
  if (!sw.db || !sw.mirror) return false;
  const std::filesystem::path path = fs_path(get_positions_path());
  const auto bytes = read_file_bytes(path);
  if (!bytes) return false;
  const std::string ours = fingerprint(*bytes);
  std::string written;
  std::vector<Position> stored;
  if (!_db::attempt([&](DB& db) {
        const Json rec = db.get_state(POSITIONS_MIRROR_KEY, nullptr);
        if (rec.is_object() && rec.contains("written") && rec["written"].is_string())
          written = rec["written"].get<std::string>();
        // The file as we wrote it (every cycle's case) needs no comparison with the stored list.
        if (!written.empty() && written != ours) stored = db.list_positions();
      }))
    return false;
  // Without a record of our own write (a data directory from before it was kept) the file is ours.
  if (written.empty() || written == ours || stored.empty()) return false;
  const double trailing = cfg ? cfg_double(*cfg, "default_trailing_pct") : 0.1;
  const double stop_loss = cfg ? cfg_double(*cfg, "default_stop_loss_pct") : 0.08;
  HoldingsFile file = read_holdings_file(path, trailing, stop_loss);
  if (!file.rows.skipped.empty()) return true;
  auto by_key = [](const Position& a, const Position& b) { return a._ticker_key() < b._ticker_key(); };
  std::sort(stored.begin(), stored.end(), by_key);
  std::sort(file.rows.holdings.begin(), file.rows.holdings.end(), by_key);
  return file.rows.holdings != stored;
}

namespace {

void store_positions(const std::vector<Position>& list, const Config* cfg, bool overwrite_hand_edit,
                     OnDbFailure on_failure) {
  StoreSwitches sw = store_switches(cfg);
  if (!sw.db) {
    write_positions_file(list);
    return;
  }
  // Decided against the list the mirror was written from, before the rows change.
  const bool mirror = sw.mirror && (overwrite_hand_edit || !positions_file_hand_edited(cfg));
  const std::string text = mirror ? positions_csv(list) : std::string();
  const std::string before = mirror ? file_fingerprint() : std::string();
  // One transaction: a reader on another connection sees the old list or the new one.
  auto replace_rows = [&](DB& db) {
    sql::Transaction tx(db.connection());
    std::set<std::string> keep;
    for (const auto& p : list) keep.insert(p._ticker_key());
    for (const auto& stored : db.list_positions()) {
      std::string key = stored._ticker_key();
      if (!keep.count(key)) db.delete_position(key);
    }
    for (const auto& p : list) db.upsert_position(p);
    if (mirror) mark_mirror_pending(db, text, before);
    tx.commit();
  };
  if (auto failed = db_failure(replace_rows)) {
    if (on_failure == OnDbFailure::report) report_db_failure(*failed);
    write_positions_file(list);  // the file is the store now
    return;
  }
  // The database holds the list: a mirror that cannot be written now is finished at the next start.
  if (mirror) {
    try {
      write_mirror(list);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace

void save_positions(const std::vector<Position>& list, const Config* cfg, OnDbFailure on_failure) {
  store_positions(list, cfg, false, on_failure);
}

void import_positions(const std::vector<Position>& list, const Config* cfg) {
  store_positions(list, cfg, true, OnDbFailure::report);
}

namespace {

// A change of single rows in one transaction, the mirror rewritten from the rows after it: nullopt when it
// went through, else the failure's text.
std::optional<std::string> change_rows(const Config* cfg, const std::function<void(DB&)>& rows) {
  const bool mirror = store_switches(cfg).mirror && !positions_file_hand_edited(cfg);
  const std::string before = mirror ? file_fingerprint() : std::string();
  std::optional<std::vector<Position>> mirror_after_change;
  auto step = [&](DB& db) {
    sql::Transaction tx(db.connection());
    rows(db);
    if (mirror) {
      auto all = db.list_positions();
      mark_mirror_pending(db, positions_csv(all), before);
      mirror_after_change = std::move(all);
    }
    tx.commit();
  };
  auto failed = db_failure(step);
  if (!failed && mirror_after_change) {
    try {
      write_mirror(*mirror_after_change);
    } catch (const std::exception&) {
    }
  }
  return failed;
}

// The file store's form of a change: the loaded list, `drop` applied, then `p` replacing the holding of its
// storage key (the reader keeps one row per key) or appended.
void change_file_list(const Position& p, const Config* cfg,
                      const std::function<void(std::vector<Position>&)>& drop = {}) {
  double trailing = cfg ? cfg_double(*cfg, "default_trailing_pct") : 0.1;
  double stop_loss = cfg ? cfg_double(*cfg, "default_stop_loss_pct") : 0.08;
  auto list = load_positions(trailing, stop_loss, cfg);
  if (drop) drop(list);
  bool replaced = false;
  for (auto& q : list) {
    if (q._ticker_key() == p._ticker_key()) {
      q = p;
      replaced = true;
      break;
    }
  }
  if (!replaced) list.push_back(p);
  save_positions(list, cfg);
}

}  // namespace

void add_or_update(const Position& p, const Config* cfg, OnDbFailure on_failure) {
  if (store_switches(cfg).db) {
    auto failed = change_rows(cfg, [&](DB& db) { db.upsert_position(p); });
    if (!failed) return;
    if (on_failure == OnDbFailure::report) report_db_failure(*failed);
  }
  change_file_list(p, cfg);
}

void replace_position(const Position& old, const Position& p, const Config* cfg, OnDbFailure on_failure) {
  const std::string old_key = old._ticker_key();
  if (old_key == p._ticker_key()) {
    add_or_update(p, cfg, on_failure);
    return;
  }
  if (store_switches(cfg).db) {
    auto failed = change_rows(cfg, [&](DB& db) {
      db.upsert_position(p);
      db.delete_position(old_key);
      db.delete_goal(old_key);
    });
    if (!failed) return;
    if (on_failure == OnDbFailure::report) report_db_failure(*failed);
  }
  const std::string c = trim(old.code), m = trim(old.market);
  change_file_list(p, cfg, [&](std::vector<Position>& list) {
    std::erase_if(list, [&](const Position& q) { return q.code == c && q.market == m; });
  });
  _db::attempt([&](DB& db) { db.delete_goal(old_key); });  // goals live in the database alone
}

void remove_position(const std::string& code, const std::string& market, const Config* cfg,
                     OnDbFailure on_failure) {
  std::string c = trim(code);
  std::string m = trim(market);
  double trailing = cfg ? cfg_double(*cfg, "default_trailing_pct") : 0.1;
  double stop_loss = cfg ? cfg_double(*cfg, "default_stop_loss_pct") : 0.08;
  auto list = load_positions(trailing, stop_loss, cfg);
  std::erase_if(list, [&](const Position& p) { return p.code == c && p.market == m; });
  save_positions(list, cfg, on_failure);
}

}  // namespace qv
