/*
 * Builds the themed parts that the channel dialogs are put together from: section headings,
 * labelled rows, text boxes and check boxes. Colours and fonts come from the theme, and no state
 * is kept between calls. Heights and widths are measured from a font at the time of the call, so a
 * later font change does not resize what was already built.
 */
#include "ui/pages/channels/channel_widgets.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/kit/widgets.h"

namespace qv {

void add_section(QWidget* parent, QVBoxLayout* into, const QString& title) {
  QLabel* l = mk_label(parent, title, {.fg = C.muted, .bg = C.bg, .font = F.xs});
  l->setContentsMargins(0, 10, 0, 2);
  into->addWidget(l);
  into->addWidget(mk_sep(parent));
  into->addSpacing(4);
}

// The returned row has no owner until the caller adds it to a layout. With {e, note} and index 0,
// e gets stretch 1 and note 0; with -1 a trailing stretch keeps the widgets to the left.
QHBoxLayout* form_row(QWidget* parent, const QString& label, std::initializer_list<QWidget*> widgets,
                      int stretch_index, QColor bg) {
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  QLabel* l = mk_label(parent, label,
                       {.fg = C.muted, .bg = bg, .font = F.xs, .align = Qt::AlignRight | Qt::AlignVCenter});
  l->setMinimumWidth(chars_width(F.xs, 10));
  row->addWidget(l);
  int i = 0;
  for (QWidget* w : widgets) row->addWidget(w, i++ == stretch_index ? 1 : 0);
  if (stretch_index < 0) row->addStretch(1);
  return row;
}

// Measures the font the widget has now, so the font must be set before this call. It sets a
// minimum of the text width plus 30 pixels; a layout may still make the widget wider.
void set_width_chars(QWidget* w, int chars) { w->setMinimumWidth(chars_width(w->font(), chars) + 30); }

QPlainTextEdit* mk_textbox(QWidget* parent, int lines, bool grows) {
  auto* t = new QPlainTextEdit(parent);
  t->setFont(F.mono);
  t->setTabChangesFocus(true);
  t->setStyleSheet(QString("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; padding: 2px; "
                           "selection-background-color: #1A2840; selection-color: %2; }"
                           "QPlainTextEdit:focus { border: 1px solid %4; }")
                       .arg(C.input_bg.css(), C.text.css(), C.input_bd.css(), C.blue.css()));
  // With a line spacing of 15, 6 lines come to 6 * 15 + 14 = 104 pixels.
  const int line = QFontMetrics(t->font()).lineSpacing();
  if (grows)
    t->setMinimumHeight(line * lines + 14);
  else
    t->setFixedHeight(line * lines + 14);
  return t;
}

QCheckBox* mk_check(QWidget* parent, const QString& text, QColor bg) {
  auto* c = new QCheckBox(text, parent);
  c->setFont(F.xs);
  c->setCursor(Qt::PointingHandCursor);
  // The base style's indicator is nearly invisible on the dark cards: a ringed box, filled when on.
  const int side = std::max(12, QFontMetrics(c->font()).height() - 4);
  // The calls to arg() fill the lowest markers still open: first %1, then %2 with the box side,
  // then %3 to %6 together, so their order must follow the numbering.
  c->setStyleSheet(
      QString("QCheckBox { %1 spacing: 6px; }"
              "QCheckBox::indicator { width: %2px; height: %2px; border: 1px solid %3; background: %4; }"
              "QCheckBox::indicator:checked { background: %5; border: 1px solid %5; }"
              "QCheckBox::indicator:hover { border: 1px solid %6; }")
          .arg(css_colors(C.text, bg))
          .arg(side)
          .arg(C.input_bd.css(), C.input_bg.css(), C.green.css(), C.blue.css()));
  return c;
}

}  // namespace qv
