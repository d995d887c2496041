/*
 * Builds the paths of the program's files as text, under a "quorvane" directory in the system's
 * temporary directory. Per-portfolio paths go through data_path, which asks portfolio_dir for the
 * directory, which in turn normalizes the name and starts from base_dir. The getters for single
 * files add just a file name to that chain, so a change of layout belongs in portfolio_dir or
 * below it.
 */
#include "core/paths.h"

#include <filesystem>

#include "core/atomic_file.h"
#include "core/text.h"

namespace qv {

// Work in progress: placeholder bodies.
InvalidPortfolioName::InvalidPortfolioName(std::string name, PortfolioNameRule rule)
    : std::invalid_argument(portfolio_name_error_text(name, rule)), name_(std::move(name)), rule_(rule) {}
// Blanks inside the name and its letter case stay as they are: " My Fund " gives "My Fund", and a
// blank name gives "default".
std::string normalize_portfolio_name(std::string_view name) {
  std::string n = trim(name);
  return n.empty() ? "default" : n;
}
std::optional<PortfolioNameRule> check_portfolio_name(std::string_view) { return std::nullopt; }
std::string portfolio_name_error_text(std::string_view name, PortfolioNameRule) {
  return "unusable portfolio name: " + std::string(name);
}
// temp_directory_path throws when the system has no usable temporary directory, and so do the path
// functions built on this one.
std::string get_base_dir() { return path_text(std::filesystem::temp_directory_path() / "quorvane"); }
void init_paths() {}
void reload_paths() {}
std::string base_dir() { return get_base_dir(); }
std::string portfolios_index_path() { return base_dir() + "/portfolios.json"; }
std::string portfolios_root_dir() { return base_dir() + "/portfolios"; }
std::string updates_dir() { return base_dir() + "/updates"; }
PortfolioIndex load_portfolios_index() { return {}; }
void save_portfolios_index(const PortfolioIndex&) {}
void set_current_portfolio(std::string_view) {}
std::string current_portfolio() { return "default"; }
// An absent name and a blank one lead to the same directory, ".../portfolios/default".
std::string portfolio_dir(std::optional<std::string_view> name) {
  return portfolios_root_dir() + "/" + normalize_portfolio_name(name.value_or("default"));
}
std::string data_path(std::string_view filename, std::optional<std::string_view> portfolio) {
  return portfolio_dir(portfolio) + "/" + std::string(filename);
}
std::string get_config_path(std::optional<std::string_view> p) { return data_path("config.json", p); }
std::string get_positions_path(std::optional<std::string_view> p) { return data_path("positions.csv", p); }
std::string get_state_path(std::optional<std::string_view> p) { return data_path("state.json", p); }
std::string get_alert_path(std::optional<std::string_view> p) { return data_path("alert_history.json", p); }
std::string get_db_path(std::optional<std::string_view> p) { return data_path("quorvane.db", p); }
std::string get_fund_cache_path(std::optional<std::string_view> p) { return data_path("fund_cache.json", p); }

}  // namespace qv
