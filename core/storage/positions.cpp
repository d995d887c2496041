#include "core/storage/positions.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <set>
#include <string_view>

#include "core/base/atomic_file.h"
#include "core/base/csv.h"
#include "core/base/text.h"
#include "core/storage/db.h"
#include "core/storage/holdings_csv.h"
#include "core/storage/paths.h"

namespace qv {

namespace {

std::string upper_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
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

// What the mirror held after our last write, so that a later change by another program can be told apart.
void write_mirror(const std::vector<Position>& list) {
  const std::string text = positions_csv(list);
  write_file_atomic(fs_path(get_positions_path()), text, positions_tmp());
  _db::attempt([&](DB& db) { db.set_state(POSITIONS_MIRROR_KEY, Json{{"written", fingerprint(text)}}); });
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
  const std::string m = upper_ascii(std::string(trimmed(market)));
  const char* suffix = m == "KS" || m == "ET" ? ".KS" : m == "KQ" ? ".KQ" : nullptr;
  std::string out(c);
  if (suffix) out += suffix;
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

std::vector<Position> load_positions(double default_trailing, double default_stop_loss, const Config* cfg) {
  StoreSwitches sw = store_switches(cfg);
  if (sw.db) {
    std::vector<Position> stored;
    _db::attempt([&](DB& db) { stored = db.list_positions(); });
    if (!stored.empty()) return stored;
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

void store_positions(const std::vector<Position>& list, const Config* cfg, bool overwrite_hand_edit) {
  StoreSwitches sw = store_switches(cfg);
  bool write_file = sw.mirror;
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
    tx.commit();
  };
  if (sw.db && !_db::attempt(replace_rows)) {
    write_positions_file(list);  // the file is the store now
    return;
  }
  if (!write_file) return;
  if (sw.db && !overwrite_hand_edit && positions_file_hand_edited(cfg)) return;
  if (sw.db)
    write_mirror(list);
  else
    write_positions_file(list);
}

}  // namespace

void save_positions(const std::vector<Position>& list, const Config* cfg) {
  store_positions(list, cfg, false);
}

void import_positions(const std::vector<Position>& list, const Config* cfg) {
  store_positions(list, cfg, true);
}

void add_or_update(const Position& p, const Config* cfg) {
  StoreSwitches sw = store_switches(cfg);
  if (sw.db) {
    std::optional<std::vector<Position>> mirror_after_change;
    bool stored = _db::attempt([&](DB& db) {
      db.upsert_position(p);
      if (!sw.mirror) return;
      try {
        auto all = db.list_positions();
        if (!all.empty()) mirror_after_change = std::move(all);
      } catch (const std::exception&) {
      }
    });
    if (stored) {
      if (mirror_after_change && !positions_file_hand_edited(cfg)) {
        try {
          write_mirror(*mirror_after_change);
        } catch (const std::exception&) {
        }
      }
      return;
    }
  }
  double trailing = cfg ? cfg_double(*cfg, "default_trailing_pct") : 0.1;
  double stop_loss = cfg ? cfg_double(*cfg, "default_stop_loss_pct") : 0.08;
  auto list = load_positions(trailing, stop_loss, cfg);
  bool replaced = false;
  // By storage key, as the database does: the reader keeps one row per key.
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

void remove_position(const std::string& code, const std::string& market, const Config* cfg) {
  std::string c = trim(code);
  std::string m = trim(market);
  double trailing = cfg ? cfg_double(*cfg, "default_trailing_pct") : 0.1;
  double stop_loss = cfg ? cfg_double(*cfg, "default_stop_loss_pct") : 0.08;
  auto list = load_positions(trailing, stop_loss, cfg);
  std::erase_if(list, [&](const Position& p) { return p.code == c && p.market == m; });
  save_positions(list, cfg);
}

}  // namespace qv
