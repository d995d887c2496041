#pragma once

#include <optional>
#include <string>

// The only place that knows which operating system we run on.
namespace qv::platform {

std::optional<std::string> env(const char* name);  // nullopt when unset
void set_env(const char* name, const std::string& value);

std::string home_dir();
// Windows: %APPDATA% (or <home>/AppData/Roaming); nullopt elsewhere.
std::optional<std::string> app_data_dir();
bool is_windows();

// Opens an address in the system web browser; false when it could not be started.
bool open_url(const std::string& url);
// Starts a downloaded installer with the shell's default action; false on failure.
bool launch_file(const std::string& path);

// Absolute directory of the running executable (empty when unknown).
std::string executable_dir();

}  // namespace qv::platform
