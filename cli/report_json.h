#pragma once
// The stable form of `once --json` and `status --json`: one JSON object for scripts.
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"

namespace qv {
struct CycleTally;
struct LastCycle;
struct Position;
struct AlertEvent;
}  // namespace qv

namespace qv::cli {

// How a command ended, for the object's "exit_code", "exit_reason" ("ok", "error", "config_damaged",
// "nothing_priced") and "error" (absent when there is none).
struct ExitInfo {
  int code = 0;
  std::string reason = "ok";
  std::string error;
};

// {"command", "exit_code", "exit_reason", ["error"], "data_directory", "portfolio", ["summary"],
//  "last_cycle" (null when none), "holdings", "last_alerts" (newest first)}
qv::Json report_json(const std::string& command, const ExitInfo& exit, const qv::CycleTally* summary,
                     const std::optional<qv::LastCycle>& last, const std::vector<qv::Position>& holdings,
                     const std::vector<qv::AlertEvent>& history);

}  // namespace qv::cli
