// The focus ring: its colours stand out against every ground of the theme, and it follows the
// keyboard focus (Tab) but not a click.
#include "ui/kit/focus_ring.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cmath>

#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

using namespace qv;

namespace {

double luminance(QColor c) {
  auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}

double contrast(QColor a, QColor b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

class FocusRingTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { setup_styles(); }

  // Every colour a focusable control or its page can be drawn on: the ring's light line or its dark
  // edge reaches 3:1 against it, and the two lines against each other.
  void ring_colours_stand_out_on_every_ground() {
    const char* grounds[] = {"bg",       "surface",  "card",   "card2",     "border",   "border2",
                             "green",    "red",      "yellow", "blue",      "orange",   "blue_bg",
                             "input_bg", "green_bg", "red_bg", "yellow_bg", "edit_btn", "danger_btn"};
    QVERIFY(contrast(C.focus, C.focus_edge) >= 3.0);
    for (const char* g : grounds) {
      const double best = std::max(contrast(C.focus, C[g]), contrast(C.focus_edge, C[g]));
      QVERIFY2(best >= 3.0, qPrintable(QString("%1: %2").arg(g).arg(best)));
    }
  }

  void the_ring_follows_tab_but_not_a_click() {
    QWidget w;
    auto* row = new QHBoxLayout(&w);
    QPushButton* a = mk_btn(&w, "A", {}, {.bg = C.green});
    QPushButton* b = mk_btn(&w, "B", {}, {.bg = C.blue});
    QLineEdit* e = mk_entry(&w);
    row->addWidget(a);
    row->addWidget(b);
    row->addWidget(e);
    w.resize(400, 80);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QApplication::setActiveWindow(&w);

    QTest::mouseClick(e, Qt::LeftButton);
    QVERIFY(e->hasFocus());
    QVERIFY(!focus_ring_target());  // a click shows no ring (the entry has its own border)

    a->setFocus(Qt::TabFocusReason);
    QCOMPARE(focus_ring_target(), static_cast<QWidget*>(a));
    QTest::keyClick(&w, Qt::Key_Tab);
    QVERIFY(b->hasFocus());
    QCOMPARE(focus_ring_target(), static_cast<QWidget*>(b));
    // Drawn on the control itself: its outermost pixels in the ring's colour, the next in the edge.
    QCoreApplication::processEvents();
    const QImage img = b->grab().toImage();
    QCOMPARE(img.pixelColor(0, img.height() / 2), C.focus.q());
    QCOMPARE(img.pixelColor(img.width() - 1, img.height() / 2), C.focus.q());
    QCOMPARE(img.pixelColor(img.width() / 2, 0), C.focus.q());
    QCOMPARE(img.pixelColor(2, img.height() / 2), C.focus_edge.q());
    // It follows the control's size.
    b->setFixedWidth(b->width() + 40);
    QCoreApplication::processEvents();
    QCOMPARE(b->grab().toImage().pixelColor(b->width() - 1, b->height() / 2), C.focus.q());

    QTest::mouseClick(a, Qt::LeftButton);
    a->setFocus(Qt::MouseFocusReason);
    QVERIFY(!focus_ring_target());
    const QImage plain = a->grab().toImage();
    QCOMPARE(plain.pixelColor(0, plain.height() / 2), C.green.q());
  }
};

QTEST_MAIN(FocusRingTest)
#include "focus_ring_test.moc"
