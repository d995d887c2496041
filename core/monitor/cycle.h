#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/monitor/cycle_update.h"
#include "core/storage/config.h"

namespace qv {

struct AlertEvent;

// Counts of one completed cycle, for a one-line report.
struct CycleTally {
  int holdings = 0;                    // active holdings
  int priced = 0;                      // of them, priced this cycle
  std::map<std::string, int> sources;  // price source -> holdings priced from it
  int failed_lookups = 0;
  int delivered = 0;    // alerts and summaries that a channel accepted
  int undelivered = 0;  // those that no channel accepted
  int next_sec = 0;
};

// What a monitoring cycle reports to its owner; any of them may be empty.
struct CycleCallbacks {
  using UpdateFn = std::function<void(const CycleUpdate&)>;
  using AlertFn = std::function<void(const AlertEvent&)>;
  using LogFn = std::function<void(const std::string&)>;
  // An alert the cycle raised (summaries excluded), whether a channel accepted it or not: its alert type
  // ("trail_trigger", "price_fail"...) and its history record.
  using RaisedFn = std::function<void(const std::string& alert_type, const AlertEvent&)>;

  UpdateFn on_update;
  AlertFn on_alert;
  LogFn on_log;
  RaisedFn on_raised;
  // Filled when the cycle completes (the owner keeps it alive for the call).
  CycleTally* tally = nullptr;

  void log(const std::string& text) const {
    if (on_log) on_log(text);
  }
};

// One monitoring cycle over the current portfolio. Returns the seconds to wait before the next one; a failure
// that no phase handles escapes as an exception (the worker loop reports it).
int run_cycle(const CycleCallbacks& callbacks);

// The user's message template `key` filled from `data`, when templates are on and that template is not
// empty; otherwise, and whenever the filling fails, the built-in message. A key the data lack prints as empty
// text.
std::string _format_with_template(const Config& cfg, const std::string& key, const Json& data,
                                  const std::string& builtin);

}  // namespace qv
