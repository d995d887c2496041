#include "core/storage/cycle_record.h"

#include <iterator>

#include "core/storage/db.h"

namespace qv {

namespace {

bool db_on(const Config* cfg) { return !cfg || cfg_bool(*cfg, "db_enabled"); }

// The keys of the update kept beside the counts.
constexpr const char* UPDATE_KEYS[] = {"statuses", "risk_summary", "totals", "unpriced"};

}  // namespace

void save_last_cycle(LastCycle rec, const Config* cfg) {
  if (!db_on(cfg)) return;
  Json v = Json::object();
  // Room for every member first: an ordered object that grows copies its members, the status list too.
  v.get_ref<Json::object_t&>().reserve(6 + std::size(UPDATE_KEYS));
  v["ts"] = rec.ts;
  v["risk"] = rec.risk;
  v["next_sec"] = rec.next_sec;
  v["holdings"] = rec.holdings;
  v["priced"] = rec.priced;
  v["last_priced_at"] = rec.last_priced_at;
  if (rec.update.is_object())
    for (const char* key : UPDATE_KEYS)
      if (auto it = rec.update.find(key); it != rec.update.end()) v[key] = std::move(*it);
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
    r.last_priced_at = v.value("last_priced_at", "");
    // A record of an older version: its own cycle is the last one known to have priced anything.
    if (!v.contains("last_priced_at") && r.priced > 0) r.last_priced_at = r.ts;
    if (v.contains("statuses")) {
      r.update = Json::object();
      for (const char* key : UPDATE_KEYS)
        if (auto it = v.find(key); it != v.end()) r.update[key] = *it;
    }
    if (!r.ts.empty()) out = r;
  });
  return out;
}

std::string last_cycle_text(const Config* cfg) {
  if (!db_on(cfg)) return {};
  std::string text;
  _db::attempt([&](DB& db) {
    Json v = db.get_state(LAST_CYCLE_KEY, nullptr);
    if (!v.is_null()) text = v.dump();
  });
  return text;
}

}  // namespace qv
