#include "core/storage/cycle_record.h"

#include "core/storage/db.h"

namespace qv {

namespace {

bool db_on(const Config* cfg) { return !cfg || cfg_bool(*cfg, "db_enabled"); }

}  // namespace

void save_last_cycle(const LastCycle& rec, const Config* cfg) {
  if (!db_on(cfg)) return;
  Json v = Json::object();
  v["ts"] = rec.ts;
  v["risk"] = rec.risk;
  v["next_sec"] = rec.next_sec;
  v["holdings"] = rec.holdings;
  v["priced"] = rec.priced;
  _db::attempt([&](DB& db) { db.set_state(LAST_CYCLE_KEY, v); });
}

std::optional<LastCycle> load_last_cycle(const Config* cfg) {
  if (!db_on(cfg)) return std::nullopt;
  std::optional<LastCycle> out;
  _db::attempt([&](DB& db) {
    Json v = db.get_state(LAST_CYCLE_KEY, nullptr);
    if (!v.is_object()) return;
    LastCycle r;
    r.ts = v.value("ts", "");
    r.risk = v.value("risk", "");
    r.next_sec = v.value("next_sec", 0);
    r.holdings = v.value("holdings", 0);
    r.priced = v.value("priced", 0);
    if (!r.ts.empty()) out = r;
  });
  return out;
}

}  // namespace qv
