/*
 * Switches starting the program at login on and off and reports the current setting. set_autostart
 * and autostart_enabled branch on the platform in the same way: Windows goes through the login run
 * entry under RUN_NAME, other systems through the file at autostart_entry_path. No setting is
 * cached here, so each query asks the system again.
 */
#include "core/base/autostart.h"

#include <exception>
#include <system_error>

#include "core/base/atomic_file.h"
#include "core/base/platform.h"

namespace qv {

namespace {

constexpr const char* RUN_NAME = "Quorvane";
constexpr const char* HIDDEN = "--hidden";

}  // namespace

std::filesystem::path autostart_entry_path() {
  std::filesystem::path base;
  if (auto x = platform::env("XDG_CONFIG_HOME"); x && !x->empty() && fs_path(*x).is_absolute())
    base = fs_path(*x);
  else
    base = fs_path(platform::home_dir()) / ".config";
  return base / "autostart" / "quorvane.desktop";
}

// Two escaping passes, quoting first, because a reader undoes the string escapes before the
// quoting. The second pass also doubles the backslashes the first one added: a dollar sign ends up
// behind two backslashes, and a single backslash becomes four.
std::string desktop_exec_arg(const std::string& arg) {
  static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string quoted;
  // An empty argument needs the quotes too, or it would vanish from the command line.
  if (arg.empty() || arg.find_first_of(reserved) != std::string::npos) {
    quoted = "\"";
    for (char ch : arg) {
      if (ch == '"' || ch == '`' || ch == '$' || ch == '\\') quoted += '\\';
      quoted += ch;
    }
    quoted += '"';
  } else {
    quoted = arg;
  }
  // Then the value's own escapes: field codes start with %, and the string type escapes \ and line breaks.
  std::string out;
  for (char ch : quoted) {
    if (ch == '%')
      out += "%%";
    else if (ch == '\\')
      out += "\\\\";
    else if (ch == '\n')
      out += "\\n";
    else if (ch == '\t')
      out += "\\t";
    else
      out += ch;
  }
  return out;
}

std::string autostart_entry_text(const std::string& exe) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quorvane\n"
         "Comment=Guard a stock portfolio with trailing stops and alerts\n"
         "Exec=" +
         desktop_exec_arg(exe) + " " + HIDDEN +
         "\n"
         "Icon=quorvane\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool autostart_enabled() {
  if (platform::is_windows()) return platform::login_run_entry(RUN_NAME).has_value();
  std::error_code ec;
  // The file's presence decides; its contents are not read. An error while looking counts as off.
  return std::filesystem::is_regular_file(autostart_entry_path(), ec);
}

std::optional<std::string> set_autostart(bool on) {
  const std::string exe = platform::executable_path();
  if (platform::is_windows()) {
    std::string error;
    std::optional<std::string> command;
    // The quotes keep a path with spaces in one piece. When turning off, command stays nullopt.
    if (on) command = "\"" + exe + "\" " + HIDDEN;
    if (!platform::set_login_run_entry(RUN_NAME, command, &error)) return error;
    return std::nullopt;
  }
  const std::filesystem::path path = autostart_entry_path();
  try {
    if (on) {
      if (exe.empty()) return std::string("the path of this program is not known");
      std::filesystem::create_directories(path.parent_path());
      // Replaces an existing entry, so turning it on again records the current executable path.
      write_file_atomic(path, autostart_entry_text(exe));
    } else {
      std::error_code ec;
      // Removing a missing file sets no error, so turning off twice succeeds.
      std::filesystem::remove(path, ec);
      if (ec) return ec.message();
    }
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace qv
