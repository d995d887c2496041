/*
 * Builds Qt widgets already dressed in the theme and keeps windows within the screen. Colours
 * reach a widget by different routes: frames use their palette, while labels, buttons, entries and
 * spin boxes carry their own style sheet. Trees, combo boxes and sliders only set the qvStyle
 * property and get their look from the application style sheet, so they depend on setup_styles().
 * Two event filters go on working after construction: one turns wheel movement into scroll steps,
 * the other refits dialogs whenever they are shown.
 */
#include "ui/kit/widgets.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <utility>

namespace qv {

TextVar::TextVar(QObject* parent, QString initial) : QObject(parent), value_(std::move(initial)) {}

void TextVar::set(const QString& v) {
  // Setting an equal value emits nothing, which also stops two variables that update each other
  // from looping.
  if (v == value_) return;
  value_ = v;
  emit changed(value_);
}

QString css_colors(QColor fg, QColor bg) {
  // name() gives #RRGGBB, so any transparency in the colours is dropped.
  return QString("color: %1; background: %2;").arg(fg.name(), bg.name());
}

QFrame* mk_frame(QWidget* parent, QColor bg) {
  auto* f = new QFrame(parent);
  f->setFrameShape(QFrame::NoFrame);
  // A child frame does not paint its Window colour by itself; without this the parent's background
  // would show through. The colour goes into the palette, so no style sheet cascades to the
  // children.
  f->setAutoFillBackground(true);
  QPalette p = f->palette();
  p.setColor(QPalette::Window, bg);
  f->setPalette(p);
  return f;
}

QLabel* mk_label(QWidget* parent, const QString& text, const LabelOpts& o) {
  auto* l = new QLabel(text, parent);
  l->setFont(o.font);
  l->setAlignment(o.align);
  l->setWordWrap(o.wrap);
  l->setTextFormat(Qt::PlainText);  // texts come from data (names, messages), never markup
  set_label_colors(l, o.fg, o.bg);
  return l;
}

QLabel* mk_label(QWidget* parent, TextVar* var, const LabelOpts& o) {
  QLabel* l = mk_label(parent, var ? var->get() : QString(), o);
  // With the label as receiver, the connection ends when either the label or the variable is
  // destroyed. A null variable gives an empty label that does not update.
  if (var) QObject::connect(var, &TextVar::changed, l, &QLabel::setText);
  return l;
}

void set_label_colors(QLabel* label, QColor fg, std::optional<QColor> bg) {
  // Without `bg` the label keeps the background stored by the previous call: one made on C.card
  // can turn red and stay on C.card. A label with no stored colour gives an invalid QColor and
  // falls back to C.bg.
  QColor back = bg ? *bg : label->property("qvBg").value<QColor>();
  if (!back.isValid()) back = C.bg;
  label->setProperty("qvBg", back);
  label->setProperty("qvFg", fg);
  label->setStyleSheet("QLabel { " + css_colors(fg, back) + " }");
}

QFrame* mk_sep(QWidget* parent, Qt::Orientation orientation, QColor colour) {
  QFrame* f = mk_frame(parent, colour);
  f->setObjectName("qvSep");
  if (orientation == Qt::Horizontal) {
    f->setFixedHeight(1);
    f->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  } else {
    f->setFixedWidth(1);
    f->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  }
  return f;
}

// Can be called again on an existing button to change its look. A call without width_chars leaves
// an earlier fixed width in place.
void style_btn(QPushButton* b, const BtnOpts& o) {
  const int padx = o.padx.value_or(12), pady = o.pady.value_or(6);
  b->setFont(o.font);
  // Kept as properties so that callers and tests can read the look a button was given.
  b->setProperty("qvBg", o.bg);
  b->setProperty("qvFg", o.fg);
  b->setProperty("qvActiveBg", o.active_bg);
  // Each arg() call fills the lowest number left, so the calls must follow the numbering. Vertical
  // padding comes before horizontal, as CSS expects.
  b->setStyleSheet(QString("QPushButton { %1 border: none; padding: %2px %3px; %6 }"
                           "QPushButton:pressed { %4 }"
                           "QPushButton:disabled { color: %5; }")
                       .arg(css_colors(o.fg, o.bg))
                       .arg(pady)
                       .arg(padx)
                       .arg(css_colors(o.active_fg, o.active_bg))
                       .arg(C.dim.css())
                       .arg(o.align_left ? "text-align: left;" : ""));
  if (o.width_chars) {
    // The fixed width includes the padding, so both sides are added: 10 characters of 8 px with
    // padx 12 give 104 px.
    b->setFixedWidth(chars_width(o.font, *o.width_chars) + 2 * padx);
  }
}

QPushButton* mk_btn(QWidget* parent, const QString& text, std::function<void()> command, const BtnOpts& o) {
  auto* b = new QPushButton(text, parent);
  b->setFlat(true);
  b->setCursor(Qt::PointingHandCursor);
  // The button can be reached with Tab, but a click does not take the focus from the field being
  // edited.
  b->setFocusPolicy(Qt::TabFocus);
  style_btn(b, o);
  // An empty command is not connected, because calling an empty std::function throws.
  if (command) QObject::connect(b, &QPushButton::clicked, b, [cmd = std::move(command)] { cmd(); });
  return b;
}

QLineEdit* mk_entry(QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setFont(F.mono);
  e->setStyleSheet(QString("QLineEdit { background: %1; color: %2; border: 1px solid %3; padding: 3px 4px;"
                           " selection-background-color: #1A2840; selection-color: %2; }"
                           "QLineEdit:focus { border: 1px solid %4; }")
                       .arg(C.input_bg.css(), C.text.css(), C.input_bd.css(), C.blue.css()));
  return e;
}

namespace {

// Takes every wheel event over one scrolled area so that it alone scrolls, one unit per notch.
class WheelScroller : public QObject {
 public:
  // The area is also the parent, so the filter is destroyed with it and area_ stays valid for the
  // filter's lifetime.
  explicit WheelScroller(QScrollArea* area) : QObject(area), area_(area) {}

 protected:
  bool eventFilter(QObject*, QEvent* ev) override {
    if (ev->type() != QEvent::Wheel) return false;
    auto* we = static_cast<QWheelEvent*>(ev);
    // Fine-grained wheels (touchpads) send fractions of a notch: collect them into whole notches.
    acc_ += we->angleDelta().y();
    // Division truncates towards zero, so the remainder keeps its sign. Three events of 50 add up
    // to 150, which gives one notch and leaves 30; -130 gives -1 and leaves -10.
    const int notches = acc_ / 120;
    acc_ -= notches * 120;
    if (notches != 0) {
      QScrollBar* bar = area_->verticalScrollBar();
      // A positive delta means scrolling up, hence the minus. The scroll bar itself limits the
      // value to its range.
      bar->setValue(bar->value() - notches * wheel_unit_px(area_));
    }
    // Taken even when no whole notch has built up or the bar is at its end; otherwise the area's
    // own scrolling or an outer scrolled area would move too.
    we->accept();
    return true;
  }

 private:
  QScrollArea* area_;
  int acc_ = 0;
};

}  // namespace

// A tenth of the visible height: 600 px gives 60. The minimum of 1 keeps the wheel working when
// the viewport is under 10 px high.
int wheel_unit_px(const QScrollArea* area) { return std::max(1, area->viewport()->height() / 10); }

Scrolled scrolled_canvas(QWidget* parent, QColor bg) {
  auto* area = new QScrollArea(parent);
  area->setObjectName("qvScrolled");
  area->setFrameShape(QFrame::NoFrame);
  area->setFocusPolicy(Qt::NoFocus);
  // The inner frame follows the viewport's width, which matters because there is no horizontal bar
  // to reach anything beyond it.
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A bar that is always there keeps the viewport's width from jumping as content grows or
  // shrinks.
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QPalette p = area->palette();
  p.setColor(QPalette::Window, bg);
  area->setPalette(p);
  area->viewport()->setAutoFillBackground(true);
  area->viewport()->setPalette(p);

  // Created without a parent; setWidget() below takes ownership. The layout is attached before
  // that call, as QScrollArea requires.
  QFrame* inner = mk_frame(nullptr, bg);
  inner->setObjectName("qvScrolledInner");
  auto* lay = new QVBoxLayout(inner);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  // Keeps short content at the top instead of spreading it over the viewport's height.
  lay->setAlignment(Qt::AlignTop);
  area->setWidget(inner);

  auto* scroller = new WheelScroller(area);
  // Wheel events that the content ignores travel up to the viewport and are caught here. The
  // scroll bar lies outside the viewport and needs the filter too, or it would scroll by its own
  // step.
  area->viewport()->installEventFilter(scroller);
  area->verticalScrollBar()->installEventFilter(scroller);
  return {area, inner, lay};
}

QTreeWidget* mk_tree(QWidget* parent, const QStringList& headers) {
  auto* t = new QTreeWidget(parent);
  // Set at creation because Qt does not re-evaluate style sheet selectors when a property changes
  // later.
  t->setProperty("qvStyle", "Treeview");
  t->setColumnCount(static_cast<int>(headers.size()));
  t->setHeaderLabels(headers);
  t->setRootIsDecorated(false);
  t->setIndentation(0);
  // Lets Qt measure a single row for all of them, so rows must not differ in height.
  t->setUniformRowHeights(true);
  t->setAllColumnsShowFocus(true);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setFrameShape(QFrame::NoFrame);
  t->setFont(F.body);
  t->header()->setDefaultAlignment(Qt::AlignCenter);
  t->header()->setFont(text_font(9, true));
  t->header()->setHighlightSections(false);
  return t;
}

QComboBox* mk_combo(QWidget* parent, const QStringList& items, bool editable) {
  auto* c = new QComboBox(parent);
  c->setProperty("qvStyle", "TCombobox");
  c->setEditable(editable);
  c->addItems(items);
  c->setFont(F.body);
  c->setCursor(Qt::PointingHandCursor);
  return c;
}

QSpinBox* mk_spin(QWidget* parent, int from, int to, int value, const FontSpec& font,
                  std::optional<int> width_chars) {
  auto* s = new QSpinBox(parent);
  // The range goes first: setValue() clamps to the current range, and with the default of 0 to 99
  // a value of 500 would end up as 99.
  s->setRange(from, to);
  s->setValue(value);
  s->setFont(font);
  // A style sheet on a spin box drops the native arrows, so the buttons are styled in full.
  s->setStyleSheet(
      QString("QSpinBox { color: %1; background: %2; border: 1px solid %3; padding: 2px 18px 2px 4px; }"
              "QSpinBox:focus { border: 1px solid %4; }"
              "QSpinBox::up-button { subcontrol-origin: border; subcontrol-position: top right; width: 16px;"
              " background: %5; border: none; }"
              "QSpinBox::down-button { subcontrol-origin: border; subcontrol-position: bottom right;"
              " width: 16px; background: %5; border: none; }"
              "QSpinBox::up-button:pressed, QSpinBox::down-button:pressed { background: %6; }"
              "QSpinBox::up-arrow { image: url(:/qv/arrow_up.png); width: 8px; height: 8px; }"
              "QSpinBox::down-arrow { image: url(:/qv/arrow_down.png); width: 8px; height: 8px; }")
          .arg(C.text.css(), C.input_bg.css(), C.input_bd.css(), C.blue.css(), C.border2.css(), C.dim.css()));
  // The extra 30 px cover the side padding (4 + 18) and the two borders, with 6 px to spare.
  if (width_chars) s->setFixedWidth(chars_width(font, *width_chars) + 30);
  return s;
}

QSlider* mk_scale(QWidget* parent, int from, int to, int value) {
  auto* s = new QSlider(Qt::Horizontal, parent);
  s->setProperty("qvStyle", "Horizontal.TScale");
  // As in mk_spin(), the range must be set before the value.
  s->setRange(from, to);
  s->setValue(value);
  s->setCursor(Qt::PointingHandCursor);
  return s;
}

Card mk_card(QWidget* parent, QColor bg, int padx, int pady) {
  QFrame* c = mk_frame(parent, bg);
  c->setObjectName("qvCard");
  // The selector names the object so that the border stays on the card. A plain QFrame rule would
  // also frame the labels inside, since QLabel is a QFrame.
  c->setStyleSheet(
      QString("QFrame#qvCard { background: %1; border: 1px solid %2; }").arg(bg.name(), C.border.css()));
  auto* lay = new QVBoxLayout(c);
  lay->setContentsMargins(padx, pady, padx, pady);
  lay->setSpacing(0);
  return {c, lay};
}

HeaderBar mk_header(QWidget* parent, const QString& title, int right_margin) {
  QFrame* bar = mk_frame(parent, C.surface);
  bar->setObjectName("qvHeader");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(20, 0, right_margin, 0);
  row->setSpacing(6);
  QLabel* t = mk_label(bar, title, {.fg = C.text, .bg = C.surface, .font = F.h1});
  t->setObjectName("qvHeaderTitle");
  t->setContentsMargins(0, 13, 0, 13);
  row->addWidget(t);
  // The stretch pushes the `right` layout, returned empty for the caller to fill, to the far edge.
  row->addStretch(1);
  auto* right = new QHBoxLayout();
  right->setContentsMargins(0, 10, 0, 10);
  right->setSpacing(6);
  row->addLayout(right);
  return {bar, t, right};
}

// Counts in widths of the digit 0. In a proportional font, or with wider characters such as
// Hangul, n characters of real text can need a different width.
int chars_width(const QFont& font, int n) { return QFontMetrics(font).horizontalAdvance(QChar('0')) * n; }

int chars_width(const FontSpec& font, int n) { return chars_width(font.font(), n); }

// Shrinks and moves a window so that it lies with its frame inside the available area of its
// screen. The size limits are lowered before the size, because resize() cannot go below the
// minimum.
void fit_to_screen(QWidget* window) {
  QScreen* screen = window->screen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // The frame is not known before the window is mapped; leave room for a usual title bar then.
  QSize frame = window->frameGeometry().size() - window->size();
  if (frame.height() <= 0) frame = QSize(0, 32);
  // The space left for the content: an available height of 1040 with the assumed 32 px title bar
  // leaves 1008.
  const QSize room = area.size() - frame;
  if (window->minimumWidth() > room.width() || window->minimumHeight() > room.height())
    window->setMinimumSize(window->minimumSize().boundedTo(room));
  if (window->maximumWidth() > room.width() || window->maximumHeight() > room.height())
    window->setMaximumSize(window->maximumSize().boundedTo(room));
  if (window->width() > room.width() || window->height() > room.height())
    window->resize(window->size().boundedTo(room));
  const QPoint at = window->pos();
  // The inner max() keeps the upper bound from falling below the lower one, which std::clamp does
  // not allow; a window that is still too wide goes to the left edge. With an area from 0 to 1920,
  // no side frame and a width of 800, a window at 1500 moves to 1120.
  const int x =
      std::clamp(at.x(), area.left(), std::max(area.left(), area.left() + room.width() - window->width()));
  const int y =
      std::clamp(at.y(), area.top(), std::max(area.top(), area.top() + room.height() - window->height()));
  if (QPoint(x, y) != at) window->move(x, y);
}

namespace {

class DialogScreenFit : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* ev) override {
    if (ev->type() == QEvent::Show) {
      auto* d = qobject_cast<QDialog*>(watched);
      // Dialogs embedded in another widget are not windows and stay where their layout puts them.
      if (d && d->isWindow()) fit_to_screen(d);
    }
    // The event is only observed; the dialog still has to handle its own show.
    return false;
  }
};

}  // namespace

void keep_dialogs_on_screen() {
  // Makes repeated calls harmless. The filter is a child of qApp, so the pointer turns null when
  // the application object goes, and a later one can be given a new filter.
  static QPointer<DialogScreenFit> fit;
  if (fit || !qApp) return;
  fit = new DialogScreenFit(qApp);
  qApp->installEventFilter(fit);
}

}  // namespace qv
