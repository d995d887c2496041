// The window's start on the real binary: its help needs no display, and --portfolio follows the monitor's
// rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The status stays -1 when the process did not exit by itself, for example after the kill on
// timeout, so it cannot pass for a real exit code.
struct Result {
  int status = -1;
  std::string out, err;
};

#ifdef QV_WINDOW_BIN
// Runs the window with `args` and the given environment changes (an empty value unsets), killed after 20 s.
Result window(const TempDir& dir, const std::vector<std::string>& args,
              const std::vector<std::pair<std::string, std::string>>& env) {
  // Output goes to files, not pipes, so a child that writes a lot cannot block while the parent
  // waits for it.
  const fs::path out = dir.path() / ".out", err = dir.path() / ".err";
  pid_t pid = fork();
  if (pid == 0) {
    int fo = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int fe = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fo, 1);
    dup2(fe, 2);
    // Runs in the child, so the test process keeps its own environment.
    for (const auto& [k, v] : env) v.empty() ? ::unsetenv(k.c_str()) : ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<std::string> argv_s = {QV_WINDOW_BIN};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into argv_s, which must not change from here on. The null entry ends the
    // list for execv.
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  // 2000 passes of 10 ms make the 20 seconds. The last pass kills the child and waits for it, so
  // no process is left over.
  for (int i = 0; i < 2000; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    if (i == 1999) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    std::this_thread::sleep_for(10ms);
  }
  Result r;
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}
#endif

TEST(WindowStart, HelpNeedsNoDisplay) {
#ifndef QV_WINDOW_BIN
  GTEST_SKIP() << "built without the window";
#else
  TempDir dir;
  // Without these three variables Qt has no display to use, so the help must be printed before any
  // window system is needed.
  const Result r =
      window(dir, {"--help"},
             {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}, {"QV_BASE", dir.str()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("usage: quorvane [--base DIR] [--portfolio NAME [--create]]"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("--create"), std::string::npos) << r.out;
  // The folder already holds .out and .err, so the check comes down to the missing portfolios
  // folder.
  EXPECT_TRUE(fs::is_empty(dir.path()) || !fs::exists(dir.path() / "portfolios"));
#endif
}

TEST(WindowStart, AnUnknownPortfolioIsRefusedWithTheKnownOnes) {
#ifndef QV_WINDOW_BIN
  GTEST_SKIP() << "built without the window";
#else
  TempDir dir;
  // The offscreen platform lets this run without a display, and clearing QV_PORTFOLIO leaves the
  // option as the one source of the name.
  const Result r = window(dir, {"--base", dir.str(), "--portfolio", "growth"},
                          {{"QT_QPA_PLATFORM", "offscreen"}, {"QV_PORTFOLIO", ""}});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  // default is listed although nothing has been created in the folder yet.
  EXPECT_NE(r.err.find("growth 포트폴리오가 없습니다; 있는 포트폴리오: default (--create로 새로 만듭니다)"),
            std::string::npos)
      << r.err;
  // Being refused must not create the portfolio as a side effect. That takes --create.
  EXPECT_FALSE(fs::exists(dir.path() / "portfolios" / "growth"));
#endif
}

}  // namespace
}  // namespace qv::test
