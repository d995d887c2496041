// Top bar, side bar and splash.
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/shell/nav_items.h"
#include "ui/shell/sidebar.h"
#include "ui/shell/splash.h"
#include "ui/shell/topbar.h"

using namespace qv;

namespace {

// A property that was never set reads as an invalid QColor, which equals no theme colour, so a
// missing style fails the comparison instead of slipping through.
QColor prop(QObject* o, const char* name) { return o->property(name).value<QColor>(); }

}  // namespace

// Each test builds its own bars, so no active item or figure carries over. Styling is read from
// the widgets' qv properties, not from drawn pixels, and the bars need not be shown.
class NavBarsTest : public QObject {
  Q_OBJECT

 private slots:
  void bars_list_the_eight_pages_in_order() {
    std::vector<std::string> keys;
    for (const auto& it : NAV_ITEMS) keys.emplace_back(it.key);
    // Compares the whole list, so a page added, dropped or moved in NAV_ITEMS fails here until
    // this list follows.
    QCOMPARE(keys, (std::vector<std::string>{"dashboard", "stocks", "chart", "compare", "rebalance", "alerts",
                                             "settings", "about"}));
    TopBar top(nullptr, {});
    // The spaces around icon and name are part of the button's text and must match exactly.
    QCOMPARE(top.button("dashboard")->text(), QString("  🏠  대시보드  "));
    QCOMPARE(top.button("about")->text(), QString("  ℹ️  정보  "));
    QCOMPARE(top.height(), 48);
    SideBar side(nullptr, {});
    QCOMPARE(side.item("stocks")->btn->text(), QString(" 📋  종목 관리"));
    QCOMPARE(side.width(), 170);
  }

  void pressing_an_item_calls_back_with_its_key() {
    std::vector<std::string> got;
    TopBar top(nullptr, [&](const std::string& k) { got.push_back(k); });
    // Both bars write to one list; the prefix tells which of them called back and keeps the order
    // between them visible.
    SideBar side(nullptr, [&](const std::string& k) { got.push_back("side:" + k); });
    top.button("chart")->click();
    side.item("alerts")->btn->click();
    // The bar does not filter repeats: a second press reports the key again, hence two
    // "side:alerts" entries.
    side.item("alerts")->btn->click();  // the active item again: harmless
    QCOMPARE(got, (std::vector<std::string>{"chart", "side:alerts", "side:alerts"}));
  }

  void set_active_styles_exactly_one_item() {
    TopBar top(nullptr, {});
    SideBar side(nullptr, {});
    for (const auto& ni : NAV_ITEMS) {
      const std::string key(ni.key);
      top.set_active(key);
      side.set_active(key);
      // Looks at every item after each change, so an item that keeps its active look once another
      // takes over is caught, not just one that fails to light up.
      for (const auto& other : NAV_ITEMS) {
        const std::string k(other.key);
        const bool on = k == key;
        QPushButton* tb = top.button(k);
        QCOMPARE(prop(tb, "qvBg"), on ? QColor(C.blue_bg) : QColor(C.surface));
        QCOMPARE(prop(tb, "qvFg"), on ? QColor(C.blue) : QColor(C.muted));
        QCOMPARE(tb->font().bold(), on);
        // Only the weight changes with the active state; the size stays the same.
        QCOMPARE(tb->font().pointSize(), _fs(10));
        const SideBar::Item* it = side.item(k);
        QCOMPARE(prop(it->btn, "qvBg"), on ? QColor(C.blue_bg) : QColor(C.surface));
        QCOMPARE(prop(it->btn, "qvFg"), on ? QColor(C.blue) : QColor(C.muted));
        // The one colour that differs for an inactive item: border instead of surface, so that
        // pressing it still shows.
        QCOMPARE(prop(it->btn, "qvActiveBg"), on ? QColor(C.blue_bg) : QColor(C.border));
        QCOMPARE(prop(it->strip, "qvBg"), on ? QColor(C.blue) : QColor(C.surface));
        QCOMPARE(prop(it->row, "qvBg"), on ? QColor(C.blue_bg) : QColor(C.surface));
        QCOMPARE(it->btn->font().bold(), on);
      }
    }
    // A key that matches no page is not ignored: it clears the active item. The last one set in
    // the loop must lose its styling, and active_key() becomes empty.
    top.set_active("nowhere");
    side.set_active("nowhere");
    QCOMPARE(top.active_key(), std::string());
    for (const auto& ni : NAV_ITEMS) {
      QCOMPARE(prop(top.button(std::string(ni.key)), "qvBg"), QColor(C.surface));
      QCOMPARE(prop(side.item(std::string(ni.key))->strip, "qvBg"), QColor(C.surface));
    }
  }

  void update_stats_formats_data() {
    QTest::addColumn<double>("total");
    QTest::addColumn<double>("profit");
    QTest::addColumn<double>("rate");
    QTest::addColumn<QString>("total_text");
    QTest::addColumn<QString>("profit_text");
    QTest::addColumn<QString>("rate_text");
    QTest::addColumn<bool>("up");
    // Zero counts as a gain: it carries a plus sign and the green colour.
    QTest::newRow("zero") << 0.0 << 0.0 << 0.0 << "0"
                          << "+0"
                          << "+0.00%" << true;
    // Amounts are rounded to whole units and grouped by thousands, so -123456.7 gives "-123,457";
    // the rate keeps two decimals, so -2.469 gives "-2.47%".
    QTest::newRow("loss") << 5000000.0 << -123456.7 << -2.469 << "5,000,000"
                          << "-123,457"
                          << "-2.47%" << false;
    QTest::newRow("gain") << 1234567.4 << 25000.0 << 3.25 << "1,234,567"
                          << "+25,000"
                          << "+3.25%" << true;
    // Under a thousand there is no separator, and the rate is padded to two decimals.
    QTest::newRow("small loss") << 990.0 << -10.0 << -0.4 << "990"
                                << "-10"
                                << "-0.40%" << false;
  }
  void update_stats_formats() {
    QFETCH(double, total);
    QFETCH(double, profit);
    QFETCH(double, rate);
    QFETCH(QString, total_text);
    QFETCH(QString, profit_text);
    QFETCH(QString, rate_text);
    QFETCH(bool, up);
    SideBar side(nullptr, {});
    // Until the first update the total shows a placeholder, so that it can't be taken for a real
    // zero.
    QCOMPARE(side.findChild<QLabel*>("sidebar_total")->text(), QString("---"));
    side.update_stats(total, profit, rate);
    auto* t = side.findChild<QLabel*>("sidebar_total");
    auto* p = side.findChild<QLabel*>("sidebar_profit");
    auto* r = side.findChild<QLabel*>("sidebar_rate");
    QCOMPARE(t->text(), total_text);
    QCOMPARE(p->text(), profit_text);
    QCOMPARE(r->text(), rate_text);
    // Profit and rate share the colour of the sign; the total keeps the normal text colour even in
    // a loss.
    const QColor want = up ? QColor(C.green) : QColor(C.red);
    QCOMPARE(prop(p, "qvFg"), want);
    QCOMPARE(prop(r, "qvFg"), want);
    QCOMPARE(prop(t, "qvFg"), QColor(C.text));
  }

  void risk_line_starts_muted_and_takes_text_and_colour() {
    SideBar side(nullptr, {});
    QCOMPARE(side.risk_label()->text(), QString("● 시작 중..."));
    QCOMPARE(prop(side.risk_label(), "qvFg"), QColor(C.muted));
    // Text and colour are set together by the caller; the side bar does not derive the colour from
    // the level in the text.
    side.set_risk("● 리스크: HIGH", C.red);
    QCOMPARE(side.risk_label()->text(), QString("● 리스크: HIGH"));
    QCOMPARE(prop(side.risk_label(), "qvFg"), QColor(C.red));
  }

  void donation_button_calls_its_callback() {
    int opened = 0;
    // The donation callback is the third argument and separate from the navigation one, which is
    // left empty here.
    SideBar side(nullptr, {}, [&] { ++opened; });
    auto* b = side.findChild<QPushButton*>("sidebar_donate");
    QCOMPARE(b->text(), QString("☕  후원하기"));
    b->click();
    QCOMPARE(opened, 1);
  }

  void splash_cycles_through_six_frames() {
    Splash s;
    QCOMPARE(s.width(), 380);
    QCOMPARE(s.height(), 220);
    QVERIFY(s.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(s.windowFlags() & Qt::WindowStaysOnTopHint);
    // Seven entries for six frames: the last repeats the first, so the sixth step proves the
    // wrap-around.
    const QStringList want{"🟦 ⬛ ⬛", "🟦 🟦 ⬛", "🟦 🟦 🟦", "⬛ 🟦 🟦",
                           "⬛ ⬛ 🟦", "⬛ ⬛ ⬛",         "🟦 ⬛ ⬛"};
    QCOMPARE(s.animation()->text(), want[0]);  // the first frame at once
    for (int i = 1; i < want.size(); ++i) {
      // Steps by hand. No event loop runs in between, so no timer can add a step of its own.
      s.step();
      QCOMPARE(s.animation()->text(), want[i]);
    }
    bool has_version = false;
    // Searches all labels of the splash for the exact version text, so this literal has to change
    // together with the one shown.
    for (auto* l : s.findChildren<QLabel*>()) has_version |= l->text() == "v2.2.2";
    QVERIFY(has_version);
  }

  void splash_is_centred_even_on_tiny_screens_data() {
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QPoint>("origin");
    // Half the space left over on each axis: (1920 − 380) / 2 = 770 and (1080 − 220) / 2 = 430.
    QTest::newRow("1920x1080") << QSize(1920, 1080) << QPoint(770, 430);
    QTest::newRow("1601x1001") << QSize(1601, 1001) << QPoint(610, 390);
    QTest::newRow("300x200") << QSize(300, 200) << QPoint(-40, -10);
    // (301 − 380) / 2 is −39.5 and must give −40, where C++ integer division would give −39;
    // likewise −9.5 gives −10.
    QTest::newRow("301x201") << QSize(301, 201) << QPoint(-40, -10);  // rounded down, not toward zero
  }
  void splash_is_centred_even_on_tiny_screens() {
    QFETCH(QSize, screen);
    QFETCH(QPoint, origin);
    // Takes the sizes as arguments, so the screen the test runs on has no influence.
    QCOMPARE(centred_origin(screen, QSize(380, 220)), origin);
  }

  void show_splash_draws_before_returning() {
    QWidget root;
    // The splash is a window of its own, so it can be visible although its parent is never shown.
    // No events are processed here: it must be up when the call returns.
    Splash* s = _show_splash(&root);
    QVERIFY(s->isVisible());
    // Deleted before root goes out of scope; this takes it off root's list of children, so root
    // does not delete it a second time.
    delete s;
  }
};

QTEST_MAIN(NavBarsTest)
#include "navbars_test.moc"
