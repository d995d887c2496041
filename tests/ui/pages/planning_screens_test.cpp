// The rebalance page and the trade journal with a seeded portfolio, at each font scale and at the
// window's default and minimum sizes: no text is cut off. With QV_SHOT_DIR set, every screen is
// also written there as a PNG (scripts/screenshot_planning).
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <memory>

#include "core/storage/config.h"
#include "core/storage/db.h"
#include "core/storage/paths.h"
#include "support/test_support.h"
#include "ui/kit/prompts.h"
#include "ui/pages/journal/journal_dialog.h"
#include "ui/pages/rebalance/rebalance_page.h"
#include "ui/shell/app.h"
#include "ui/ui_test_support.h"

using namespace qv;

namespace {

// The ticker is the bare code for the US market, the code plus ".KQ" for KQ and the code plus
// ".KS" otherwise, so "069500" with market "ET" becomes "069500.KS". These are the forms the
// stored targets are keyed by. The value is price times quantity: 60 at 71500 gives 4,290,000.
PositionStatus holding(const std::string& code, const std::string& market, const std::string& name,
                       long long qty, double price) {
  PositionStatus s;
  s.code = code;
  s.market = market;
  s.ticker = market == "US" ? code : code + ".KS";
  if (market == "KQ") s.ticker = code + ".KQ";
  s.name = name;
  s.qty = qty;
  s.current_price = price;
  s.current_value = price * static_cast<double>(qty);
  return s;
}

// The values add up to 12,105,000. The first holding makes up 4,290,000 of that, about 35.4%,
// against a target of 30%, so it lies beyond the 5 %p threshold. NAVER has no target in the test's
// config, which puts a row without one on the page as well.
std::vector<PositionStatus> seeded_details() {
  return {holding("005930", "KS", "삼성전자", 60, 71500),
          holding("000660", "KS", "SK하이닉스", 12, 182000),
          holding("069500", "ET", "KODEX 200", 40, 35200),
          holding("035720", "KS", "카카오", 30, 41250),
          holding("035420", "KS", "NAVER", 5, 198500),
          holding("AAPL", "US", "Apple Inc.", 4, 310000),
          holding("247540", "KQ", "에코프로비엠 (장기보유)", 3, 251000)};
}

// Writes through a DB of its own, so it must run after QV_BASE points to the temporary folder and
// the paths are reloaded.
void seed_journal() {
  DB db;
  struct Row {
    const char *ts, *action;
    double price, qty, profit;
    const char* memo;
  };
  const Row rows[] = {
      {"2024-11-04 09:12", "매수", 68000, 20, 0, "실적 발표 전 분할 매수 1차"},
      {"2024-11-20 10:40", "매수", 65500, 20, 0, "2차 매수, 외국인 순매수 전환"},
      {"2024-12-02 14:05", "관찰", 0, 0, 0, "HBM 공급 뉴스, 거래량 급증"},
      {"2024-12-16 09:30", "매도", 72000, 10, 52500, "목표가 1차 도달, 일부 익절"},
      {"2025-01-08 11:20", "매수", 69800, 15, 0, ""},
      {"2025-01-22 13:45", "매도", 66000, 10, -24000, "손절선 근접, 비중 축소"},
      {"2025-02-10 09:05", "기타", 0, 0, 0, "분기 배당 입금 (주당 361원)"},
      {"2025-02-27 15:10", "매도", 74500, 15, 81000, "트레일링 스탑 발동 전 수동 익절"},
      {"2025-03-12 10:00", "관찰", 0, 0, 0, "52주 신고가 갱신"},
      {"2025-03-25 09:50", "매수", 71000, 25, 0, "재진입"},
      {"2025-04-09 14:30", "매도", 70200, 10, -4500, "소폭 손실, 리밸런싱 목적"},
  };
  // The percentage is the profit over the row's own price times quantity: 52500 on 72000 x 10
  // gives about 7.29. Watch and other rows have zero for both, and the test for a positive product
  // keeps them from dividing by zero.
  for (const auto& r : rows)
    db.add_journal(r.ts, "005930", "삼성전자", "KS", r.action, r.price, r.qty, r.memo, "", r.profit,
                   r.price * r.qty > 0 ? r.profit / (r.price * r.qty) * 100 : 0);
  // A dollar holding's journal: prices and profits in dollars.
  const Row us[] = {
      {"2025-01-06 23:40", "매수", 172.5, 6, 0, "실적 발표 후 분할 매수"},
      {"2025-02-14 23:35", "매수", 180.55, 4, 0, ""},
      {"2025-03-20 00:10", "매도", 201.3, 3, 68.2, "신고가 부근 일부 익절"},
      {"2025-04-08 23:50", "매도", 168.4, 2, -18.6, "손절선 근접"},
  };
  for (const auto& r : us)
    db.add_journal(r.ts, "AAPL", "Apple Inc.", "US", r.action, r.price, r.qty, r.memo, "", r.profit,
                   r.price * r.qty > 0 ? r.profit / (r.price * r.qty) * 100 : 0);
}

// Labels that show one line and are narrower than their text.
QStringList clipped_labels(QWidget* root) {
  QStringList out;
  for (QLabel* l : root->findChildren<QLabel*>()) {
    // Labels on hidden tabs or stack pages are skipped because their widths need not be laid out
    // yet, and wrapping labels because they can break onto another line.
    if (!l->isVisibleTo(root) || l->wordWrap() || l->text().isEmpty()) continue;
    const int need = l->fontMetrics().horizontalAdvance(l->text()) + l->contentsMargins().left() +
                     l->contentsMargins().right();
    // One pixel of slack absorbs rounding: a text needing 100 passes at width 99 and is reported
    // at 98.
    if (l->width() + 1 < need)
      out << QString("%1 '%2' %3<%4").arg(l->objectName(), l->text()).arg(l->width()).arg(need);
  }
  return out;
}

// Measures against the minimum size hint instead of the bare text, because a button's frame and
// padding need room too. Each entry gives name, text, actual and needed width, so a failed
// comparison with the empty list shows what to widen.
QStringList clipped_buttons(QWidget* root) {
  QStringList out;
  for (QPushButton* b : root->findChildren<QPushButton*>()) {
    if (!b->isVisibleTo(root)) continue;
    if (b->width() + 1 < b->minimumSizeHint().width())
      out << QString("%1 '%2' %3<%4")
                 .arg(b->objectName(), b->text())
                 .arg(b->width())
                 .arg(b->minimumSizeHint().width());
  }
  return out;
}

// Answers nothing: the screens ask no questions.
struct QuietPrompts : Prompts {
  void info(const QString&, const QString&) override {}
  void warning(const QString&, const QString&) override {}
  void error(const QString&, const QString&) override {}
  bool ask_yes_no(const QString&, const QString&) override { return false; }
  std::string ask_update(const QString&, const QString&, bool, bool) override { return "cancel"; }
  bool open_url(const std::string&) override { return false; }
  void dismiss() override {}
};

// Does nothing when QV_SHOT_DIR is unset. The folder must already exist, since saving an image
// doesn't create it. A failed QVERIFY here marks the test as failed but returns from this helper
// alone; the caller carries on.
void shoot(QWidget* w, const QString& name) {
  const QString dir = qEnvironmentVariable("QV_SHOT_DIR");
  if (dir.isEmpty()) return;
  QVERIFY(w->grab().save(dir + "/" + name + ".png"));
}

}  // namespace

class PlanningScreensTest : public QObject {
  Q_OBJECT

 private slots:
  void screens_data() {
    QTest::addColumn<int>("scale");
    QTest::addColumn<bool>("minimum");
    // Three scales by two window sizes give six runs of screens(), each with its own folder,
    // config and window.
    for (int scale : {1, 2, 3})
      for (bool minimum : {false, true})
        QTest::newRow(qPrintable(QString("scale %1%2").arg(scale).arg(minimum ? " minimum" : "")))
            << scale << minimum;
  }
  void screens() {
    QFETCH(int, scale);
    QFETCH(bool, minimum);
    test::TempDir dir;
    // The order matters: the variable is set first, then the paths are reloaded, and config and
    // journal are read and written after that. The locals are destroyed in reverse, so the window
    // goes before the variable is restored and the folder removed.
    test::ScopedEnv base("QV_BASE", dir.str());
    reload_paths();
    Config cfg = load_config();
    cfg["font_scale"] = scale;
    // The keys mix tickers and a bare code ("000660"), and the shares add up to exactly 1.
    cfg["rebalance_targets"] = Json{{"005930.KS", 0.30}, {"000660", 0.20}, {"069500.KS", 0.25},
                                    {"035720.KS", 0.05}, {"AAPL", 0.15},   {"247540.KQ", 0.05}};
    cfg["rebalance_threshold_pct"] = 0.05;
    save_config(cfg);
    seed_journal();

    App::Options o;
    // With no startup jobs and no worker, the page shows just what the refresh() calls below hand
    // it.
    o.show_splash = false;
    o.startup_jobs = false;
    o.start_worker = false;
    std::unique_ptr<App> app(new App(o));
    // The unique_ptr owns the window. If closing deleted it as well, it would be destroyed twice.
    app->setAttribute(Qt::WA_DeleteOnClose, false);
    app->set_prompts(std::make_unique<QuietPrompts>());
    if (minimum) app->resize(app->minimumSize());
    app->_switch_page("rebalance");
    auto* page = static_cast<RebalancePage*>(app->page("rebalance"));
    const QString tag = QString("s%1-%2").arg(scale).arg(minimum ? "min" : "default");

    page->refresh({}, PortfolioSummary{});
    // Widths are final once the window is really shown, so the measuring waits for that.
    QVERIFY(QTest::qWaitForWindowExposed(app.get()));
    shoot(app.get(), "rebalance-empty-" + tag);
    QCOMPARE(clipped_labels(page), QStringList());

    const auto details = seeded_details();
    // Every price failed: the failure, not the empty portfolio's guide.
    std::vector<UnpricedHolding> unpriced(details.size());
    for (std::size_t i = 0; i < details.size(); ++i) unpriced[i].position.code = details[i].code;
    page->refresh({}, PortfolioSummary{}, unpriced, "2024-01-15 10:30:00");
    // Lets pending layout work run first; otherwise the picture and the measured widths could
    // belong to the previous state.
    QCoreApplication::processEvents();
    shoot(app.get(), "rebalance-failed-" + tag);
    QCOMPARE(clipped_labels(page), QStringList());

    PortfolioSummary total;
    for (const auto& d : details) total.total_current += d.current_value;
    page->refresh(details, total, {unpriced[0]}, "2024-01-15 10:30:00");
    QCoreApplication::processEvents();
    shoot(app.get(), "rebalance-partly-failed-" + tag);
    page->refresh(details, total);
    QCoreApplication::processEvents();
    shoot(app.get(), "rebalance-" + tag);
    QCOMPARE(clipped_labels(page), QStringList());
    QCOMPARE(clipped_buttons(page), QStringList());
    auto* table = page->findChild<QTableView*>("rb_table");
    QVERIFY(table);
    QCOMPARE(test::unreachable_columns(table), QStringList());
    // Scrolls to the far end to capture the columns that don't fit at first, then back to the
    // start.
    table->horizontalScrollBar()->setValue(table->horizontalScrollBar()->maximum());
    QCoreApplication::processEvents();
    shoot(app.get(), "rebalance-right-" + tag);
    table->horizontalScrollBar()->setValue(0);

    app->open_journal(details[0]);
    auto* dlg = app->findChild<JournalDialog*>();
    QVERIFY(dlg);
    QVERIFY(QTest::qWaitForWindowExposed(dlg));
    dlg->table()->selectRow(1);
    shoot(dlg, "journal-list-" + tag);
    QCOMPARE(clipped_labels(dlg), QStringList());
    QCOMPARE(clipped_buttons(dlg), QStringList());
    dlg->show_tab(1);
    QCoreApplication::processEvents();
    shoot(dlg, "journal-stats-" + tag);
    QCOMPARE(clipped_labels(dlg), QStringList());
    dlg->show_tab(0);
    dlg->show_entry(dlg->table()->model()->index(1, 0));
    // The entry is polled for because it need not be visible as soon as show_entry() returns.
    QV_TRY_VERIFY(dlg->entry_dialog() && dlg->entry_dialog()->isVisible());
    QCoreApplication::processEvents();
    shoot(dlg->entry_dialog(), "journal-entry-" + tag);
    dlg->entry_dialog()->close();
    dlg->close();

    // Here the price is in dollars, unlike the 310000 in the seeded list, and the quantity agrees
    // with the seeded trades: 6 + 4 - 3 - 2 = 5.
    PositionStatus apple = holding("AAPL", "US", "Apple Inc.", 5, 189.25);
    app->open_journal(apple);
    // The first dialog may still be a child of the window after closing, so the last one is taken
    // and checked to be a different object.
    auto* us = app->findChildren<JournalDialog*>().last();
    QVERIFY(us && us != dlg);
    QVERIFY(QTest::qWaitForWindowExposed(us));
    us->table()->selectRow(0);
    shoot(us, "journal-us-list-" + tag);
    QCOMPARE(clipped_labels(us), QStringList());
    us->show_tab(1);
    QCoreApplication::processEvents();
    shoot(us, "journal-us-stats-" + tag);
    QCOMPARE(clipped_labels(us), QStringList());
    us->close();
  }
};

// Supplies main() with an application object. The .moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(PlanningScreensTest)
#include "planning_screens_test.moc"
