#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "core/base/platform.h"
#include "ui/shell/app.h"

int main(int argc, char** argv) {
#ifndef QV_INSTALLED_BUILD
  // A run from the build tree keeps its data beside the program, before any storage is touched.
  if (const std::string dir = qv::platform::executable_dir(); !dir.empty())
    qv::platform::set_env("QV_BASE", dir);
#endif
  QApplication qapp(argc, argv);
  qv::App::Options opts;
  // Developer aid (scripts/screenshot): hold the splash for this many milliseconds.
  if (auto hold = qv::platform::env("QV_SPLASH_HOLD_MS"))
    opts.splash_hold = std::chrono::milliseconds(std::atoi(hold->c_str()));
  auto* app = new qv::App(opts);
  (void)app;  // deletes itself on close
  const int rc = QApplication::exec();
  // The worker may still be inside a cycle: end the process now, without running static
  // destructors under its thread.
  std::fflush(nullptr);
  std::_Exit(rc);
}
