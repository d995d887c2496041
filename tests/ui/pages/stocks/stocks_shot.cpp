// Seeds a portfolio (six holdings, one of them switched off, goals) with prices and fundamentals served by
// loopback fakes of Yahoo and Naver, and writes screenshots of the stocks page, of the stock editor after a
// fetch (a won and a dollar holding) and of its search drop-down. Run by scripts/screenshot_stocks under
// Xvfb with QV_BASE set to a fresh directory.
//   stocks_shot OUT_PREFIX [--scale N] [--size WxH] [--dialog-min]
#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/storage/config.h"
#include "core/storage/db.h"
#include "core/storage/paths.h"
#include "core/storage/positions.h"
#include "fakes/naver_fake.h"
#include "fakes/yahoo_fake.h"
#include "ui/pages/stocks/stock_dialog.h"
#include "ui/pages/stocks/stocks_page.h"
#include "ui/shell/app.h"

using namespace qv;

namespace {

struct Seed {
  const char* code;
  const char* name;
  const char* market;
  double qty, buy, trailing, stop;
  bool active;
  const char* date;
};

const Seed SEEDS[] = {
    {"005930", "삼성전자", "KS", 120, 61200, 0.1, 0.08, true, "2025-03-12"},
    {"000660", "SK하이닉스", "KS", 15, 142000, 0.12, 0.1, true, "2025-05-02"},
    {"069500", "KODEX 200", "ET", 200, 35100, 0.08, 0.05, true, ""},
    {"247540", "에코프로비엠", "KQ", 30, 251000, 0.15, 0.125, false, "2024-11-20"},
    {"035720", "카카오", "KS", 80.5, 48500, 0.1, 0.08, true, "2025-01-08"},
    {"AAPL", "Apple Inc.", "US", 12, 180.55, 0.1, 0.07, true, "2025-02-14"},
};

}  // namespace

int main(int argc, char** argv) {
  QApplication qa(argc, argv);
  const std::string out = argc > 1 ? argv[1] : "stocks";
  int scale = 1, w = 1360, h = 860;
  bool dialog_min = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--scale" && i + 1 < argc) scale = std::stoi(argv[++i]);
    if (a == "--size" && i + 1 < argc) std::sscanf(argv[++i], "%dx%d", &w, &h);
    if (a == "--dialog-min") dialog_min = true;
  }

  test::YahooFake yahoo;
  test::NaverFake naver;
  test::YahooFake::Env yenv(yahoo);
  test::NaverFake::Env nenv(naver);
  // From the edited holding's buy date on (2025-03-12), so that the editor's simulation line has a history;
  // the last two closes are the fetched price.
  std::vector<double> closes;
  for (int d = 0; d < 640; ++d) closes.push_back(61200 * (1 + 0.22 * d / 640.0 + 0.06 * std::sin(d / 23.0)));
  closes.push_back(77100);
  closes.push_back(78400);
  yahoo.set_bars("005930.KS", test::daily_bars(closes, 1741737600));
  yahoo.set_summary("005930.KS", test::YahooFake::sample_summary());
  naver.set_page("005930", test::NaverFake::Page::main, {test::NaverFake::main_page()});
  yahoo.set_bars("AAPL", test::daily_bars({186.2, 189.25}));
  Json us = Json::parse(R"({"summaryDetail":{"trailingPE":{"raw":29.1},"marketCap":{"raw":2.9e12},
    "fiftyTwoWeekHigh":{"raw":199.62},"fiftyTwoWeekLow":{"raw":164.08},"dividendYield":{"raw":0.0052}},
    "defaultKeyStatistics":{"priceToBook":{"raw":45.2},"trailingEps":{"raw":6.43},"forwardPE":{"raw":27.4}},
    "financialData":{"returnOnEquity":{"raw":1.47}},"assetProfile":{"sector":"Technology"},
    "price":{"longName":"Apple Inc."}})");
  yahoo.set_summary("AAPL", us);

  reload_paths();
  Config cfg = load_config();
  cfg["font_scale"] = scale;
  save_config(cfg);
  std::vector<Position> list;
  for (const Seed& s : SEEDS) {
    Position p;
    p.code = s.code;
    p.name = s.name;
    p.market = s.market;
    p.qty = s.qty;
    p.buy_price = s.buy;
    p.trailing_pct = s.trailing;
    p.stop_loss_pct = s.stop;
    p.active = s.active;
    p.buy_date = s.date;
    list.push_back(p);
  }
  save_positions(list);
  {
    DB db;
    db.set_goal("005930.KS", 85000, "연말 목표", true);
    db.set_goal("000660.KS", 190000, "", true);
    db.close();
  }

  App::Options opts;
  opts.show_splash = false;
  opts.start_worker = false;
  opts.startup_jobs = false;
  App& app = *new App(opts);  // lives until the process ends, as in the real program
  app.resize(w, h);
  app.show();
  app._switch_page("stocks");
  auto* page = static_cast<StocksPage*>(app.page("stocks"));
  page->select("000660", "KS");

  int status = 1;
  QTimer::singleShot(600, [&] {
    app.grab().save(QString::fromStdString(out + "-page.png"));
    page->select("005930", "KS");
    page->edit();
    StockDialog* d = page->editor();
    if (dialog_min) d->resize(560, 720);
    QObject::connect(d, &StockDialog::fetch_shown, [&, d] {
      QTimer::singleShot(300, [&, d] {
        d->grab().save(QString::fromStdString(out + "-dialog.png"));
        d->reject();
        page->add();
        StockDialog* n = page->editor();
        if (dialog_min) n->resize(560, 720);
        QTimer::singleShot(300, [&, n] {
          auto* search = n->findChild<QLineEdit*>("search");
          search->insert("KODEX");
          QTimer::singleShot(300, [&, n] {
            n->grab().save(QString::fromStdString(out + "-search.png"));
            n->reject();
            // A dollar holding: captions, fetched price and fundamentals in dollars.
            page->select("AAPL", "US");
            page->edit();
            StockDialog* u = page->editor();
            if (dialog_min) u->resize(560, 720);
            QObject::connect(u, &StockDialog::fetch_shown, [&, u] {
              QTimer::singleShot(300, [&, u] {
                u->grab().save(QString::fromStdString(out + "-dialog-us.png"));
                status = 0;
                qa.quit();
              });
            });
            u->_fetch();
          });
        });
      });
    });
  });
  QTimer::singleShot(30000, &qa, &QApplication::quit);
  qa.exec();
  std::printf("%s-page.png\n%s-dialog.png\n%s-search.png\n%s-dialog-us.png\n", out.c_str(), out.c_str(),
              out.c_str(), out.c_str());
  std::fflush(stdout);
  std::_Exit(status);
}
