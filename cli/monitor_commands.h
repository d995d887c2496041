#pragma once
// The commands that run or report the monitoring cycle.
#include <string>
#include <vector>

namespace qv::cli {

int cmd_run(const std::vector<std::string>& args);
int cmd_once(const std::vector<std::string>& args);
int cmd_status(const std::vector<std::string>& args);

}  // namespace qv::cli
