#pragma once
// backup FILE | backup --dir DIR [--keep N] | restore FILE [--yes]
#include <string>
#include <vector>

namespace qv::cli {

int cmd_backup(const std::vector<std::string>& args);
int cmd_restore(const std::vector<std::string>& args);

}  // namespace qv::cli
