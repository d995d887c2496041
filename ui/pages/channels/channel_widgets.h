#pragma once

#include <QColor>
#include <QString>
#include <initializer_list>

#include "ui/kit/theme.h"

class QBoxLayout;
class QCheckBox;
class QHBoxLayout;
class QPlainTextEdit;
class QVBoxLayout;
class QWidget;

// Small builders shared by the two channel editors.
namespace qv {

// A section header (`F['xs']`, `C['muted']`) followed by a separator line.
void add_section(QWidget* parent, QVBoxLayout* into, const QString& title);
// A row with a right-aligned label 10 characters wide (`F['xs']`, `C['muted']`) and the widgets;
// the widget at `stretch_index` takes the rest of the width (none when -1). The label sits on `bg`.
QHBoxLayout* form_row(QWidget* parent, const QString& label, std::initializer_list<QWidget*> widgets,
                      int stretch_index = -1, QColor bg = C.bg);
// Sets a widget's width to `chars` average characters of its font.
void set_width_chars(QWidget* w, int chars);
// A monospace multi-line text box on `C['input_bg']` with undo, `lines` lines high (at least, when
// it `grows` with its layout), plain text only.
QPlainTextEdit* mk_textbox(QWidget* parent, int lines, bool grows = false);
// A check box with `C['text']` text on `bg`.
QCheckBox* mk_check(QWidget* parent, const QString& text, QColor bg);

}  // namespace qv
