#pragma once

// The real quorvane-monitor binary against the loopback Yahoo, Naver and chat fakes, in a temporary data
// directory, at chosen wall-clock times (libfaketime). Shared by the end-to-end test files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/clock.h"
#include "core/base/json.h"
#include "core/monitor/cycle_fixture.h"
#include "core/storage/config.h"
#include "core/storage/db.h"
#include "core/storage/paths.h"
#include "core/storage/positions.h"
#include "core/storage/state.h"
#include "fakes/chat_fake.h"
#include "fakes/naver_fake.h"
#include "fakes/yahoo_fake.h"
#include "support/test_support.h"

extern char** environ;

namespace qv::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct RunResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out, err;
};

// Seconds of a local wall-clock time (the fake bars are stamped with it so that their dates line up).
inline std::int64_t unix_at(const std::string& ts) {
  LocalTime v;
  EXPECT_TRUE(parse_timestamp(ts, v));
  return std::chrono::duration_cast<std::chrono::seconds>(from_local(v).time_since_epoch()).count();
}

class MonitorE2ETest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef QV_FAKETIME_LIB
    GTEST_SKIP() << "libfaketime not found";
#else
    if (!fs::exists(QV_FAKETIME_LIB)) GTEST_SKIP() << "libfaketime not found";
#endif
    base_env_.emplace("QV_BASE", dir_.str());
    portfolio_env_.emplace("QV_PORTFOLIO", std::nullopt);
  }

  void TearDown() override {
    // The fakes' own tables go before their server thread; stop the servers first.
    yahoo_.stop();
    naver_.stop();
    base_env_.reset();
    portfolio_env_.reset();
  }

  // A fresh configuration with one custom webhook pointing at the chat fake. The periodic summary is off
  // unless a test turns it on, so that each test sees only the alerts it is about.
  void write_config(const Json& changes = Json::object()) {
    reload_paths();
    Json cfg = default_config();
    cfg["hourly_summary_enabled"] = false;
    cfg["webhooks"] = Json::array(
        {Json{{"type", "custom"}, {"name", "fake"}, {"url", chat_.url("/hook")}, {"enabled", true}}});
    for (auto it = changes.begin(); it != changes.end(); ++it) cfg[it.key()] = it.value();
    save_config(cfg);
  }

  // A holding whose peak is already initialised, so only the cycle decides its peak.
  void add_holding(const Position& p, double peak = 0) {
    auto list = load_positions();
    list.push_back(p);
    save_positions(list);
    MonitorState st = load_state();
    if (peak > 0) st.holding(p.ticker()).set(keys::peak_price, peak);
    st.holding(p.ticker()).set(keys::peak_init_done, true);
    save_state(st);
  }

  // Daily bars ending on the day of `ts` with the given closes (the last is the price).
  void quote(const std::string& ticker, const std::vector<double>& closes, const std::string& ts) {
    const std::int64_t last = unix_at(ts.substr(0, 10) + " 09:00:00");
    yahoo_.set_bars(ticker, daily_bars(closes, last - static_cast<std::int64_t>(closes.size() - 1) * 86400));
  }

  // A monitor started in the background; `tag` keeps the output files of several apart.
  struct Spawned {
    pid_t pid = -1;
    fs::path out, err;
  };

  Spawned spawn(const std::vector<std::string>& args, const std::string& when, const std::string& tag = "") {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env["QV_BASE"] = dir_.str();
    env.erase("QV_PORTFOLIO");
    env["QV_YAHOO_HOSTS"] = yahoo_.hosts_env();
    env["QV_YAHOO_COOKIE_URL"] = yahoo_.cookie_url();
    env["QV_NAVER_BASE"] = naver_.base_url();
#ifdef QV_FAKETIME_LIB
    env["LD_PRELOAD"] = QV_FAKETIME_LIB;
#endif
    // A frozen wall clock: every stamp of the run is exactly `when`, however slow the start.
    env["FAKETIME"] = when;
    env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
    // A sanitizer runtime wants to be first in the library list; the preloaded clock comes before it.
    env["ASAN_OPTIONS"] =
        (env.count("ASAN_OPTIONS") ? env["ASAN_OPTIONS"] + ":" : "") + "verify_asan_link_order=0";
    std::vector<std::string> kvs;
    for (auto& [k, v] : env) kvs.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : kvs) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_s = {QV_MONITOR_BIN};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);

    const fs::path out = dir_.path() / (".out" + tag), err = dir_.path() / (".err" + tag);
    // Created before the child starts, so that a poll never reads a file that is not there yet.
    write_file(out, "");
    write_file(err, "");
    pid_t pid = fork();
    if (pid == 0) {
      int fo = ::open(out.c_str(), O_WRONLY | O_APPEND);
      int fe = ::open(err.c_str(), O_WRONLY | O_APPEND);
      dup2(fo, 1);
      dup2(fe, 2);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    return {pid, out, err};
  }

  // Waits (bounded, so that a hang fails the test instead of the suite) until the monitor ends.
  RunResult finish(const Spawned& child) {
    const pid_t pid = child.pid;
    RunResult r;
    int status = 0;
    for (int i = 0; i < 6000; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) break;
      if (i == 5999) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
      }
      std::this_thread::sleep_for(10ms);
    }
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.out = read_file(child.out);
    r.err = read_file(child.err);
    return r;
  }

  // Polls (bounded) until the monitor's standard output contains `text`.
  bool wait_output(const Spawned& child, const std::string& text) {
    for (int i = 0; i < 3000; ++i) {
      if (read_file(child.out).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  RunResult monitor(const std::vector<std::string>& args, const std::string& when) {
    return finish(spawn(args, when));
  }

  // A monitor started in the background with its output in .out and .err; returns its process id.
  pid_t start_monitor(const std::vector<std::string>& args, const std::string& when) {
    return spawn(args, when).pid;
  }

  RunResult once(const std::string& when) {
    RunResult r = monitor({"once"}, when);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r;
  }

  // Texts the chat fake received, in order.
  std::vector<std::string> received() {
    std::vector<std::string> out;
    for (const auto& req : chat_.requests_to("/hook")) {
      try {
        out.push_back(Json::parse(req.body).value("text", ""));
      } catch (...) {
        out.push_back("<unparsable> " + req.body);
      }
    }
    return out;
  }

  Json file_json(const std::string& name) {
    return Json::parse(read_file(fs::path(dir_.path()) / "portfolios" / "default" / name));
  }

  TempDir dir_;
  std::optional<ScopedEnv> base_env_, portfolio_env_;
  YahooFake yahoo_;
  NaverFake naver_;
  ChatFake chat_;
};

inline Position stock(const std::string& code, const std::string& name, const std::string& market, double qty,
                      double buy_price) {
  return holding(code, market, qty, buy_price, 0.1, 0.08, true, name);
}

inline bool contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

}  // namespace qv::test
