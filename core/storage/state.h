#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/storage/config.h"
#include "core/storage/state_record.h"

// The monitoring state and the alert history of the current portfolio: the database is the
// primary store, state.json / alert_history.json the fallback and (while
// db_keep_legacy_files) its mirror. `cfg` is the loaded configuration; nullptr counts both
// switches as true. Database failures never reach the caller; a failure to write a JSON
// file does (std::exception), and the previous file then stays whole.
namespace qv {

// Local time as 2024-01-15 09:30:00 (through the clock seam).
std::string now_iso();

// While a running cycle's state could not be saved (see save_state of a SharedMonitorState), that unsaved
// state, kept in this process's memory.
MonitorState load_state(const Config* cfg = nullptr);
void save_state(const MonitorState& state, const Config* cfg = nullptr);
// The running cycle's save: builds the document under the lock, serialises and writes outside it. When no
// store takes it (the database, or state.json with the database off), it still throws, and the process
// keeps it in memory for load_state until a save succeeds or the state is reset: a sent alert's cooldown
// then holds for as long as the process runs.
void save_state(const SharedMonitorState& state, const Config* cfg = nullptr);
// Hands over a cycle's document once the cycle is done with it. When no one else holds it, it is unchanged
// since its last save_state and that save reached the database, the next load_state that finds the text of
// that save there (byte for byte) takes this document instead of parsing the text again.
void retire_state(std::shared_ptr<SharedMonitorState> state);
// Whether this process holds a state that no store took.
bool state_unsaved();
// Stores a state document already built (once in each form: compact in the database, indented in the file).
void save_state_document(const Json& doc, const Config* cfg = nullptr);
// Empties the state and the alert history.
void reset_state(const Config* cfg = nullptr);

inline constexpr const char* LEVEL_SUMMARY = "SUMMARY";
inline constexpr const char* LEVEL_NEAR = "NEAR";
inline constexpr const char* LEVEL_TRIGGER = "TRIGGER";

// How one channel took an alert: accepted, or refused with the reason (no secrets in it).
struct ChannelDelivery {
  std::string name;  // as configured; may be empty
  std::string type;
  bool ok = false;
  std::string error;  // empty when accepted

  Json to_json() const;
  static ChannelDelivery from_json(const Json& j);
  bool operator==(const ChannelDelivery&) const = default;
};
using DeliveryLog = std::vector<ChannelDelivery>;

// The file and column form of a delivery log (a JSON list); nullopt for an absent, empty or unreadable text.
std::string delivery_log_text(const DeliveryLog& log);
std::optional<DeliveryLog> parse_delivery_log(const std::string& text);

// One alert-history entry.
struct AlertEvent {
  std::string ts;                   // YYYY-MM-DD HH:MM:SS
  std::optional<std::string> time;  // same as ts in entries built by add_history; absent from the database
  std::string type;                 // an evt_ text
  std::string level = LEVEL_SUMMARY;
  std::string code;     // empty for portfolio-wide events
  std::string name;     // stock name, or the portfolio label
  std::string message;  // at most 300 characters
  // Per channel, how the alert went out; nullopt in entries recorded before there was a log.
  std::optional<DeliveryLog> deliveries;

  // No channel took it (an empty log too): the entry is kept only as a record of the failure.
  bool undelivered() const;
  // Some channel that was tried did not take it.
  bool any_failed() const;

  // File form: ts, time (when set), type, level, code, name, message; `deliveries` and (when no
  // channel took it) `undelivered` when there is a log.
  Json to_json() const;
  // Missing keys read as empty (level as SUMMARY); `time` without `ts` gives ts = time.
  static AlertEvent from_json(const Json& j);

  bool operator==(const AlertEvent&) const = default;
};

inline constexpr size_t MESSAGE_MAX_CHARS = 300;
inline constexpr size_t HISTORY_FILE_CAP = 5000;   // past this many entries …
inline constexpr size_t HISTORY_FILE_KEEP = 4000;  // … only the newest this many remain

// The event add_history records (ts and time = now_iso(), message cut to 300 characters), not yet stored.
AlertEvent history_event(const std::string& type, const std::string& code, const std::string& name,
                         const std::string& message, const std::string& level = LEVEL_SUMMARY,
                         std::optional<DeliveryLog> deliveries = std::nullopt);
// Appends the event to the history; throws when no store took it.
void store_history_event(const AlertEvent& e, const Config* cfg = nullptr);
// Records one event (history_event, then store_history_event) and returns it.
AlertEvent add_history(const std::string& type, const std::string& code, const std::string& name,
                       const std::string& message, const std::string& level = LEVEL_SUMMARY,
                       const Config* cfg = nullptr, std::optional<DeliveryLog> deliveries = std::nullopt);
// The newest `limit` events, newest first.
std::vector<AlertEvent> load_history(int limit = 500, const Config* cfg = nullptr);
// Replaces the whole history; `list` is oldest first.
void save_history(const std::vector<AlertEvent>& list, const Config* cfg = nullptr);
void clear_history(const Config* cfg = nullptr);

// The first `max_chars` characters (code points) of UTF-8 text.
std::string _cut_chars(const std::string& text, size_t max_chars);

}  // namespace qv
