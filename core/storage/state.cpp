#include "core/storage/state.h"

#include <atomic>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/json_build.h"
#include "core/base/json_io.h"
#include "core/base/text.h"
#include "core/storage/db.h"
#include "core/storage/paths.h"

namespace qv {

namespace {

TempFileName json_tmp() { return TempFileName::unique_name(".tmp_", ""); }

std::string text_of(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return to_text(*it);
}

// The history file as a list; anything that is not a JSON array counts as empty.
Json read_history_file() {
  auto doc = read_json_file(fs_path(get_alert_path()));
  if (!doc || !doc->is_array()) return Json::array();
  return *doc;
}

void remove_quietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(fs_path(path), ec);
}

// Set once the history file has been moved into the database, or the database's history was cleared,
// so that a file left behind (mirroring off) never comes back.
constexpr const char* kHistoryImportedKey = "alert_history_imported";

// The entries of a history list (a JSON array, oldest first) as rows.
void add_alert_rows(DB& db, const Json& list) {
  for (const auto& e : list) {
    if (!e.is_object()) continue;
    std::string ts = text_of(e, "time");
    if (ts.empty()) ts = text_of(e, "ts");
    if (ts.empty()) ts = now_iso();
    std::string level = text_of(e, "level");
    if (level.empty()) level = LEVEL_SUMMARY;
    std::string log;
    if (auto it = e.find("deliveries"); it != e.end() && it->is_array()) log = it->dump();
    db.add_alert(ts, text_of(e, "type"), level, text_of(e, "code"), text_of(e, "name"), text_of(e, "message"),
                 log);
  }
}

// Empties the database's history for good (see kHistoryImportedKey).
void clear_alert_rows(DB& db) {
  sql::Transaction tx(db.connection());
  db.clear_alerts();
  db.set_state(kHistoryImportedKey, true);
  tx.commit();
}

// Replaces the history with `list` (a JSON array, oldest first), keeping the file's keys as given.
void save_history_json(const Json& list, const Config* cfg) {
  StoreSwitches sw = store_switches(cfg);
  bool write_file = sw.mirror;
  // One transaction, so a failure part-way leaves the old rows rather than half a history.
  auto replace_rows = [&](DB& db) {
    sql::Transaction tx(db.connection());
    db.clear_alerts();
    add_alert_rows(db, list);
    db.set_state(kHistoryImportedKey, true);
    tx.commit();
  };
  if (sw.db && !_db::attempt(replace_rows)) write_file = true;
  if (write_file) write_json_atomic(fs_path(get_alert_path()), list, json_tmp());
}

}  // namespace

std::string now_iso() { return format_timestamp(local_now()); }

std::string _cut_chars(const std::string& text, size_t max_chars) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // A byte that is not a UTF-8 continuation byte starts a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == max_chars) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

// ---- Delivery log ----

Json ChannelDelivery::to_json() const {
  Json j = {{"name", name}, {"type", type}, {"ok", ok}};
  if (!error.empty()) j["error"] = error;
  return j;
}

ChannelDelivery ChannelDelivery::from_json(const Json& j) {
  ChannelDelivery d;
  if (!j.is_object()) return d;
  d.name = text_of(j, "name");
  d.type = text_of(j, "type");
  if (auto it = j.find("ok"); it != j.end() && it->is_boolean()) d.ok = it->get<bool>();
  d.error = text_of(j, "error");
  return d;
}

namespace {

Json log_json(const DeliveryLog& log) {
  Json arr = Json::array();
  for (const auto& d : log) arr.push_back(d.to_json());
  return arr;
}

DeliveryLog log_from(const Json& arr) {
  DeliveryLog out;
  for (const auto& d : arr)
    if (d.is_object()) out.push_back(ChannelDelivery::from_json(d));
  return out;
}

}  // namespace

std::string delivery_log_text(const DeliveryLog& log) {
  return log_json(log).dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<DeliveryLog> parse_delivery_log(const std::string& text) {
  if (trim(text).empty()) return std::nullopt;
  Json j = Json::parse(text, nullptr, false);
  if (!j.is_array()) return std::nullopt;
  return log_from(j);
}

// ---- AlertEvent ----

bool AlertEvent::undelivered() const {
  if (!deliveries) return false;
  for (const auto& d : *deliveries)
    if (d.ok) return false;
  return true;
}

bool AlertEvent::any_failed() const {
  if (!deliveries) return false;
  if (deliveries->empty()) return true;
  for (const auto& d : *deliveries)
    if (!d.ok) return true;
  return false;
}

Json AlertEvent::to_json() const {
  Json j = Json::object();
  j["ts"] = ts;
  if (time) j["time"] = *time;
  j["type"] = type;
  j["level"] = level;
  j["code"] = code;
  j["name"] = name;
  j["message"] = message;
  if (deliveries) {
    j["deliveries"] = log_json(*deliveries);
    if (undelivered()) j["undelivered"] = true;
  }
  return j;
}

AlertEvent AlertEvent::from_json(const Json& j) {
  AlertEvent e;
  if (!j.is_object()) return e;
  e.ts = text_of(j, "ts");
  if (j.contains("time")) e.time = text_of(j, "time");
  if (!j.contains("ts") && e.time) e.ts = *e.time;
  e.type = text_of(j, "type");
  if (j.contains("level")) e.level = text_of(j, "level");
  e.code = text_of(j, "code");
  e.name = text_of(j, "name");
  e.message = text_of(j, "message");
  if (auto it = j.find("deliveries"); it != j.end() && it->is_array()) e.deliveries = log_from(*it);
  return e;
}

// ---- State ----

namespace {

// The running monitor's state that no store took (a full disk), by state file: it stands in for the stored
// one until a save succeeds or the state is reset, so that an alert sent meanwhile keeps its cooldown and is
// not sent again every cycle. It stands only while the store still holds what it held when the save failed:
// a restore or another program's write replaces it. The process's memory only: a monitor started afresh
// cannot know it.
struct Unsaved {
  std::string text;  // the state's JSON text
  Json stored;       // what the store held then (null when nothing)
};

struct UnsavedStates {
  std::mutex mu;
  std::map<std::string, Unsaved> by_path;  // state path -> unsaved state
};

UnsavedStates& unsaved() {
  static UnsavedStates* u = new UnsavedStates();  // the worker may still save while the process exits
  return *u;
}

// What the store that load_state reads holds now; nullopt when it cannot be read.
std::optional<Json> stored_state_doc(const StoreSwitches& sw) {
  if (!sw.db) {
    auto doc = read_json_file(fs_path(get_state_path()));
    return doc ? std::move(*doc) : Json(nullptr);
  }
  std::optional<Json> out;
  _db::attempt([&](DB& db) { out = db.get_state(STATE_ALL_KEY, nullptr); });
  return out;
}

std::optional<Unsaved> unsaved_state() {
  UnsavedStates& u = unsaved();
  std::lock_guard lk(u.mu);
  auto it = u.by_path.find(get_state_path());
  if (it == u.by_path.end()) return std::nullopt;
  return it->second;
}

void clear_unsaved_state() {
  UnsavedStates& u = unsaved();
  std::lock_guard lk(u.mu);
  u.by_path.erase(get_state_path());
}

void keep_unsaved_state(std::string text, const StoreSwitches& sw) {
  Json stored = stored_state_doc(sw).value_or(Json(nullptr));
  UnsavedStates& u = unsaved();
  std::lock_guard lk(u.mu);
  auto& slot = u.by_path[get_state_path()];
  // A second failure in a row: the store still holds what it held at the first.
  if (slot.text.empty()) slot.stored = std::move(stored);
  slot.text = std::move(text);
}

// The unsaved state of this process when it still stands (see Unsaved).
std::optional<MonitorState> standing_unsaved_state(const StoreSwitches& sw) {
  auto kept = unsaved_state();
  if (!kept) return std::nullopt;
  const auto now = stored_state_doc(sw);
  if (now && *now != kept->stored) {
    clear_unsaved_state();
    return std::nullopt;
  }
  Json doc = Json::parse(kept->text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  return MonitorState::from_json(std::move(doc));
}

// The state this process last stored in the database with its text, and (once retire_state handed it
// over) the document that text was written from. Parsing the state is a large part of a cycle's cost;
// comparing the stored text with the one written here is not, and tells any other writer's change
// (another process, a restore, a same-second rewrite) apart.
struct LastStored {
  std::mutex mu;
  std::string path;                 // the state path of the portfolio
  std::string text;                 // the compact text stored
  std::uint64_t stamp = 0;          // of the shared document saved; 0: none
  std::optional<MonitorState> doc;  // the document, once retired
};

LastStored& last_stored() {
  static LastStored* l = new LastStored();  // the worker may still save while the process exits
  return *l;
}

void forget_last_stored() {
  LastStored& l = last_stored();
  std::lock_guard lk(l.mu);
  l.stamp = 0;
  l.doc.reset();
  l.text.clear();
}

// The retired document when the database holds its text now.
std::optional<MonitorState> take_last_stored(const std::string& text) {
  LastStored& l = last_stored();
  std::optional<MonitorState> out;
  std::lock_guard lk(l.mu);
  if (!l.doc) return out;
  if (l.path == get_state_path() && l.text == text) out = std::move(l.doc);
  l.stamp = 0;
  l.doc.reset();
  l.text.clear();
  return out;
}

}  // namespace

void retire_state(std::shared_ptr<SharedMonitorState> state) {
  if (!state) return;
  LastStored& l = last_stored();
  std::lock_guard lk(l.mu);
  if (l.stamp == 0 || l.doc) return;
  // Anyone else still holding it (the peak-initialisation thread) may change it yet.
  if (state.use_count() == 1) l.doc = state->take_if_unchanged(l.stamp);
  if (!l.doc) l.text.clear();
  l.stamp = 0;
}

bool state_unsaved() { return unsaved_state().has_value(); }

MonitorState load_state(const Config* cfg) {
  StoreSwitches sw = store_switches(cfg);
  if (auto kept = standing_unsaved_state(sw)) return std::move(*kept);
  if (sw.db) {
    std::optional<MonitorState> stored;
    _db::attempt([&](DB& db) {
      const auto text = db.get_state_text(STATE_ALL_KEY);
      if (!text) return;
      stored = take_last_stored(*text);
      if (stored) return;
      auto v = parse_json_linear(*text);
      if (v && v->is_object()) stored = MonitorState::from_json(std::move(*v));
    });
    if (stored) return std::move(*stored);
  }
  auto doc = read_json_file(fs_path(get_state_path()));
  if (!doc || !doc->is_object()) return {};
  MonitorState st = MonitorState::from_json(std::move(*doc));
  if (sw.db) {
    try {
      save_state(st, cfg);
    } catch (const std::exception&) {
    }
  }
  return st;
}

namespace {

// The state in each store's form: compact for the database, indented for state.json (only when a store
// wants it).
struct StateTexts {
  std::string compact;
  std::string indented;
};

// `keep_unsaved`: a save that no primary store took is kept in memory (see UnsavedStates). True when the
// database took it.
bool store_state_texts(StateTexts& texts, const StoreSwitches& sw, bool keep_unsaved) {
  forget_last_stored();
  bool write_file = sw.mirror;
  bool stored = true;
  if (sw.db && !_db::attempt([&](DB& db) { db.set_state_text(STATE_ALL_KEY, texts.compact); })) {
    write_file = true;
    // The database stays the store that load_state reads: the file alone does not save the state.
    stored = false;
    // Without the mirror only the database's form was made: the file's is made from it.
    if (!sw.mirror) texts.indented = json_indent_text(texts.compact, 2);
  }
  if (stored && sw.db) clear_unsaved_state();
  if (!stored && keep_unsaved) keep_unsaved_state(texts.compact, sw);
  if (write_file) {
    try {
      write_file_atomic(fs_path(get_state_path()), texts.indented, json_tmp());
    } catch (const std::exception&) {
      if (!sw.db && keep_unsaved) keep_unsaved_state(texts.indented, sw);
      throw;
    }
    if (!sw.db) clear_unsaved_state();
  }
  return sw.db && stored;
}

// The size of the last compact text written: the next one is about as long, and is written into that much
// room at once instead of growing (and copying) its buffer step by step.
std::atomic<std::size_t> g_compact_size{0};

// `exact`: whether the compact text reads back as `st` (MonitorState::to_text); false without it.
StateTexts state_texts(const MonitorState& st, const StoreSwitches& sw, bool* exact = nullptr) {
  StateTexts t;
  bool same = false;
  if (sw.db) {
    const std::size_t last = g_compact_size.load(std::memory_order_relaxed);
    t.compact = st.to_text(-1, same, last + last / 16);
    g_compact_size.store(t.compact.size(), std::memory_order_relaxed);
  }
  if (exact) *exact = same;
  if (sw.mirror) t.indented = sw.db ? json_indent_text(t.compact, 2) : st.to_text(2);
  return t;
}

}  // namespace

void save_state_document(const Json& doc, const Config* cfg) {
  const StoreSwitches sw = store_switches(cfg);
  StateTexts t;
  if (sw.db) t.compact = json_to_text(doc, -1);
  if (sw.mirror) t.indented = sw.db ? json_indent_text(t.compact, 2) : json_to_text(doc, 2);
  store_state_texts(t, sw, false);
}

void save_state(const MonitorState& state, const Config* cfg) {
  const StoreSwitches sw = store_switches(cfg);
  StateTexts t = state_texts(state, sw);
  store_state_texts(t, sw, false);
}

void save_state(const SharedMonitorState& state, const Config* cfg) {
  const StoreSwitches sw = store_switches(cfg);
  // Written under the lock straight from the shared state, without copying it or building the document.
  std::uint64_t stamp = 0;
  bool exact = false;
  StateTexts t = state.read_stamped([&](const MonitorState& st, std::uint64_t s) {
    stamp = s;
    return state_texts(st, sw, &exact);
  });
  if (!store_state_texts(t, sw, true) || !exact) return;
  LastStored& l = last_stored();
  std::lock_guard lk(l.mu);
  l.path = get_state_path();
  l.text = std::move(t.compact);
  l.stamp = stamp;
}

void reset_state(const Config* cfg) {
  forget_last_stored();
  clear_unsaved_state();
  StoreSwitches sw = store_switches(cfg);
  if (sw.db) {
    _db::attempt([](DB& db) { db.set_state(STATE_ALL_KEY, Json::object()); });
    _db::attempt(clear_alert_rows);
  }
  if (sw.mirror) {
    try {
      remove_quietly(get_state_path());
      remove_quietly(get_alert_path());
    } catch (const std::exception&) {
    }
  }
}

// ---- Alert history ----

AlertEvent history_event(const std::string& type, const std::string& code, const std::string& name,
                         const std::string& message, const std::string& level,
                         std::optional<DeliveryLog> deliveries) {
  AlertEvent e;
  e.ts = now_iso();
  e.time = e.ts;
  e.type = type;
  e.level = level;
  e.code = code;
  e.name = name;
  e.message = _cut_chars(message, MESSAGE_MAX_CHARS);
  e.deliveries = std::move(deliveries);
  return e;
}

void store_history_event(const AlertEvent& e, const Config* cfg) {
  const std::string log = e.deliveries ? delivery_log_text(*e.deliveries) : std::string();
  StoreSwitches sw = store_switches(cfg);
  bool write_file = sw.mirror;
  if (sw.db &&
      !_db::attempt([&](DB& db) { db.add_alert(e.ts, e.type, e.level, e.code, e.name, e.message, log); }))
    write_file = true;
  if (write_file) {
    Json list = read_history_file();
    list.push_back(e.to_json());
    if (list.size() > HISTORY_FILE_CAP) {
      Json kept = Json::array();
      for (size_t i = list.size() - HISTORY_FILE_KEEP; i < list.size(); ++i)
        kept.push_back(std::move(list[i]));
      list = std::move(kept);
    }
    write_json_atomic(fs_path(get_alert_path()), list, json_tmp());
  }
}

AlertEvent add_history(const std::string& type, const std::string& code, const std::string& name,
                       const std::string& message, const std::string& level, const Config* cfg,
                       std::optional<DeliveryLog> deliveries) {
  AlertEvent e = history_event(type, code, name, message, level, std::move(deliveries));
  store_history_event(e, cfg);
  return e;
}

std::vector<AlertEvent> load_history(int limit, const Config* cfg) {
  StoreSwitches sw = store_switches(cfg);
  if (sw.db) {
    std::vector<AlertEvent> rows;
    auto read_rows = [&](DB& db) {
      rows = db.list_alerts(limit);
      if (!rows.empty() || !db.list_alerts(1).empty()) return;
      if (db.get_state(kHistoryImportedKey, false) == Json(true)) return;
      // A history file from before the database was used moves in, once, as the holdings do.
      const Json list = read_history_file();
      sql::Transaction tx(db.connection());
      add_alert_rows(db, list);
      db.set_state(kHistoryImportedKey, true);
      tx.commit();
      rows = db.list_alerts(limit);
    };
    if (_db::attempt(read_rows)) return rows;
  }
  Json list = read_history_file();
  if (sw.db && !list.empty()) {
    try {
      save_history_json(list, cfg);
    } catch (const std::exception&) {
    }
  }
  std::vector<AlertEvent> out;
  size_t n = list.size();
  size_t take = limit < 0 ? n : std::min(n, static_cast<size_t>(limit));
  for (size_t i = 0; i < take; ++i) {
    const Json& e = list[n - 1 - i];
    if (e.is_object()) out.push_back(AlertEvent::from_json(e));
  }
  return out;
}

void save_history(const std::vector<AlertEvent>& list, const Config* cfg) {
  Json arr = Json::array();
  for (const auto& e : list) arr.push_back(e.to_json());
  save_history_json(arr, cfg);
}

void clear_history(const Config* cfg) {
  StoreSwitches sw = store_switches(cfg);
  if (sw.db) _db::attempt(clear_alert_rows);
  if (sw.mirror) {
    try {
      remove_quietly(get_alert_path());
    } catch (const std::exception&) {
    }
  }
}

}  // namespace qv
