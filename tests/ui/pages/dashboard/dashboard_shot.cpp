// Seeds a portfolio (five holdings across the three statuses, 60 days of history, a goal),
// serves the fundamentals from loopback fakes of Yahoo and Naver, and writes screenshots of the
// dashboard. Run by scripts/screenshot_dashboard under Xvfb with QV_BASE set to a fresh directory.
//   dashboard_shot OUT_PREFIX [--scale N] [--size WxH] [--collapsed] [--mixed] [--failing all|one]
//                  [--resize WxH] [--holdings N] [--memory]
// --failing: the last cycle priced none of the holdings, or all but one; --resize: one more shot
// (OUT_PREFIX-resized.png) after the window was resized; --holdings: N won holdings made from the
// five (own codes and names); --memory: prints the resident memory and the window's widget count
// once the second cycle is painted (this window in one process, e.g. under heaptrack).
#include <QApplication>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/platform.h"
#include "core/base/json_io.h"
#include "core/monitor/cycle_update.h"
#include "core/rules/engine.h"
#include "core/rules/fx.h"
#include "core/rules/portfolio_summary.h"
#include "core/rules/risk.h"
#include "core/storage/config.h"
#include "core/storage/db.h"
#include "core/storage/paths.h"
#include "fakes/naver_fake.h"
#include "fakes/yahoo_fake.h"
#include "ui/pages/dashboard/dashboard_page.h"
#include "ui/pages/dashboard/portfolio_history_chart.h"
#include "ui/shell/app.h"

using namespace qv;

namespace {

struct Holding {
  const char* code;
  const char* name;
  const char* market;
  double qty, buy, peak, price, prev_close, day_high;
  double per, pbr, eps, roe, div, cap, w52h, w52l;
  const char* sector;
  const char* industry_per;
};

const Holding HOLDINGS[] = {
    {"005930", "삼성전자", "KS", 120, 61200, 79800, 78400, 77100, 78900, 15.95, 1.37, 4802, 0.0741, 0.0188,
     457283846340608, 88800, 49900, "Technology", "21.30"},
    {"000660", "SK하이닉스", "KS", 15, 142000, 198500, 198500, 193000, 199000, 28.4, 3.4, 6990, 0.152, 0.006,
     144510000000000, 199000, 118000, "Technology", "18.44"},
    {"069500", "KODEX 200", "ET", 200, 35100, 37600, 34250, 34600, 34700, 0, 0, 0, 0, 0.0165, 6120000000000,
     38900, 31200, "", ""},
    {"247540", "에코프로비엠", "KQ", 30, 251000, 262000, 221500, 230500, 232000, 0, 6.8, -1420, -0.021, 0,
     21663000000000, 314000, 160000, "Basic Materials", "35.10"},
    {"035720", "카카오", "KS", 80, 48500, 52400, 42150, 42900, 43300, 41.2, 1.9, 1020, 0.034, 0.0014,
     18734000000000, 61200, 37300, "Communication Services", "25.70"},
};

// Added by --mixed: dollar holdings valued in won at USD_KRW, the second with a frozen quote.
const Holding US_HOLDINGS[] = {
    {"AAPL", "Apple", "US", 12, 172.5, 201.3, 189.25, 187.1, 190.4, 29.1, 45.2, 6.43, 1.47, 0.0052, 2.9e12,
     199.6, 164.1, "Technology", ""},
    {"NVDA", "NVIDIA", "US", 8, 118.2, 140.8, 131.6, 133.9, 134.2, 52.3, 48.1, 2.53, 1.15, 0.0003, 3.2e12,
     152.9, 86.6, "Technology", ""},
};
constexpr double USD_KRW = 1352.4;

Json summary_for(const Holding& h) {
  Json s = test::YahooFake::sample_summary();
  auto set = [&](const char* module, const char* key, double v) {
    if (v == 0) {
      s[module].erase(key);
      return;
    }
    s[module][key] = {{"raw", v}, {"fmt", std::to_string(v)}};
  };
  set("summaryDetail", "trailingPE", h.per);
  set("summaryDetail", "forwardPE", h.per * 0.8);
  set("defaultKeyStatistics", "forwardPE", h.per * 0.8);
  set("defaultKeyStatistics", "priceToBook", h.pbr);
  set("defaultKeyStatistics", "trailingEps", h.eps);
  set("financialData", "returnOnEquity", h.roe);
  set("summaryDetail", "dividendYield", h.div);
  set("summaryDetail", "marketCap", h.cap);
  set("price", "marketCap", h.cap);
  set("summaryDetail", "fiftyTwoWeekHigh", h.w52h);
  set("summaryDetail", "fiftyTwoWeekLow", h.w52l);
  if (*h.sector)
    s["assetProfile"]["sector"] = h.sector;
  else
    s["assetProfile"].erase("sector");
  s["price"]["longName"] = h.name;
  return s;
}

std::string day_text(std::chrono::sys_days d) {
  const std::chrono::year_month_day y{d};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(y.year()),
                static_cast<unsigned>(y.month()), static_cast<unsigned>(y.day()));
  return buf;
}

// Sixty recorded trading days up to today, two of them missing (shaded gaps), with a return
// that dips below zero and recovers.
void seed_history() {
  DB db;
  const LocalTime lt = to_local(qv::now());
  std::chrono::sys_days d{std::chrono::year{lt.year} / lt.month / lt.day};
  std::vector<std::string> days;
  while (days.size() < 62) {
    const std::chrono::weekday wd{d};
    if (wd != std::chrono::Saturday && wd != std::chrono::Sunday) days.push_back(day_text(d));
    d -= std::chrono::days{1};
  }
  std::reverse(days.begin(), days.end());
  days.erase(days.begin() + 40);
  days.erase(days.begin() + 20);
  double ret = 1.2;
  for (std::size_t i = 0; i < days.size(); ++i) {
    const double t = static_cast<double>(i);
    ret = 2.0 + 3.2 * std::sin(t / 7.0) - 2.6 * std::sin(t / 17.0) + t * 0.07;
    const double value = 21'500'000 * (1 + ret / 100);
    db.add_price(days[i] + " 15:40:00", SERIES_PROFIT_PCT, ret, SOURCE_PORTFOLIO);
    db.add_price(days[i] + " 15:40:00", SERIES_PORTFOLIO, value, SOURCE_PORTFOLIO);
  }
  db.set_goal("005930.KS", 85000, "연말 목표", true);
  db.set_goal("000660.KS", 190000, "", true);
  db.set_goal("AAPL.US", 215.5, "", true);  // shown only with --mixed
  db.close();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qa(argc, argv);
  std::string out = argc > 1 ? argv[1] : "dashboard";
  int scale = 1, w = 1360, h = 860;
  bool collapsed = false, mixed = false, memory = false;
  int count = 0;
  std::string failing;
  int rw = 0, rh = 0;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--scale" && i + 1 < argc) scale = std::stoi(argv[++i]);
    if (a == "--size" && i + 1 < argc) std::sscanf(argv[++i], "%dx%d", &w, &h);
    if (a == "--collapsed") collapsed = true;
    if (a == "--mixed") mixed = true;
    if (a == "--failing" && i + 1 < argc) failing = argv[++i];
    if (a == "--resize" && i + 1 < argc) std::sscanf(argv[++i], "%dx%d", &rw, &rh);
    if (a == "--holdings" && i + 1 < argc) count = std::stoi(argv[++i]);
    if (a == "--memory") memory = true;
  }
  std::vector<Holding> holdings(std::begin(HOLDINGS), std::end(HOLDINGS));
  std::deque<std::string> names;  // the texts the made holdings point at
  if (count > 0) {
    holdings.clear();
    for (int i = 0; i < count; ++i) {
      Holding h = HOLDINGS[i % std::size(HOLDINGS)];
      h.code = names.emplace_back(std::to_string(300000 + i)).c_str();
      h.name = names.emplace_back(std::string(h.name) + " " + std::to_string(i + 1)).c_str();
      h.buy *= 1 + 0.01 * (i % 7);
      holdings.push_back(h);
    }
  }
  if (mixed) holdings.insert(holdings.end(), std::begin(US_HOLDINGS), std::end(US_HOLDINGS));

  test::YahooFake yahoo;
  test::NaverFake naver;
  test::YahooFake::Env yenv(yahoo);
  test::NaverFake::Env nenv(naver);
  for (const Holding& hd : holdings) {
    const std::string code = hd.code;
    const std::string ticker = std::string(hd.market) == "US"
                                   ? code
                                   : code + "." + (std::string(hd.market) == "ET" ? "KS" : hd.market);
    yahoo.set_summary(ticker, summary_for(hd));
    test::NaverMainFigures nf;
    nf.name = hd.name;
    nf.code = code;
    nf.industry_per = hd.industry_per;
    std::string page = test::NaverFake::main_page(nf);
    if (*hd.industry_per)
      page +=
          std::string("<table><tr><th>동일업종 PER</th><td>") + hd.industry_per + "배</td></tr></table>\n";
    naver.set_page(code, test::NaverFake::Page::main, {page});
  }

  reload_paths();
  Config cfg = load_config();
  cfg["font_scale"] = scale;
  cfg["dashboard_chart_expanded"] = !collapsed;
  save_config(cfg);
  seed_history();

  App::Options opts;
  opts.show_splash = false;
  opts.start_worker = false;
  opts.startup_jobs = false;
  App& app = *new App(opts);  // lives until the process ends, as in the real program
  app.setMinimumSize(std::min(w, 1100), std::min(h, 700));
  app.resize(w, h);

  MonitorState state;
  std::vector<PositionStatus> details;
  for (const Holding& hd : holdings) {
    Position p;
    p.code = hd.code;
    p.name = hd.name;
    p.market = hd.market;
    p.qty = hd.qty;
    p.buy_price = hd.buy;
    p.buy_date = "2025-03-12";
    state.take_holding(p.ticker(), p.code).set(keys::peak_price, hd.peak);
    PositionStatus s = calc_status(p, hd.price, state, cfg);
    s.prev_close = hd.prev_close;
    s.day_high = hd.day_high;
    s.price_source = "yahoo";
    s.stale_quote = std::string(hd.code) == "NVDA";
    details.push_back(s);
  }
  if (mixed) apply_fx(details, USD_KRW);
  // The holdings the cycle could not price: every one, or the last one.
  const std::size_t failed = failing == "all" ? details.size() : failing == "one" ? 1 : 0;
  for (std::size_t i = details.size() - failed; i < details.size(); ++i) {
    const Holding& hd = holdings[i];
    UnpricedHolding u;
    u.position.code = hd.code;
    u.position.name = hd.name;
    u.position.market = hd.market;
    u.position.qty = hd.qty;
    u.last_price = i + 1 == details.size() && failing == "all" ? 0 : hd.prev_close;  // one never stored
    u.last_price_date = u.last_price > 0 ? "2026-01-02" : "";
    app._unpriced.push_back(u);
  }
  details.resize(details.size() - failed);
  app._last_priced_at = "2026-01-05 09:30:00";
  app._details = details;
  app._risk = calc_risk(details, cfg);
  app._portfolio = summarize_portfolio(details, true, "2026-01-05 10:30:00");
  if (mixed) {
    app._portfolio.usd_krw = USD_KRW;
    app._portfolio.usd_krw_date = "2026-01-05";
  }
  app._refresh_ui();

  auto* page = static_cast<DashboardPage*>(app.page("dashboard"));
  page->history_chart()->choose_period(2);  // 3개월: all sixty days
  int stored = 0;
  QObject::connect(page, &DashboardPage::fundamentals_stored, [&] { ++stored; });
  QTimer::singleShot(20000, &qa, &QApplication::quit);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (stored < static_cast<int>(details.size())) return;
    poll.stop();
    app._refresh_ui();  // a second cycle: the cards now built with their fundamentals at once
    QTimer::singleShot(400, [&] {
      app.grab().save(QString::fromStdString(out + "-top.png"));
      QScrollBar* bar = page->scroll_area()->verticalScrollBar();
      bar->setValue(bar->maximum());
      QTimer::singleShot(300, [&, bar] {
        app.grab().save(QString::fromStdString(out + "-bottom.png"));
        if (memory)
          std::printf("rss_kib %ld widgets %lld\n", platform::resident_kib().value_or(0),
                      static_cast<long long>(app.findChildren<QWidget*>().size()));
        if (rw <= 0) {
          qa.quit();
          return;
        }
        bar->setValue(0);
        app.resize(rw, rh);
        QTimer::singleShot(400, [&] {
          app.grab().save(QString::fromStdString(out + "-resized.png"));
          qa.quit();
        });
      });
    });
  });
  poll.start(100);
  qa.exec();
  std::printf("%s-top.png\n%s-bottom.png\n", out.c_str(), out.c_str());
  return stored >= static_cast<int>(details.size()) ? 0 : 1;
}
