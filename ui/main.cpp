#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/atomic_file.h"
#include "core/base/platform.h"
#include "core/storage/config.h"
#include "core/storage/paths.h"
#include "ui/shell/app.h"

namespace {

constexpr const char* USAGE =
    "usage: quorvane [--base DIR] [--portfolio NAME [--create]] [--hidden]\n"
    "  --base DIR        data directory (the same as the QV_BASE environment variable; default\n"
    "                    ~/.quorvane, on Windows %APPDATA%\\Quorvane)\n"
    "  --portfolio NAME  portfolio to open (the same as QV_PORTFOLIO); it must be in the index\n"
    "  --create          with --portfolio: make the portfolio when it does not exist yet\n"
    "  --hidden          start in the tray (with no tray, show the window); the start at login uses it\n"
    "  -h, --help        show this help\n";

// Before Qt starts, so that the help needs no display.
bool wants_help(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "-h" || std::string_view(argv[i]) == "--help") return true;
  return false;
}

// Takes --base and --portfolio before any storage is touched; Qt has already removed its own options.
// Returns an exit code when the program should stop, or -1 to go on.
int take_options(int argc, char** argv, bool& create, bool& hidden) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> std::optional<std::string> {
      const std::string prefix = std::string(name) + "=";
      if (a.rfind(prefix, 0) == 0) return a.substr(prefix.size());
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (a == "--base" || a.rfind("--base=", 0) == 0) {
      const auto dir = value("--base");
      if (!dir || dir->empty()) {
        std::fprintf(stderr, "quorvane: --base needs a directory\n\n%s", USAGE);
        return 2;
      }
      // The data directory is only taken when it exists; one named on the command line is created.
      std::error_code ec;
      std::filesystem::create_directories(std::filesystem::u8path(*dir), ec);
      if (ec) {
        std::fprintf(stderr, "quorvane: cannot create the data directory %s: %s\n", dir->c_str(),
                     ec.message().c_str());
        return 2;
      }
      qv::platform::set_env("QV_BASE", *dir);
    } else if (a == "--portfolio" || a.rfind("--portfolio=", 0) == 0) {
      const auto name = value("--portfolio");
      if (!name) {
        std::fprintf(stderr, "quorvane: --portfolio needs a name\n\n%s", USAGE);
        return 2;
      }
      qv::platform::set_env("QV_PORTFOLIO", *name);
    } else if (a == "--create") {
      create = true;
    } else if (a == "--hidden") {
      hidden = true;
    } else {
      std::fprintf(stderr, "quorvane: unknown option %s\n\n%s", a.c_str(), USAGE);
      return 2;
    }
  }
  return -1;
}

// The portfolio asked for and the data directory, as the monitor checks them: an unknown portfolio is
// refused with the known ones (2); a data directory that cannot be made or written is shown in a message box
// (1). -1 to go on.
int check_start(bool create) {
  try {
    if (auto requested = qv::platform::env("QV_PORTFOLIO")) {
      if (auto error = qv::take_requested_portfolio(*requested, create)) {
        std::fprintf(stderr, "quorvane: %s\n", error->c_str());
        return 2;
      }
    }
    qv::check_data_dir();
  } catch (const qv::DataDirError& e) {
    std::fprintf(stderr, "quorvane: %s\n", e.what());
    QMessageBox::critical(nullptr, QStringLiteral("Quorvane"), QString::fromStdString(e.what()));
    return 1;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (wants_help(argc, argv)) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  qv::platform::reuse_freed_memory();
  QApplication qapp(argc, argv);
  // Wayland matches the window to its desktop entry (icon, name) by this id.
  QGuiApplication::setDesktopFileName(QStringLiteral("app.quorvane.Quorvane"));
  bool create = false, hidden = false;
  if (const int rc = take_options(argc, argv, create, hidden); rc >= 0) return rc;
  if (auto path = qv::existing_config_path()) qv::apply_language_of_file(qv::fs_path(*path));
  if (const int rc = check_start(create); rc >= 0) return rc;
  std::printf("%s\n", qv::data_location_text().c_str());
  std::fflush(stdout);
  qv::App::Options opts;
  opts.start_hidden = hidden;
  // Developer aid (scripts/screenshot): hold the splash for this many milliseconds.
  if (auto hold = qv::platform::env("QV_SPLASH_HOLD_MS"))
    opts.splash_hold = std::chrono::milliseconds(std::atoi(hold->c_str()));
  // The window on screen first; the pages other than the dashboard when first opened.
  opts.pages_when_needed = true;
  // The window may be hidden in the tray while a dialog closes: only the window's end ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  auto* app = new qv::App(opts);
  QObject::connect(app, &QObject::destroyed, &qapp, &QCoreApplication::quit);  // deletes itself on close
  const int rc = QApplication::exec();
  // The worker may still be inside a cycle: end the process now, without running static
  // destructors under its thread.
  std::fflush(nullptr);
  std::_Exit(rc);
}
