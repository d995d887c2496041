/*
 * Builds a wrapped note label and a check box whose fonts and colours come from the shared theme,
 * so settings sections need no styling of their own.
 */
#include "ui/pages/settings/settings_widgets.h"

#include <QCheckBox>
#include <QLabel>

#include "ui/kit/widgets.h"

namespace qv::settings_ui {

QLabel* note(QWidget* parent, const QString& text, QColor fg, QColor bg) {
  return mk_label(parent, text, {.fg = fg, .bg = bg, .font = F.xs, .wrap = true});
}

QCheckBox* mk_check(QWidget* parent, const QString& text) {
  auto* c = new QCheckBox(text, parent);
  c->setCursor(Qt::PointingHandCursor);
  c->setFont(F.sm);
  // One arg call fills %1 to %7 together, so a colour passed once can serve several rules: %4 is
  // both fill and border of a ticked box, %5 both the disabled text and the disabled tick.
  c->setStyleSheet(
      QString("QCheckBox { %1 spacing: 6px; }"
              "QCheckBox:disabled { color: %5; }"
              "QCheckBox::indicator { background: %2; border: 1px solid %3; width: 14px; height: 14px; }"
              "QCheckBox::indicator:checked { background: %4; border: 1px solid %4; }"
              "QCheckBox::indicator:disabled { background: %6; border: 1px solid %7; }"
              "QCheckBox::indicator:checked:disabled { background: %5; border: 1px solid %5; }")
          .arg(css_colors(C.text, C.card), C.surface.css(), C.input_bd.css(), C.green.css(), C.dim.css(),
               C.card2.css(), C.border.css()));
  return c;
}

}  // namespace qv::settings_ui
