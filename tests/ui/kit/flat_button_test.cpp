// The self-painted flat button: its size, its grounds, and that it is still a whole button.
#include "ui/kit/flat_button.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QSignalSpy>
#include <QTest>

#include "ui/kit/theme.h"

using namespace qv;

// Builds one button inside a host widget and checks it from the outside: the size it asks for, the
// pixels it paints when up and when pressed, and how it answers mouse, keyboard and accessibility
// queries. The button is resized to its own hint and the host is exposed before the first grab, so
// the pixel checks and the input events work on a widget with its final size.
class FlatButtonTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { setup_styles(); }

  void size_grounds_and_behaviour() {
    QWidget host;
    FlatButton b(QStringLiteral("📊 차트 보기"), &host, {C.blue, C.border, C.border2, QMargins(8, 3, 8, 3)});
    b.setFont(text_font(8).font());
    const QSize text = QFontMetrics(b.font()).size(Qt::TextShowMnemonic, b.text());
    // The margins add 8 + 8 across and 3 + 3 down to the measured text, hence QSize(16, 6).
    QCOMPARE(b.sizeHint(), text + QSize(16, 6));
    QCOMPARE(b.minimumSizeHint(), b.sizeHint());
    b.resize(b.sizeHint());
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));

    QImage up = b.grab().toImage();
    // One pixel in from the corner is still inside the margins, so this reads the ground and not a
    // letter.
    QCOMPARE(QColor(up.pixel(1, 1)), C.border.q());
    bool blue = false;
    // Smoothed glyph edges are blends of text and ground, so one pixel of the exact colour is
    // enough and the search stops there.
    for (int y = 0; y < up.height() && !blue; ++y)
      for (int x = 0; x < up.width() && !blue; ++x) blue = QColor(up.pixel(x, y)) == C.blue.q();
    QVERIFY(blue);  // the text in its colour
    b.setDown(true);
    QCOMPARE(QColor(b.grab().toImage().pixel(1, 1)), C.border2.q());
    b.setDown(false);

    QSignalSpy clicked(&b, &QPushButton::clicked);
    QTest::mouseClick(&b, Qt::LeftButton);
    b.setFocus(Qt::TabFocusReason);
    QTest::keyClick(&b, Qt::Key_Space);
    // One click from the mouse, one from Space.
    QCOMPARE(clicked.count(), 2);
    QCOMPARE(b.focusPolicy(), Qt::TabFocus);
    QCOMPARE(b.cursor().shape(), Qt::PointingHandCursor);
    QAccessibleInterface* ai = QAccessible::queryAccessibleInterface(&b);
    QVERIFY(ai);
    QCOMPARE(ai->role(), QAccessible::Button);
    QCOMPARE(ai->text(QAccessible::Name), b.text());
    QCOMPARE(b.styleSheet(), QString());  // no sheet of its own to parse and polish
  }
};

QTEST_MAIN(FlatButtonTest)
#include "flat_button_test.moc"
