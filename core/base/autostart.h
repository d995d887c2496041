#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Starting the window at login. Linux (and other freedesktop systems): an autostart desktop entry; Windows:
// the per-user Run key. Both start this executable with --hidden (into the tray).
namespace qv {

// The entry's file: $XDG_CONFIG_HOME/autostart/quorvane.desktop, ~/.config/autostart/... when the variable is
// unset, empty or not absolute.
std::filesystem::path autostart_entry_path();

// One argument of a desktop entry's Exec key, quoted where the entry rules need it (blanks and the reserved
// characters), with `%` doubled and backslashes escaped for the string value.
std::string desktop_exec_arg(const std::string& arg);
// The whole desktop entry that starts `exe --hidden`.
std::string autostart_entry_text(const std::string& exe);

// Whether the system starts the window at login, read from the system (the entry file, or the Run key).
bool autostart_enabled();
// Turns the start at login on (for this executable) or off; the reason when that failed.
std::optional<std::string> set_autostart(bool on);

}  // namespace qv
