#pragma once
// holdings list | import FILE | export FILE
#include <string>
#include <vector>

namespace qv::cli {

int cmd_holdings(const std::vector<std::string>& args);

}  // namespace qv::cli
