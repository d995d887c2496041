#include "core/storage/positions.h"

#include <cmath>
#include <exception>
#include <set>

#include "core/base/atomic_file.h"
#include "core/base/csv.h"
#include "core/storage/db.h"
#include "core/storage/paths.h"
#include "core/base/text.h"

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
  std::vector<Position> out;
  auto table = read_csv_table(fs_path(get_positions_path()));
  if (!table) return out;
  for (size_t i = 0; i < table->rows.size(); ++i) {
    auto field = [&](const char* name) { return trim(table->get(i, name)); };
    Position p;
    p.code = field("code");
    if (p.code.empty()) continue;
    p.name = field("name");
    p.market = field("market");
    if (p.market.empty()) p.market = "KS";
    p.buy_date = field("buy_date");
    bool ok = true;
    auto number = [&](const char* name, double fallback) {
      std::string t = field(name);
      if (t.empty()) return fallback;
      auto v = parse_number(t);
      // inf, nan and 1e999 are no more a quantity or a price than "abc" is.
      if (!v || !std::isfinite(*v)) ok = false;
      return v.value_or(0);
    };
    p.qty = number("qty", 0);
    p.buy_price = number("buy_price", 0);
    p.target_price = number("target_price", 0);
    p.trailing_pct = number("trailing_pct", default_trailing);
    p.stop_loss_pct = number("stop_loss_pct", default_stop_loss);
    if (!ok) continue;
    std::string a = field("active");
    p.active = !(a == "0" || a == "false" || a == "False" || a == "FALSE");
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace

std::string ticker_of(const std::string& code, const std::string& market) {
  std::string c = trim(code);
  std::string m = upper_ascii(trim(market));
  if (c.empty()) return {};
  if (m == "KS" || m == "KQ") return c + "." + m;
  if (m == "ET") return c + ".KS";
  return c;
}

std::string _ticker_key(const std::string& code, const std::string& market) {
  std::string c = trim(code);
  std::string m = upper_ascii(trim(market));
  if (m == "ET") m = "KS";
  return m.empty() ? c : c + "." + m;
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

void save_positions(const std::vector<Position>& list, const Config* cfg) {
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
  if (sw.db && !_db::attempt(replace_rows)) write_file = true;
  if (write_file) write_positions_file(list);
}

void add_or_update(const Position& p, const Config* cfg) {
  StoreSwitches sw = store_switches(cfg);
  if (sw.db) {
    bool stored = _db::attempt([&](DB& db) {
      db.upsert_position(p);
      if (!sw.mirror) return;
      try {
        auto all = db.list_positions();
        if (!all.empty()) write_positions_file(all);
      } catch (const std::exception&) {
      }
    });
    if (stored) return;
  }
  double trailing = cfg ? cfg_double(*cfg, "default_trailing_pct") : 0.1;
  double stop_loss = cfg ? cfg_double(*cfg, "default_stop_loss_pct") : 0.08;
  auto list = load_positions(trailing, stop_loss, cfg);
  bool replaced = false;
  for (auto& q : list) {
    if (q.code == p.code && q.market == p.market) {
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
