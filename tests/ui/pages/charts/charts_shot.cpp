// Seeds a portfolio (four holdings, state, a goal), serves bars and fundamentals from a loopback
// Yahoo fake, and writes screenshots of the chart page (guide, then a won and a dollar holding with
// its strip and the pointer over the chart) and of the compare page (four instruments, the pointer over
// them). Run by scripts/screenshot_charts under Xvfb with QV_BASE set to a fresh directory.
//   charts_shot OUT_PREFIX [--scale N] [--size WxH]
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/market/fundamentals.h"
#include "core/storage/config.h"
#include "core/storage/db.h"
#include "core/storage/paths.h"
#include "core/storage/positions.h"
#include "core/storage/state.h"
#include "fakes/yahoo_fake.h"
#include "ui/pages/charts/chart_page.h"
#include "ui/pages/charts/compare_chart_page.h"
#include "ui/pages/charts/mini_chart.h"
#include "ui/pages/charts/stop_sim_panel.h"
#include "ui/shell/app.h"

using namespace qv;
using test::FakeBar;

namespace {

// Weekday bars ending yesterday: a wave around `base` with a drift.
std::vector<FakeBar> bars(double base, double drift, double wave, int days, double phase) {
  // Days are counted in UTC from the epoch, and the one in progress is left out so that the last
  // bar is a complete day.
  const std::int64_t now_s =
      std::chrono::duration_cast<std::chrono::seconds>(qv::now().time_since_epoch()).count();
  std::int64_t day = (now_s / 86400 - 1) * 86400;
  std::vector<std::int64_t> times;
  while (static_cast<int>(times.size()) < days) {
    // Day 0 of the epoch was a Thursday, so adding 4 gives 4 for it, and day 3 gives 7 % 7 = 0, a
    // Sunday. Weekends are skipped without counting, so the loop ends with exactly `days` bars;
    // holidays are not considered.
    const int wd = static_cast<int>((day / 86400 + 4) % 7);  // 0 = Sunday
    if (wd != 0 && wd != 6) times.push_back(day);
    day -= 86400;
  }
  std::vector<FakeBar> out;
  for (int i = 0; i < days; ++i) {
    const double t = i;
    // The drift is spread over the whole run and the two sines add at most 1.4 times `wave` either
    // way. With a drift of 0.35 over 500 days the last bar sits about 35 % above `base` before the
    // waves. `phase` shifts only the slow sine, which keeps the instruments from moving in step.
    const double close =
        base * (1 + drift * t / days + wave * std::sin(t / 6.0 + phase) + wave * 0.4 * std::sin(t / 2.3));
    FakeBar b;
    // The times were collected from newest to oldest, so they are read from the back to make the
    // bars run forward in time.
    b.time = times[static_cast<std::size_t>(days - 1 - i)];
    b.open = close * 0.997;
    b.close = close;
    b.adj_close = close;
    // The high is at least 0.6 % above the close and the low at least 0.6 % below it. The open at
    // 0.997 of the close therefore stays inside the range, and each bar is a valid candle.
    b.high = close * (1.006 + 0.004 * std::abs(std::sin(t)));
    b.low = close * (0.994 - 0.004 * std::abs(std::cos(t)));
    b.volume = 1000;
    out.push_back(b);
  }
  return out;
}

// sendEvent runs the canvas's handler before returning and needs neither a real pointer nor mouse
// tracking. `fx` is a fraction of the width: 0.7 on a canvas 1000 wide puts the pointer at x =
// 700, halfway down.
void hover(QWidget* canvas, double fx) {
  const QPointF pos(canvas->width() * fx, canvas->height() * 0.5);
  QMouseEvent ev(QEvent::MouseMove, pos, canvas->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                 Qt::NoModifier);
  QCoreApplication::sendEvent(canvas, &ev);
}

// Runs `step` once `ready` holds (checked every 100 ms).
void when(std::function<bool()> ready, std::function<void()> step) {
  // The callbacks are copied into the connection, so they outlive this call. The timer stops
  // before `step` runs, so a step cannot be started twice, and deleteLater keeps the lambda alive
  // until it has returned. A condition that stays false is ended by the time limit in main.
  auto* t = new QTimer;
  QObject::connect(t, &QTimer::timeout, [t, ready, step] {
    if (!ready()) return;
    t->stop();
    t->deleteLater();
    step();
  });
  t->start(100);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qa(argc, argv);
  const std::string out = argc > 1 ? argv[1] : "charts";
  int scale = 1, w = 1360, h = 860;
  bool simulate = false;
  // Options are read from the second argument on, so the prefix has to come first. An option that
  // lacks its value is ignored, and "--size 1200x800" sets w to 1200 and h to 800.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--scale" && i + 1 < argc) scale = std::stoi(argv[++i]);
    if (a == "--size" && i + 1 < argc) std::sscanf(argv[++i], "%dx%d", &w, &h);
    if (a == "--simulate") simulate = true;
  }

  test::YahooFake yahoo;
  test::YahooFake::Env yenv(yahoo);
  // With --simulate two years of bars, so that the simulation has a run, a fall and an exit to show.
  const std::vector<FakeBar> samsung =
      simulate ? bars(62000, 0.35, 0.09, 500, 0) : bars(74000, 0.08, 0.04, 62, 0);
  yahoo.set_bars("005930.KS", samsung);
  yahoo.set_bars("000660.KS", bars(180000, 0.12, 0.05, 62, 1));
  yahoo.set_bars("069500.KS", bars(35000, -0.03, 0.02, 62, 2));
  yahoo.set_bars("AAPL", bars(182.4, 0.06, 0.02, 62, 3));
  yahoo.set_bars("^KS11", bars(2650, 0.03, 0.015, 62, 0.5));
  // One bar more than the other instruments, so this series starts a weekday earlier and the
  // compare page has to line up unequal lengths.
  yahoo.set_bars("^GSPC", bars(5600, 0.05, 0.01, 63, 1.5));
  Json s = test::YahooFake::sample_summary();
  yahoo.set_summary("005930.KS", s);

  // The data directory must be resolved before the configuration, positions and state are written,
  // and all of them before the window is built and reads them.
  reload_paths();
  Config cfg = load_config();
  cfg["font_scale"] = scale;
  save_config(cfg);
  std::vector<Position> list;
  auto add = [&](const char* code, const char* name, const char* market, double qty, double buy) {
    Position p;
    p.code = code;
    p.name = name;
    p.market = market;
    p.qty = qty;
    p.buy_price = buy;
    list.push_back(p);
  };
  add("005930", "삼성전자", "KS", 120, 71200);
  if (simulate) {
    // list.back() is still the holding added just above, so this block has to stay ahead of the
    // next add(). At t = 0 and phase 0 both sines are zero, so the first close equals the base and
    // the purchase is at 62,000 on the first day of the run.
    list.back().buy_price = *samsung.front().close;
    list.back().buy_date = format_date(to_local(SysTime(std::chrono::seconds(samsung.front().time))));
  }
  add("000660", "SK하이닉스", "KS", 15, 182000);
  add("069500", "KODEX 200", "ET", 200, 35100);
  add("AAPL", "Apple", "US", 10, 190);
  save_positions(list, &cfg);
  MonitorState st;
  // The last price lies below the peak and below the goal of 85,000 set further down, so the page
  // shows a holding that has come off its high with the goal still ahead.
  st.holding("005930.KS").set(keys::peak_price, 81500.0);
  st.holding("005930.KS").set(keys::last_price, 79900.0);
  save_state(st, &cfg);
  DB().set_goal("005930.KS", 85000, "연말 목표", true);
  // The Naver side is not served: keep it from being asked.
  Fundamentals f;
  f.per = 15.9;
  f.fwd_per = 12.4;
  f.pbr = 1.37;
  f.eps = 4802;
  f.roe = 0.0741;
  f.div_yield = 2.1;
  f.market_cap = 457e12;
  f.sector = "Technology";
  f.industry_per = 21.3;
  f.w52h = 88800;
  f.w52l = 49900;
  _FUND_CACHE.put("005930.KS", f);
  Fundamentals us;
  us.per = 29.1;
  us.fwd_per = 27.4;
  us.pbr = 45.2;
  us.eps = 6.43;
  us.roe = 1.47;
  // A fraction, where the won holding above has the percentage 2.1. The strip accepts both forms,
  // so this one reads as 0.52 %.
  us.div_yield = 0.0052;
  us.market_cap = 2.9e12;
  us.sector = "Technology";
  us.w52h = 199.62;
  us.w52l = 164.08;
  _FUND_CACHE.put("AAPL", us);

  App::Options opts;
  opts.show_splash = false;
  opts.start_worker = false;
  opts.startup_jobs = false;
  App& app = *new App(opts);
  // The minimum follows a smaller requested size: for 900x600 it becomes 900x600, and resize() is
  // not held at a larger minimum. At the default size it is 1100x700.
  app.setMinimumSize(std::min(w, 1100), std::min(h, 700));
  app.resize(w, h);

  auto* chart = static_cast<ChartPage*>(app.page("chart"));
  auto* cmp = static_cast<CompareChartPage*>(app.page("compare"));
  // Set only by the last step of either sequence, so a run cut short by the 30-second limit below
  // ends with exit code 1.
  bool ok = false;
  QTimer::singleShot(30000, &qa, &QApplication::quit);

  app._switch_page("chart");
  if (simulate) {
    // The delay lets the window lay itself out and the holdings list fill from the event loop.
    // These callbacks capture main's locals by reference, which holds because main stays in exec()
    // until one of them, or the time limit, quits.
    QTimer::singleShot(600, [&] {
      // Switched on while the guide is still showing, which loads nothing; choose() then builds
      // the page once, with the panel already in it.
      chart->toggle_simulation();
      chart->choose(QStringLiteral("삼성전자  (005930.KS)"));
      when(
          [&] {
            // There is no chart until a holding is loaded, hence the null check. The sweep is
            // filled by a separate load, so a simulating chart alone does not mean that the table
            // is ready.
            return chart->chart() && chart->chart()->simulating() && StopSimPanel::loads_running() == 0;
          },
          [&] {
            // Waits once for the finished chart to be painted, then again after the hover so that
            // the readout under the pointer is in the picture.
            QTimer::singleShot(400, [&] {
              hover(chart->chart()->canvas(), 0.7);
              QTimer::singleShot(200, [&] {
                app.grab().save(QString::fromStdString(out + "-sim.png"));
                // The sweep below the chart.
                if (auto* area = chart->findChild<QScrollArea*>())
                  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
                QTimer::singleShot(300, [&] {
                  app.grab().save(QString::fromStdString(out + "-sim-table.png"));
                  ok = true;
                  qa.quit();
                });
              });
            });
          });
    });
  } else
    QTimer::singleShot(600, [&] {
      // The guide disappears with the first chosen holding, so its picture has to be taken before
      // choose().
      app.grab().save(QString::fromStdString(out + "-chart-guide.png"));
      chart->toggle_fundamentals();
      chart->choose(QStringLiteral("삼성전자  (005930.KS)"));
      when([&] { return chart->chart() && chart->chart()->shows() == MiniChart::Shows::bars; },
           [&] {
             QTimer::singleShot(300, [&] {
               hover(chart->chart()->canvas(), 0.62);
               QTimer::singleShot(200, [&] {
                 app.grab().save(QString::fromStdString(out + "-chart.png"));
                 // A dollar holding: figures, strip and chart labels in dollars.
                 chart->choose(QStringLiteral("Apple  (AAPL.US)"));
                 // chart() is asked again on each tick instead of being kept, so that the chart
                 // tested is the one belonging to the newly chosen holding, even if the page
                 // replaced the widget.
                 when([&] { return chart->chart() && chart->chart()->shows() == MiniChart::Shows::bars; },
                      [&] {
                        QTimer::singleShot(300, [&] {
                          hover(chart->chart()->canvas(), 0.62);
                          QTimer::singleShot(200, [&] {
                            app.grab().save(QString::fromStdString(out + "-chart-us.png"));
                            app._switch_page("compare");
                            cmp->add_ticker("^KS11", "KOSPI");
                            cmp->add_ticker("^GSPC", "S&P500");
                            cmp->add_ticker("005930.KS", "삼성전자");
                            cmp->add_ticker("000660.KS", "SK하이닉스");
                            // The fake has no bars for this ticker, so it exercises a failed
                            // instrument beside the four that load.
                            cmp->add_ticker("NOPE.KS", "없는종목");
                            // Both conditions are needed: the queue is already empty while the
                            // last ticker is still being fetched, and nothing may be running while
                            // tickers still wait.
                            when([&] { return !cmp->model().running() && cmp->model().pending().empty(); },
                                 [&] {
                                   QTimer::singleShot(300, [&] {
                                     hover(cmp->canvas(), 0.5);
                                     QTimer::singleShot(200, [&] {
                                       app.grab().save(QString::fromStdString(out + "-compare.png"));
                                       ok = true;
                                       qa.quit();
                                     });
                                   });
                                 });
                          });
                        });
                      });
               });
             });
           });
    });
  qa.exec();
  std::printf("%s-chart-guide.png\n%s-chart.png\n%s-chart-us.png\n%s-compare.png\n", out.c_str(), out.c_str(),
              out.c_str(), out.c_str());
  // _Exit neither runs destructors nor promises to flush stdio, so without this the names could be
  // lost when the output goes to a pipe.
  std::fflush(stdout);
  std::_Exit(ok ? 0 : 1);  // the window and the fake go with the process, as in the real program
}
