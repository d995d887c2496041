#pragma once

#include <QColor>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "ui/kit/theme.h"

class QComboBox;
class QHBoxLayout;
class QSlider;
class QSpinBox;
class QTreeWidget;
class QVBoxLayout;

// The widget kit: plain Qt widgets with the theme's defaults. Every builder returns the widget so
// that the caller can set anything further on it; nothing set here is locked.
namespace qv {

// `n` characters of `font` wide: n times the advance of the digit 0. (The average character width of
// a font with Hangul is nearly twice that, which made "14 characters" fields far too wide.)
int chars_width(const QFont& font, int n);
int chars_width(const FontSpec& font, int n);

// Keeps a window inside its screen's available area: a larger size (minimum and fixed sizes included)
// shrinks to the area, and the window moves inside it.
void fit_to_screen(QWidget* window);
// Does that for every dialog of the application as it is shown.
void keep_dialogs_on_screen();

// A text value that labels can be bound to (mk_label with a TextVar shows its current text).
class TextVar : public QObject {
  Q_OBJECT
 public:
  explicit TextVar(QObject* parent = nullptr, QString initial = {});
  const QString& get() const { return value_; }
  void set(const QString& v);
 signals:
  void changed(const QString& value);

 private:
  QString value_;
};

QFrame* mk_frame(QWidget* parent, QColor bg = C.bg);

struct LabelOpts {
  QColor fg = C.text;
  QColor bg = C.bg;
  FontSpec font = F.body;
  Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
  bool wrap = false;
};
QLabel* mk_label(QWidget* parent, const QString& text = {}, const LabelOpts& o = {});
QLabel* mk_label(QWidget* parent, TextVar* var, const LabelOpts& o = {});
// Re-colours a label made by mk_label (text colour and, when given, background).
void set_label_colors(QLabel* label, QColor fg, std::optional<QColor> bg = std::nullopt);

QFrame* mk_sep(QWidget* parent, Qt::Orientation orientation = Qt::Horizontal, QColor colour = C.border);

struct BtnOpts {
  QColor bg = C.border2;
  QColor fg = Qt::white;
  std::optional<int> width_chars{};  // set only when given
  FontSpec font = F.body;
  std::optional<int> padx{}, pady{};  // inner padding; defaults 12 px and 6 px
  QColor active_bg = C.dim;           // while pressed
  QColor active_fg = Qt::white;
  bool align_left = false;
};
QPushButton* mk_btn(QWidget* parent, const QString& text, std::function<void()> command = {},
                    const BtnOpts& o = {});
// Restyles a button made by mk_btn (e.g. tabs that switch between active and inactive looks).
void style_btn(QPushButton* b, const BtnOpts& o);

QLineEdit* mk_entry(QWidget* parent);

// A vertically scrolling area: `outer` is laid out by the caller, content goes into `inner`
// (which has a QVBoxLayout with no margins). The content always spans the area's width, and the
// mouse wheel scrolls only the area under the pointer.
struct Scrolled {
  QScrollArea* outer;
  QWidget* inner;
  QVBoxLayout* layout;
};
Scrolled scrolled_canvas(QWidget* parent, QColor bg = C.bg);
// Lines scrolled by one wheel notch, in pixels, for the area's current height.
int wheel_unit_px(const QScrollArea* area);

// Themed table (style "QV.Treeview"): columns, no indentation, whole-row selection.
QTreeWidget* mk_tree(QWidget* parent, const QStringList& headers);
// Themed combo box (style "QV.TCombobox"); read-only unless `editable`.
QComboBox* mk_combo(QWidget* parent, const QStringList& items = {}, bool editable = false);
// Spin box in the entry colours (`C['text']` on `C['input_bg']`, `C['input_bd']` ring), with up/down
// arrows that stay visible under the style sheet; `width_chars` sets its width when given.
QSpinBox* mk_spin(QWidget* parent, int from, int to, int value, const FontSpec& font = F.sm,
                  std::optional<int> width_chars = std::nullopt);
// Themed horizontal slider (style "QV.Horizontal.TScale").
QSlider* mk_scale(QWidget* parent, int from, int to, int value);

// A panel on `bg` with a one-pixel `C['border']` frame; content goes into `layout`.
struct Card {
  QFrame* frame;
  QVBoxLayout* layout;
};
Card mk_card(QWidget* parent, QColor bg = C.card, int padx = 12, int pady = 10);

// The header bar that pages share: `C['surface']`, the title in `F['h1']` 20 px from the left,
// 13 px above and below, and a right-aligned slot for buttons.
struct HeaderBar {
  QFrame* bar;
  QLabel* title;
  QHBoxLayout* right;  // add buttons here; they sit at the right edge in the order added
};
HeaderBar mk_header(QWidget* parent, const QString& title, int right_margin = 20);

// Style-sheet fragments for code that styles widgets by hand.
QString css_colors(QColor fg, QColor bg);

}  // namespace qv
