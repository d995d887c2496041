#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/storage/config.h"

// The record of the last completed monitoring cycle, kept in its own row of the database's key/value
// table (not in the state document, so state.json keeps its form). Read by `quorvane-monitor status` and by
// a window that views a portfolio another process monitors.
namespace qv {

inline constexpr const char* LAST_CYCLE_KEY = "last_cycle";

struct LastCycle {
  std::string ts;  // YYYY-MM-DD HH:MM:SS, the cycle's time
  std::string risk;
  int next_sec = 0;  // the wait the cycle chose
  int holdings = 0;  // active holdings
  int priced = 0;
  std::string last_priced_at;  // the time of the last cycle that priced anything, "" never
  // The cycle's statuses, totals and unpriced holdings in the key/value form of cycle_update_to_json
  // (core/monitor); kept beside the fields above in one row. Null in a record of an older version.
  Json update;
};

// Both absorb every failure: the record is a convenience, never worth failing a cycle for. With the
// database switched off nothing is kept.
void save_last_cycle(LastCycle rec, const Config* cfg = nullptr);
// The same with the update already written, as the compact text of its object (cycle_update_record_text),
// in place of rec.update.
void save_last_cycle(const LastCycle& rec, std::string_view update_text, const Config* cfg = nullptr);
std::optional<LastCycle> load_last_cycle(const Config* cfg = nullptr);

// The record's text as stored (compact JSON), "" when none: a cheap way to notice that a new cycle was
// recorded.
std::string last_cycle_text(const Config* cfg = nullptr);

}  // namespace qv
