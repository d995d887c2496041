#include "ui/kit/focus_ring.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include "ui/kit/theme.h"

namespace qv {

namespace {

// Drawn as a child of the focused control, over its whole rectangle, so that it is clipped and
// moved with it and never covers a neighbour.
class Ring : public QWidget {
 public:
  explicit Ring(QWidget* target) : QWidget(target) {
    setObjectName("qvFocusRing");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(QRect(r.left(), r.top(), r.width(), 2), C.focus.q());
    p.fillRect(QRect(r.left(), r.bottom() - 1, r.width(), 2), C.focus.q());
    p.fillRect(QRect(r.left(), r.top(), 2, r.height()), C.focus.q());
    p.fillRect(QRect(r.right() - 1, r.top(), 2, r.height()), C.focus.q());
    const QRect in = r.adjusted(2, 2, -2, -2);
    p.setPen(QPen(C.focus_edge.q(), 1));
    p.drawRect(in.adjusted(0, 0, -1, -1));
  }
};

class RingKeeper : public QObject {
 public:
  explicit RingKeeper(QObject* parent) : QObject(parent) {}
  QWidget* target() const { return ring_ && ring_->isVisible() ? ring_->parentWidget() : nullptr; }

 protected:
  bool eventFilter(QObject* obj, QEvent* ev) override {
    switch (ev->type()) {
      case QEvent::FocusIn: {
        auto* w = qobject_cast<QWidget*>(obj);
        if (!w || w != QApplication::focusWidget()) break;
        switch (static_cast<QFocusEvent*>(ev)->reason()) {
          case Qt::TabFocusReason:
          case Qt::BacktabFocusReason:
          case Qt::ShortcutFocusReason:
            by_keyboard_ = true;
            break;
          case Qt::MouseFocusReason:
            by_keyboard_ = false;
            break;
          default:
            break;  // a window or a popup gave the focus back: as it was before
        }
        show_on(by_keyboard_ && !w->isWindow() ? w : nullptr);
        break;
      }
      case QEvent::FocusOut:
        if (ring_ && obj == ring_->parentWidget()) show_on(nullptr);
        break;
      case QEvent::Resize:
        if (ring_ && obj == ring_->parentWidget()) ring_->setGeometry(ring_->parentWidget()->rect());
        break;
      case QEvent::ChildAdded:
        // A child added later (a table's editor, a rebuilt row) would lie over the ring.
        if (ring_ && obj == ring_->parentWidget() && ring_->isVisible()) ring_->raise();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void show_on(QWidget* w) {
    if (!w) {
      if (ring_) ring_->hide();
      return;
    }
    if (!ring_) {
      ring_ = new Ring(w);
    } else if (ring_->parentWidget() != w) {
      ring_->setParent(w);
    }
    ring_->setGeometry(w->rect());
    ring_->raise();
    ring_->show();
  }

  QPointer<Ring> ring_;  // goes with the control it was drawn on
  bool by_keyboard_ = false;
};

RingKeeper* g_keeper = nullptr;

}  // namespace

void install_focus_ring() {
  if (g_keeper || !qApp) return;
  g_keeper = new RingKeeper(qApp);
  qApp->installEventFilter(g_keeper);
  QObject::connect(qApp, &QObject::destroyed, [] { g_keeper = nullptr; });
}

QWidget* focus_ring_target() { return g_keeper ? g_keeper->target() : nullptr; }

}  // namespace qv
