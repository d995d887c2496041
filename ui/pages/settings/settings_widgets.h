#pragma once

#include <QColor>
#include <QString>

#include "ui/kit/theme.h"

class QCheckBox;
class QLabel;
class QWidget;

// The small controls the settings page's sections share.
namespace qv::settings_ui {

// A wrapped note in the extra-small font.
QLabel* note(QWidget* parent, const QString& text, QColor fg = C.muted, QColor bg = C.card);
// A themed check box (dimmed while disabled).
QCheckBox* mk_check(QWidget* parent, const QString& text = {});

}  // namespace qv::settings_ui
