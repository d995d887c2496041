// Theme tables, font scale, risk helpers, break-even and the widget builders.
#include "ui/kit/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QTest>
#include <QWheelEvent>

#include "ui/kit/widgets.h"

using namespace qv;

namespace {

// Checks the colour table, font scaling, risk levels, break-even price and widget builders against
// fixed values; where many inputs share one check, a _data slot fills the rows and the slot of the
// same name runs once for each. The helper here sends a wheel event straight to the middle of a
// widget, with 120 to a notch and negative values scrolling down. Delivery is synchronous, so
// scroll bars can be read on the next line. The font scale is global, so tests set it themselves
// and cleanup() returns it to 1.
void wheel(QWidget* target, int delta) {
  const QPointF pos(target->width() / 2.0, target->height() / 2.0);
  QWheelEvent ev(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                 Qt::NoScrollPhase, false);
  QApplication::sendEvent(target, &ev);
}

}  // namespace

class ThemeTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this after every test function and every data row, a failed one included, so a
  // scale of 3 or 7 does not leak into the next.
  void cleanup() { _rebuild_fonts(1); }

  void colour_table_by_key() {
    QCOMPARE(QString(C["bg"].hex), QString("#1A1F2E"));
    QCOMPARE(QColor(C["blue_bg"]), QColor("#162230"));
    QCOMPARE(QColor(C.input_bd), QColor("#4A5568"));
    // A misspelt key throws instead of yielding some default colour.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, C["nope"]);
  }

  void font_scale_sizes_data() {
    QTest::addColumn<int>("scale");
    QTest::addColumn<int>("h1");
    QTest::addColumn<int>("xs");
    QTest::addColumn<int>("mono_lg");
    QTest::addColumn<int>("row");
    // Each step of the scale adds 2 points to a font (h1: 15, 17, 19) and 6 pixels to a tree row
    // (34, 40, 46).
    QTest::newRow("normal") << 1 << 15 << 8 << 14 << 34;
    QTest::newRow("large") << 2 << 17 << 10 << 16 << 40;
    QTest::newRow("very large") << 3 << 19 << 12 << 18 << 46;
  }
  void font_scale_sizes() {
    QFETCH(int, scale);
    QFETCH(int, h1);
    QFETCH(int, xs);
    QFETCH(int, mono_lg);
    QFETCH(int, row);
    // Has to come before the reads below: F and the row height reflect the scale of the last
    // rebuild.
    _rebuild_fonts(scale);
    QCOMPARE(font_scale(), scale);
    QCOMPARE(F.h1.font().pointSize(), h1);
    QVERIFY(F.h1.font().bold());
    QCOMPARE(F["xs"].font().pointSize(), xs);
    QVERIFY(!F.xs.font().bold());
    QCOMPARE(F.mono_lg.size(), mono_lg);
    QCOMPARE(tree_row_height(), row);
    // Fonts built on the spot follow the same scale.
    QCOMPARE(mono_font(9).size(), 9 + (scale - 1) * 2);
  }

  void unknown_scale_leaves_sizes_unscaled() {
    _rebuild_fonts(7);
    // A scale of 7 is neither extrapolated, which would give 10 + 6 * 2 = 22, nor cut down to 3,
    // which would give 14.
    QCOMPARE(_fs(10), 10);
  }

  void parse_font_scale_values_data() {
    QTest::addColumn<QString>("json");
    QTest::addColumn<int>("scale");
    QTest::newRow("1") << "1" << 1;
    QTest::newRow("2") << "2" << 2;
    QTest::newRow("3") << "3" << 3;
    // Numbers outside 1 to 3 are not clamped to the nearest end: both 5 and 0 give 2.
    QTest::newRow("5") << "5" << 2;
    QTest::newRow("0") << "0" << 2;
    QTest::newRow("-1") << "-1" << 2;
    // The inner quotes belong to the JSON, so this value is a string; a string that holds a valid
    // number, as in the next row, is accepted.
    QTest::newRow("abc") << "\"abc\"" << 2;
    QTest::newRow("text 3") << "\"3\"" << 3;
    QTest::newRow("3.0") << "3.0" << 3;
    QTest::newRow("2.5") << "2.5" << 2;
    QTest::newRow("null") << "null" << 2;
    // A boolean is not taken for the number 1.
    QTest::newRow("true") << "true" << 2;
    QTest::newRow("list") << "[1]" << 2;
  }
  void parse_font_scale_values() {
    QFETCH(QString, json);
    QFETCH(int, scale);
    QCOMPARE(parse_font_scale(Json::parse(json.toStdString())), scale);
  }

  void fonts_keep_text_and_fixed_width_apart() {
    // The first family is the preferred one; the others stand in where it is not installed.
    QCOMPARE(font_families(Family::text).front(), QString("Malgun Gothic"));
    QCOMPARE(font_families(Family::mono).front(), QString("Consolas"));
    // Whatever the machine lacks, the fixed-width family still resolves to a fixed-pitch face.
    QVERIFY(QFontInfo(F.mono.font()).fixedPitch());
    QVERIFY(!QFontInfo(F.body.font()).fixedPitch());
    const QStringList installed = QFontDatabase::families();
    // Qt quietly substitutes another face for a family it lacks, so a font that resolves says
    // nothing about the list. This asks whether at least one listed family is really installed.
    auto has_any = [&](const QStringList& fams) {
      for (const auto& f : fams)
        if (installed.contains(f)) return true;
      return false;
    };
    QVERIFY(has_any(font_families(Family::text)));
    QVERIFY(has_any(font_families(Family::mono)));
  }

  void norm_risk_level_data() {
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("emoji");
    QTest::newRow("HIGH") << "HIGH"
                          << "HIGH" << C.red.css() << "🔴";
    // Blanks and tabs around the text and the case of its letters make no difference, and short
    // forms such as h, mid and m are understood.
    QTest::newRow("h") << " h"
                       << "HIGH" << C.red.css() << "🔴";
    QTest::newRow("mid") << " mid "
                         << "MEDIUM" << C.orange.css() << "🟠";
    QTest::newRow("Medium") << "Medium"
                            << "MEDIUM" << C.orange.css() << "🟠";
    QTest::newRow("m") << "m"
                       << "MEDIUM" << C.orange.css() << "🟠";
    QTest::newRow("low") << "low"
                         << "LOW" << C.green.css() << "🟢";
    QTest::newRow("L") << "L\t"
                       << "LOW" << C.green.css() << "🟢";
    // A word outside the three levels becomes UNKNOWN, even one that sounds worse than HIGH.
    QTest::newRow("CRITICAL") << "CRITICAL"
                              << "UNKNOWN" << C.muted.css() << "⚪";
    QTest::newRow("empty") << ""
                           << "UNKNOWN" << C.muted.css() << "⚪";
  }
  void norm_risk_level() {
    QFETCH(QString, in);
    QFETCH(QString, level);
    QFETCH(QString, colour);
    QFETCH(QString, emoji);
    const std::string s = in.toStdString();
    QCOMPARE(QString::fromStdString(_norm_risk_level(s)), level);
    // Colour and emoji are asked for with the raw text, so they must come to the same level
    // without the caller normalising it first.
    QCOMPARE(_risk_color(s).css(), colour);
    QCOMPARE(_risk_emoji(s), emoji);
  }

  void absent_risk_level_is_unknown() {
    QCOMPARE(_norm_risk_level(std::optional<std::string>{}), std::string("UNKNOWN"));
  }

  void break_even() {
    // Zero and negative prices have no break-even, so callers must test the optional before they
    // read it.
    QVERIFY(!break_even_price(0).has_value());
    QVERIFY(!break_even_price(-5).has_value());
    // About 0.23 % above the price paid; the result is not a whole number, hence the tolerance of
    // 0.01.
    QVERIFY(qAbs(*break_even_price(10000) - 10023.05) < 0.01);
  }

  void button_padding_defaults_and_overrides() {
    QWidget host;
    QPushButton* plain = mk_btn(&host, "a");
    QVERIFY(plain->styleSheet().contains("padding: 6px 12px;"));
    QPushButton* wide = mk_btn(&host, "b", {}, {.padx = 20});
    // Only the horizontal padding was overridden; the vertical one keeps its default of 6.
    QVERIFY(wide->styleSheet().contains("padding: 6px 20px;"));
    QCOMPARE(wide->cursor().shape(), Qt::PointingHandCursor);
    // With no ground given, the button falls back to border2 and records it in the qvBg property.
    QCOMPARE(wide->property("qvBg").value<QColor>(), QColor(C.border2));
    int clicks = 0;
    QPushButton* cmd = mk_btn(&host, "c", [&] { ++clicks; });
    cmd->click();
    QCOMPARE(clicks, 1);
    QPushButton* sized = mk_btn(&host, "d", {}, {.width_chars = 10});
    // A width in characters is a fixed width: minimum and maximum coincide, so a layout cannot
    // stretch or squeeze the button.
    QCOMPARE(sized->minimumWidth(), sized->maximumWidth());
  }

  void label_follows_bound_text() {
    QWidget host;
    TextVar var(&host, "---");
    QLabel* l = mk_label(&host, &var, {.fg = C.muted});
    QCOMPARE(l->text(), QString("---"));
    // No event loop turns between set() and the check, so the label has to be updated within the
    // call.
    var.set("1,234");
    QCOMPARE(l->text(), QString("1,234"));
  }

  void separators_are_one_pixel() {
    QWidget host;
    QCOMPARE(mk_sep(&host)->maximumHeight(), 1);
    QCOMPARE(mk_sep(&host, Qt::Vertical)->maximumWidth(), 1);
  }

  void wheel_scrolls_only_the_area_under_the_pointer() {
    QWidget host;
    host.resize(400, 300);
    auto* lay = new QHBoxLayout(&host);
    Scrolled a = scrolled_canvas(&host);
    Scrolled b = scrolled_canvas(&host);
    lay->addWidget(a.outer);
    lay->addWidget(b.outer);
    for (Scrolled* s : {&a, &b}) {
      auto* tall = new QWidget(s->inner);
      // Ten times the height of the host, so both areas have a long way to scroll.
      tall->setFixedHeight(3000);
      s->layout->addWidget(tall);
    }
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // Content spans the width of its area; only the height scrolls.
    QCOMPARE(a.inner->width(), a.outer->viewport()->width());

    // The step is asked for rather than written as a number, and all positions below are multiples
    // of it.
    const int unit = wheel_unit_px(a.outer);
    wheel(a.outer->viewport(), -240);  // two notches towards the user: down
    QCOMPARE(a.outer->verticalScrollBar()->value(), 2 * unit);
    QCOMPARE(b.outer->verticalScrollBar()->value(), 0);

    wheel(b.outer->viewport(), -120);
    QCOMPARE(b.outer->verticalScrollBar()->value(), unit);
    QCOMPARE(a.outer->verticalScrollBar()->value(), 2 * unit);

    // Half notches add up to a whole one; a lone half notch scrolls nothing yet.
    wheel(a.outer->viewport(), 60);
    QCOMPARE(a.outer->verticalScrollBar()->value(), 2 * unit);
    wheel(a.outer->viewport(), 60);
    // 60 + 60 = 120 makes one notch up, from two units to one.
    QCOMPARE(a.outer->verticalScrollBar()->value(), unit);

    // At the top, further wheel events stay with the area instead of reaching its parent.
    wheel(b.outer->viewport(), 1200);
    // Ten notches up from a position of one unit: the value stops at 0.
    QCOMPARE(b.outer->verticalScrollBar()->value(), 0);
  }

  void spin_box_keeps_its_arrows_under_the_style_sheet() {
    setup_styles();
    QWidget host;
    host.resize(200, 60);
    QSpinBox* spin = mk_spin(&host, 1, 72, 6, F.sm, 4);
    spin->move(10, 10);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    QCOMPARE(spin->minimum(), 1);
    QCOMPARE(spin->maximum(), 72);
    // The arrows are drawn in the muted colour inside the buttons at the right edge; without
    // styled buttons the sheet leaves them blank.
    const QImage img = spin->grab().toImage();
    int arrow_px = 0;
    // Only the last 16 columns are searched, and only exact matches count, so smoothed arrow edges
    // are ignored.
    for (int x = img.width() - 16; x < img.width(); ++x)
      for (int y = 0; y < img.height(); ++y)
        if (QColor(img.pixel(x, y)) == QColor(C.muted)) ++arrow_px;
    QVERIFY2(arrow_px >= 4, qPrintable(QString("arrow pixels: %1").arg(arrow_px)));
  }

  void setup_styles_row_height_follows_scale() {
    // The rebuild comes first because the sheet is text with the row height written into it; 46 is
    // the height at scale 3.
    _rebuild_fonts(3);
    setup_styles();
    QVERIFY(qApp->styleSheet().contains("height: 46px"));
    QVERIFY(qApp->styleSheet().contains("QComboBox[qvStyle=\"TCombobox\"]"));
  }
};

QTEST_MAIN(ThemeTest)
#include "theme_test.moc"
