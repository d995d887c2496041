// The real window's resident memory with many priced holdings: seeds a portfolio of N won holdings
// in QV_BASE, serves their prices and fundamentals from loopback fakes of Yahoo and Naver, starts the
// program given (the desktop application) against them at a market-hours moment, waits until the
// dashboard has asked for every holding's fundamentals and the answers are painted, and prints the
// program's resident memory from /proc. Run by scripts/dashboard_memory under Xvfb.
//   dashboard_memory_shot PROGRAM [N [SHOT.png]]    (SHOT: the screen, taken with ImageMagick's import)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "core/storage/config.h"
#include "core/storage/paths.h"
#include "core/storage/positions.h"
#include "core/storage/state.h"
#include "fakes/naver_fake.h"
#include "fakes/yahoo_fake.h"

extern char** environ;

using namespace qv;
using namespace std::chrono_literals;

namespace {

// A Monday morning in Seoul: the market is open and the bars end that day.
constexpr const char* WHEN = "2026-01-05 10:00:00";

long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

pid_t spawn(const std::string& program, const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> kvs;
  for (const auto& [k, v] : env) kvs.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : kvs) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string prog = program;
  char* argv[] = {prog.data(), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: dashboard_memory_shot PROGRAM [N]\n");
    return 2;
  }
  const std::string program = argv[1];
  const int count = argc > 2 ? std::stoi(argv[2]) : 50;

  test::YahooFake yahoo;
  test::NaverFake naver;
  reload_paths();
  Json cfg = default_config();
  cfg["hourly_summary_enabled"] = false;
  cfg["font_scale"] = 1;
  save_config(cfg);

  LocalTime at;
  parse_timestamp(WHEN, at);
  const std::int64_t today =
      std::chrono::duration_cast<std::chrono::seconds>(from_local(at).time_since_epoch()).count() - 3600;
  std::vector<Position> list;
  MonitorState st;
  for (int i = 0; i < count; ++i) {
    Position p;
    p.code = std::to_string(300000 + i);
    p.name = "종목 " + std::to_string(i + 1);
    p.market = i % 3 == 0 ? "KQ" : "KS";
    p.qty = 10 + i;
    p.buy_price = 50000 + 100 * i;
    p.buy_date = "2025-03-12";
    list.push_back(p);
    std::vector<double> closes;
    for (int d = 0; d < 30; ++d) closes.push_back(p.buy_price * (1.02 + 0.004 * ((d + i) % 9)));
    yahoo.set_bars(p.ticker(), test::daily_bars(closes, today - 29 * 86400));
    Json summary = test::YahooFake::sample_summary();
    summary["price"]["longName"] = p.name;
    yahoo.set_summary(p.ticker(), summary);
    test::NaverMainFigures nf;
    nf.name = p.name;
    nf.code = p.code;
    naver.set_page(p.code, test::NaverFake::Page::main, {test::NaverFake::main_page(nf)});
    st.holding(p.ticker()).set(keys::peak_price, p.buy_price * 1.2);
    st.holding(p.ticker()).set(keys::peak_init_done, true);
  }
  save_positions(list);
  save_state(st);

  std::map<std::string, std::string> env = {{"QV_YAHOO_HOSTS", yahoo.hosts_env()},
                                            {"QV_YAHOO_COOKIE_URL", yahoo.cookie_url()},
                                            {"QV_NAVER_BASE", naver.base_url()},
                                            {"FAKETIME", WHEN},
                                            {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}};
#ifdef QV_FAKETIME_LIB
  env["LD_PRELOAD"] = QV_FAKETIME_LIB;
#endif
  const pid_t pid = spawn(program, env);
  // Every card asks for its fundamentals once it is shown; then the answers are filled in and painted.
  bool asked = false;
  for (int i = 0; i < 600 && !asked; ++i) {
    std::this_thread::sleep_for(100ms);
    asked = yahoo.count("quoteSummary") >= count;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      std::fprintf(stderr, "the program ended early\n");
      return 1;
    }
  }
  std::this_thread::sleep_for(3s);
  const long kib = resident_kib(pid);
  if (argc > 3) {
    const std::string cmd = "import -window root '" + std::string(argv[3]) + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "no screenshot\n");
  }
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) != pid; ++i) std::this_thread::sleep_for(50ms);
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  yahoo.stop();
  naver.stop();
  if (!asked) {
    std::fprintf(stderr, "the dashboard did not ask for every holding's fundamentals\n");
    return 1;
  }
  std::printf("rss_kib %ld charts %d\n", kib, yahoo.count("/chart/"));
  return 0;
}
