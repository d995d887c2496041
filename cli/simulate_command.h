#pragma once
// simulate CODE [--market M] [--from DAY] [--buy-price P] [--trail F] [--stop F] [--sweep] [--json]
#include <string>
#include <vector>

namespace qv::cli {

int cmd_simulate(const std::vector<std::string>& args);

}  // namespace qv::cli
