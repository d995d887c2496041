// Writes screenshots of a window opened on a portfolio that another process monitors: the viewer notice
// with the other monitor's recorded cycle (OUT-viewer.png), then the take-over offer once it has ended
// (OUT-offer.png). Run by scripts/screenshot_viewer under Xvfb with QV_BASE set to a fresh directory.
//   viewer_shot OUT_PREFIX [--scale N] [--size WxH]
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <optional>
#include <string>

#include "core/monitor/cycle_update.h"
#include "core/rules/engine.h"
#include "core/rules/portfolio_summary.h"
#include "core/rules/risk.h"
#include "core/storage/config.h"
#include "core/storage/cycle_record.h"
#include "core/storage/paths.h"
#include "core/storage/portfolio_lock.h"
#include "ui/shell/app.h"
#include "ui/shell/topbar.h"

using namespace qv;

namespace {

// The other monitor's last cycle: three holdings priced, one not.
void record_cycle(const Config& cfg) {
  struct Row {
    const char* code;
    const char* name;
    double qty, buy, peak, price;
  };
  const Row rows[] = {{"005930", "삼성전자", 120, 61200, 79800, 78400},
                      {"000660", "SK하이닉스", 15, 142000, 198500, 198500},
                      {"035720", "카카오", 80, 48500, 52400, 42150}};
  MonitorState state;
  CycleUpdate u;
  for (const Row& r : rows) {
    Position p;
    p.code = r.code;
    p.name = r.name;
    p.market = "KS";
    p.qty = r.qty;
    p.buy_price = r.buy;
    state.take_holding(p.ticker(), p.code).set(keys::peak_price, r.peak);
    PositionStatus s = calc_status(p, r.price, state, cfg);
    s.price_source = "yahoo";
    u.statuses.push_back(s);
  }
  const std::string ts = "2026-01-05 10:30:00";
  u.summary = summarize_portfolio(u.statuses, true, ts);
  u.risk = calc_risk(u.statuses, cfg);
  UnpricedHolding h;
  h.position.code = "247540";
  h.position.name = "에코프로비엠";
  h.position.market = "KQ";
  h.position.qty = 30;
  h.last_price = 221500;
  h.last_price_date = "2026-01-02";
  u.unpriced.push_back(h);
  u.last_priced_at = ts;
  save_last_cycle({ts, u.risk.level, 1800, 4, 3, ts, cycle_update_to_json(u)}, &cfg);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qa(argc, argv);
  std::string out = argc > 1 ? argv[1] : "viewer";
  int scale = 1, w = 1360, h = 860;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--scale" && i + 1 < argc) scale = std::stoi(argv[++i]);
    if (a == "--size" && i + 1 < argc) std::sscanf(argv[++i], "%dx%d", &w, &h);
  }
  reload_paths();
  Config cfg = load_config();
  cfg["font_scale"] = scale;
  save_config(cfg);
  record_cycle(cfg);
  // Held here for the other monitor; the window's own attempt then fails as a second process's would.
  std::optional<PortfolioLock> other = PortfolioLock::try_acquire("default");
  if (!other) return 1;

  App::Options opts;
  opts.show_splash = false;
  opts.startup_jobs = false;
  opts.viewer_poll = std::chrono::milliseconds(200);
  App& app = *new App(opts);  // lives until the process ends, as in the real program
  app.resize(w, h);           // never below the window's own minimum, which the notice raises

  int rc = 1;
  QTimer::singleShot(20000, &qa, &QApplication::quit);
  QTimer::singleShot(1200, [&] {
    app.grab().save(QString::fromStdString(out + "-viewer.png"));
    other.reset();  // the other monitor ends
    QTimer* wait = new QTimer(&app);
    QObject::connect(wait, &QTimer::timeout, [&, wait] {
      if (app._topbar->take_over_button()->isHidden()) return;
      wait->stop();
      QTimer::singleShot(300, [&] {
        app.grab().save(QString::fromStdString(out + "-offer.png"));
        rc = 0;
        qa.quit();
      });
    });
    wait->start(100);
  });
  qa.exec();
  std::printf("%s-viewer.png\n%s-offer.png\n", out.c_str(), out.c_str());
  return rc;
}
