// Widths in characters and dialogs that must stay inside the screen.
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>

#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/update/update_dialogs.h"

using namespace qv;

// Checks widths given in characters and the rule that a shown dialog lies inside the available
// area of the primary screen. The rule is switched on once for the whole run by
// keep_dialogs_on_screen(), before the first dialog is created. The font scale is global state:
// tests change it through _rebuild_fonts, and cleanup() sets it back to 1 after each of them, so
// no test depends on the one before.
class ScreenFitTest : public QObject {
  Q_OBJECT

  static QRect area() { return QGuiApplication::primaryScreen()->availableGeometry(); }

 private slots:
  void initTestCase() { keep_dialogs_on_screen(); }
  void cleanup() { _rebuild_fonts(1); }

  void a_character_is_the_width_of_the_digit_zero() {
    for (int scale : {1, 3}) {
      _rebuild_fonts(scale);
      // Taken after the rebuild, because F.body has another size at each scale and older metrics
      // would not match it.
      const QFontMetrics fm(F.body.font());
      QCOMPARE(chars_width(F.body, 14), fm.horizontalAdvance(QChar('0')) * 14);
      // Hangul in the font makes the average far wider than a digit.
      QVERIFY(chars_width(F.body, 14) <= fm.averageCharWidth() * 14);
    }
  }

  void dialogs_larger_than_the_screen_shrink_into_it() {
    const QRect a = area();
    struct Case {
      const char* what;
      QSize fixed, minimum, size;
      QPoint at;
    } cases[] = {
        {"fixed size too wide and too tall", a.size() + QSize(600, 400), {}, {}, {0, 0}},
        {"minimum too tall", {}, QSize(200, a.height() + 300), QSize(300, a.height() + 300), {0, 0}},
        {"fits, but placed off the screen", {}, {}, QSize(300, 200), a.bottomRight() + QPoint(500, 500)},
    };
    for (const Case& c : cases) {
      QDialog d;
      // A QSize left as {} is (-1, -1) and not valid, so each case calls only the setters it gives
      // a size for.
      if (c.fixed.isValid()) d.setFixedSize(c.fixed);
      if (c.minimum.isValid()) d.setMinimumSize(c.minimum);
      if (c.size.isValid()) d.resize(c.size);
      d.move(c.at);
      d.show();
      // Checked straight after show(), with no wait for events: the dialog must already have been
      // moved or shrunk when show() returns.
      QVERIFY2(a.contains(d.geometry()), c.what);
      d.hide();
    }
  }

  void the_update_prompt_fits_at_font_scale_three() {
    _rebuild_fonts(3);
    QString notes = QStringLiteral("새 버전 2.3.0을 설치할 수 있습니다.\n\n[변경사항]\n");
    for (int i = 0; i < 30; ++i)
      notes += QStringLiteral("- 대시보드와 차트 화면의 표시를 고쳤습니다 (%1)\n").arg(i);
    // 120 letters in a row offer no blank to wrap at, on top of the 30 note lines that press on
    // the height.
    notes += QStringLiteral("https://example.invalid/releases/") + QString(120, QChar('x'));
    UpdatePromptDialog d(nullptr, QStringLiteral("업데이트 알림"), notes, true);
    auto* text = d.findChild<QPlainTextEdit*>("upd_prompt_text");
    QVERIFY(text);
    // Room for 74 digits in the body font at scale 3, plus 12 pixels.
    QCOMPARE(text->width(), chars_width(F.body, 74) + 12);
    d.show();
    QVERIFY(area().contains(d.geometry()));
    // The picture is written only when QV_SHOT_DIR names a directory; without it the test ends
    // with the geometry check.
    if (const QString dir = qEnvironmentVariable("QV_SHOT_DIR"); !dir.isEmpty()) {
      QVERIFY(QTest::qWaitForWindowExposed(&d));
      QVERIFY(d.grab().save(dir + "/update-prompt-s3.png"));
    }
  }
};

QTEST_MAIN(ScreenFitTest)
#include "screen_fit_test.moc"
