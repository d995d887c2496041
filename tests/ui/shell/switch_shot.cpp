// Two portfolios and a switch between them: seeds "default" (three holdings) and "ISA" (two), runs a
// monitor whose cycles price every holding at 110 % of its buy price, and writes screenshots of the
// window before the switch, between the switch and ISA's first cycle, and after it. Run by
// scripts/screenshot_switch under Xvfb with QV_BASE set to a fresh directory.
//   switch_shot OUT_PREFIX [--scale N] [--size WxH]
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/monitor/cycle_update.h"
#include "core/rules/engine.h"
#include "core/rules/portfolio_summary.h"
#include "core/rules/risk.h"
#include "core/storage/config.h"
#include "core/storage/paths.h"
#include "core/storage/positions.h"
#include "core/storage/state.h"
#include "fakes/naver_fake.h"
#include "fakes/yahoo_fake.h"
#include "ui/pages/charts/chart_page.h"
#include "ui/pages/dashboard/dashboard_page.h"
#include "ui/pages/dashboard/holding_card.h"
#include "ui/pages/settings/settings_page.h"
#include "ui/pages/stocks/stocks_page.h"
#include "ui/shell/app.h"
#include "ui/shell/gated_cycle.h"

using namespace qv;

namespace {

// Seeds two portfolios on disk, opens the real window on the first, and walks it through a switch
// to the second while saving pictures. The walk is a list of steps, each with a condition and an
// action, which a timer tries one at a time. A gate in front of the monitor's cycles is shut after
// the first portfolio's cards appear and opened again near the end, so the pages can be pictured
// while the second portfolio still waits. The exit code tells whether the list was finished.
Position holding(const char* code, const char* name, const char* market, double qty, double buy) {
  Position p;
  p.code = code;
  p.name = name;
  p.market = market;
  p.qty = qty;
  p.buy_price = buy;
  p.trailing_pct = 0.1;
  p.stop_loss_pct = 0.08;
  p.buy_date = "2025-03-12";
  return p;
}

// Makes 90 daily bars, oldest first, whose close swings in a sine wave within 6 % of `base`. For a
// base of 67,320 the closes stay between 63,280.8 and 71,359.2.
std::vector<test::FakeBar> bars(double base) {
  const std::int64_t now_s =
      std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
  std::vector<test::FakeBar> out;
  for (int i = 90; i > 0; --i) {
    const double close = base * (1 + 0.06 * std::sin(i / 9.0));
    test::FakeBar b;
    // The integer division drops the time of day, so each bar sits at midnight UTC; the last one,
    // with i = 1, is yesterday's.
    b.time = (now_s / 86400 - i) * 86400;
    b.open = close;
    b.close = b.adj_close = close;
    b.high = close * 1.01;
    b.low = close * 0.99;
    b.volume = 1000;
    out.push_back(b);
  }
  return out;
}

// Message boxes would wait for a click: noted on standard output instead.
class QuietPrompts : public Prompts {
 public:
  void info(const QString& t, const QString& x) override { note("info", t, x); }
  void warning(const QString& t, const QString& x) override { note("warning", t, x); }
  void error(const QString& t, const QString& x) override { note("error", t, x); }
  // Declines each question, so nothing that needs consent goes ahead during the run.
  bool ask_yes_no(const QString& t, const QString& x) override {
    note("question", t, x);
    return false;
  }
  std::string ask_update(const QString&, const QString&, bool, bool) override { return "cancel"; }
  bool open_url(const std::string&) override { return false; }
  void dismiss() override {}

 private:
  static void note(const char* kind, const QString& t, const QString& x) {
    std::printf("[%s] %s: %s\n", kind, qPrintable(t), qPrintable(x));
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication qa(argc, argv);
  const std::string out = argc > 1 ? argv[1] : "switch";
  int scale = 1, w = 1360, h = 860;
  // An option given last without its value is ignored. "--size 1100x700" sets both numbers, while
  // "--size 900" changes the width and leaves the height at 860.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--scale" && i + 1 < argc) scale = std::stoi(argv[++i]);
    if (a == "--size" && i + 1 < argc) std::sscanf(argv[++i], "%dx%d", &w, &h);
  }

  // The fakes and their environment come before anything that loads data, and stay in place until
  // the process ends.
  test::YahooFake yahoo;
  test::NaverFake naver;
  test::YahooFake::Env yenv(yahoo);
  test::NaverFake::Env nenv(naver);
  reload_paths();
  const std::vector<Position> first = {holding("005930", "삼성전자", "KS", 120, 61200),
                                       holding("000660", "SK하이닉스", "KS", 15, 142000),
                                       holding("069500", "KODEX 200", "ET", 200, 35100)};
  const std::vector<Position> second = {holding("035720", "카카오", "KS", 80, 48500),
                                        holding("247540", "에코프로비엠", "KQ", 30, 251000)};
  for (const auto* list : {&first, &second}) {
    // Made current before its config is loaded, so the holdings and the font scale below are
    // stored in ISA.
    if (list == &second) set_current_portfolio("ISA");
    Config cfg = load_config();
    // Set in both portfolios, since each has its own config and the text size would otherwise
    // change at the switch.
    cfg["font_scale"] = scale;
    save_config(cfg);
    for (const Position& p : *list) {
      add_or_update(p, &cfg);
      // Charted around 110 % of the buy price, to agree with the price the cycles report.
      yahoo.set_bars(p.ticker(), bars(p.buy_price * 1.1));
    }
  }
  // The seeding loop leaves ISA current; the window has to open on the first portfolio.
  set_current_portfolio("default");

  test::CycleGate gate;
  App::Options opts;
  opts.show_splash = false;
  opts.startup_jobs = false;
  // A reference is enough here: main() ends through _Exit, so the gate is not destroyed under a
  // running worker.
  opts.make_worker = [&gate](Worker::UpdateCallback u, Worker::AlertCallback a, Worker::LogCallback l) {
    auto wk = std::make_shared<Worker>(std::move(u), std::move(a), std::move(l));
    wk->set_cycle([&gate](const CycleCallbacks& cb) { return test::gated_cycle(cb, gate); });
    return wk;
  };
  App& app = *new App(opts);  // lives until the process ends, as in the real program
  app.set_prompts(std::make_unique<QuietPrompts>());
  // resize() cannot go below a window's minimum, so a small --size lowers that first: 900x600
  // gives a minimum of 900x600, the default size one of 1100x700.
  app.setMinimumSize(std::min(w, 1100), std::min(h, 700));
  app.resize(w, h);
  auto* dash = static_cast<DashboardPage*>(app.page("dashboard"));
  dash->set_fetcher([](const std::string&) { return Fundamentals{}; });
  auto* stocks = static_cast<StocksPage*>(app.page("stocks"));
  auto* settings = static_cast<SettingsPage*>(app.page("settings"));

  // Steps run one after another once their condition holds.
  struct Step {
    // Tried on each tick; while it is false the step stays next in line.
    std::function<bool()> ready;
    std::function<void()> run;
  };
  auto save = [&](const char* name) {
    app.grab().save(QString::fromStdString(out + "-" + name + ".png"));
    std::printf("%s-%s.png\n", out.c_str(), name);
  };
  // A change of page and its picture are in separate steps, so the event loop runs for one tick
  // between them and the page can lay itself out.
  std::vector<Step> steps = {
      {[&] { return gate.cycles.load() >= 1 && !dash->cards(2).empty(); },
       [&] {
         gate.set_closed(true);  // ISA's first cycle waits for its shots
         save("1-default-dashboard");
         app._switch_page("stocks");
         stocks->select("000660", "KS");
       }},
      {[] { return true; },
       [&] {
         save("2-default-stocks");
         app.open_chart(dash->cards(2).at(0)->record());
       }},
      {[] { return true; }, [&] { app._switch_page("settings"); }},
      {[] { return true; },
       [&] {
         // Only selects ISA in the list; the switch itself waits for the next step, after the
         // picture of this state.
         auto* combo = settings->findChild<QComboBox*>("portfolio_combo");
         combo->setCurrentIndex(combo->findText("ISA"));
         QApplication::setActiveWindow(&app);  // no window manager under Xvfb to activate it
         settings->findChild<QPushButton*>("btn_portfolio_switch")->setFocus(Qt::TabFocusReason);
       }},
      {[] { return true; },
       [&] {
         save("3-settings-before-switch");
         settings->switch_portfolio();
       }},
      {[&] { return !settings->busy() && current_portfolio() == "ISA"; },
       [&] {
         save("4-isa-settings-switched");
         app._switch_page("dashboard");
       }},
      {[] { return true; },
       [&] {
         save("5-isa-dashboard-waiting");
         app._switch_page("stocks");
       }},
      {[] { return true; },
       [&] {
         save("6-isa-stocks");
         app._switch_page("chart");
       }},
      {[] { return true; },
       [&] {
         save("7-isa-chart");
         app._switch_page("dashboard");
         // Opened after the last waiting picture. The next step holds until the three sections
         // together show ISA's two cards, whichever section each falls in.
         gate.set_closed(false);
       }},
      {[&] { return dash->cards(2).size() + dash->cards(1).size() + dash->cards(0).size() == second.size(); },
       [&] { save("8-isa-dashboard"); }},
  };
  // Index of the next step, and also the result: it equals the number of steps only when all of
  // them ran.
  std::size_t at = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (at >= steps.size()) {
      qa.quit();
      return;
    }
    if (!steps[at].ready()) return;
    // The index moves on before the action runs, so a tick that arrives during an action with its
    // own event loop cannot start the same step twice.
    steps[at++].run();
  });
  // Ten steps at 400 ms take at least 4 seconds, and the tick after them quits.
  tick.start(400);
  // Upper limit for a condition that does not come true; the remaining steps then make the exit
  // code 1.
  QTimer::singleShot(60000, &qa, &QApplication::quit);
  qa.exec();
  gate.set_closed(false);
  // _Exit does not flush stdio, so the printed file names could be lost when the output goes to a
  // pipe.
  std::fflush(stdout);
  std::_Exit(at >= steps.size() ? 0 : 1);  // a worker thread may still be in its countdown
}
