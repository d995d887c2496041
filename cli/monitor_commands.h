#pragma once
// The commands that run or report the monitoring cycle.
#include <functional>
#include <string>
#include <vector>

#include "core/storage/config.h"

namespace qv::cli {

// Before `run` starts: `prepare` (false: stop trying, the caller knows why) and the data directory check
// are tried until they no longer throw DataDirError. The failure is logged once, the retries come at the
// off-market interval and the recovery is logged. False when a termination signal came while waiting.
bool wait_for_data_dir(const std::function<bool()>& prepare);
// The language of the config.json in use, read without creating anything (the lines before a config is
// loaded: the data directory, the portfolio choice).
void apply_stored_language();

// The configuration for a command that only reads: its problems are reported as `once` reports them
// (unless `report` is false; `damage` receives why a file could not be used, empty when it could), and
// without a database file the stores read only their files, so that nothing is created.
qv::Config load_config_for_reading(std::string& damage, bool report = true);

int cmd_run(const std::vector<std::string>& args);
int cmd_once(const std::vector<std::string>& args);
int cmd_status(const std::vector<std::string>& args);

}  // namespace qv::cli
