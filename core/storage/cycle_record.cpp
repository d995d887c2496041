#include "core/storage/cycle_record.h"

#include <functional>

#include "core/base/json_build.h"
#include "core/storage/db.h"

namespace qv {

namespace {

bool db_on(const Config* cfg) { return !cfg || cfg_bool(*cfg, "db_enabled"); }

// The keys of the update kept beside the counts.
constexpr const char* UPDATE_KEYS[] = {"statuses", "risk_summary", "totals", "unpriced"};

// The record member by member, the update's members after the counts: the same text as the whole record
// built as one document and written compact, without building it.
void store_record(const LastCycle& rec, const std::function<void(JsonWriter&, std::string&)>& update,
                  const Config* cfg) {
  if (!db_on(cfg)) return;
  std::string text;
  JsonWriter w(text, -1);
  w.begin_object();
  w.member("ts", rec.ts);
  w.member("risk", rec.risk);
  w.member("next_sec", rec.next_sec);
  w.member("holdings", rec.holdings);
  w.member("priced", rec.priced);
  w.member("last_priced_at", rec.last_priced_at);
  update(w, text);
  w.end_object();
  _db::attempt([&](DB& db) { db.set_state_text(LAST_CYCLE_KEY, text); });
}

}  // namespace

void save_last_cycle(LastCycle rec, const Config* cfg) {
  store_record(
      rec,
      [&](JsonWriter& w, std::string&) {
        if (!rec.update.is_object()) return;
        for (const char* key : UPDATE_KEYS)
          if (auto it = rec.update.find(key); it != rec.update.end()) w.member(key, *it);
      },
      cfg);
}

void save_last_cycle(const LastCycle& rec, std::string_view update_text, const Config* cfg) {
  store_record(
      rec,
      [&](JsonWriter&, std::string& text) {
        // The object's members without its braces.
        if (update_text.size() > 2) (text += ',') += update_text.substr(1, update_text.size() - 2);
      },
      cfg);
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
