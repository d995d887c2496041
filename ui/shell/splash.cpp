/*
 * Shows a small start-up window with an animated row of blocks. The constructor builds the labels,
 * shows the first frame and starts a timer that calls `step`; `_show_splash` then gets the window
 * onto the screen at once. The timer fires only while events are processed, so the animation
 * stands still during blocking work.
 */
#include "ui/shell/splash.h"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/shell/app_version.h"

namespace qv {

namespace {

// Plain division rounds towards zero, so -5 / 2 is -2; this gives -((5 + 1) / 2) = -3, rounding
// down for negative values too.
int floor_div2(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// The splash keeps its design sizes whatever the font scale.
QFont splash_font(int pt, bool bold = false) {
  QFont f;
  // Families are tried in this order, with the emoji fonts last to supply symbols the text fonts
  // lack.
  f.setFamilies({"Malgun Gothic", "NanumGothic", "Noto Sans CJK KR", "Segoe UI Emoji", "Noto Color Emoji"});
  f.setPointSize(pt);
  f.setBold(bold);
  return f;
}

QLabel* line(QWidget* parent, const QString& text, int pt, bool bold, const char* colour) {
  auto* l = new QLabel(text, parent);
  l->setFont(splash_font(pt, bold));
  l->setAlignment(Qt::AlignHCenter);
  l->setStyleSheet(QString("QLabel { color: %1; background: #1a1a2e; }").arg(colour));
  return l;
}

}  // namespace

const QStringList& Splash::frames() {
  static const QStringList f{"🟦 ⬛ ⬛",  "🟦 🟦 ⬛", "🟦 🟦 🟦",
                             "⬛ 🟦 🟦", "⬛ ⬛ 🟦",  "⬛ ⬛ ⬛"};
  return f;
}

// A 380 × 220 window on a 1920 × 1080 screen goes to (770, 430). On a screen 375 wide, x is -5
// halved and rounded down, -3.
QPoint centred_origin(QSize screen, QSize window) {
  return {floor_div2(screen.width() - window.width()), floor_div2(screen.height() - window.height())};
}

Splash::Splash(QWidget* owner)
    : QWidget(owner, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("splash");
  setFixedSize(380, 220);
  setStyleSheet("QWidget#splash { background: #1a1a2e; }");
  // A QWidget subclass paints a style sheet background only with this attribute set.
  setAttribute(Qt::WA_StyledBackground, true);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* frame = new QFrame(this);
  frame->setObjectName("splash_frame");
  frame->setStyleSheet("QFrame#splash_frame { background: #1a1a2e; border: 2px solid #4f8ef7; }");
  outer->addWidget(frame);

  auto* col = new QVBoxLayout(frame);
  col->setContentsMargins(2, 30, 2, 2);
  col->setSpacing(0);
  col->addWidget(line(frame, QStringLiteral("📈 Quorvane"), 22, true, "#4f8ef7"));
  col->addSpacing(4);
  col->addWidget(line(frame, "v" + QString::fromUtf8(APP_VERSION), 11, false, "#888888"));
  col->addSpacing(20);
  anim_ = line(frame, QStringLiteral("⬛ ⬛ ⬛"), 14, false, "#4f8ef7");
  anim_->setObjectName("splash_anim");
  col->addWidget(anim_);
  col->addSpacing(6);
  col->addWidget(line(frame, QStringLiteral("Loading..."), 9, false, "#666688"));
  col->addStretch(1);

  // Relies on the fixed size set above, since `size()` is read before the window is ever shown.
  // Without a screen the window is not moved.
  if (QScreen* s = QGuiApplication::primaryScreen()) move(centred_origin(s->geometry().size(), size()));

  // Takes `frame_` from -1 to 0, so the first frame replaces the placeholder now and not 180 ms
  // later.
  step();
  timer_ = new QTimer(this);  // dies with the splash, which ends the animation
  connect(timer_, &QTimer::timeout, this, &Splash::step);
  timer_->start(kFrameMs);
}

void Splash::step() {
  // Wraps from 5 back to 0, so six frames of 180 ms make a round of 1080 ms.
  frame_ = (frame_ + 1) % static_cast<int>(frames().size());
  anim_->setText(frames()[frame_]);
}

Splash* _show_splash(QWidget* root) {
  auto* s = new Splash(root);
  s->show();
  s->raise();
  // Paints immediately instead of queueing an update, and the event pass after it lets the window
  // system show the result before the caller goes on. That pass can also deliver other pending
  // events.
  s->repaint();
  QCoreApplication::processEvents();
  return s;
}

}  // namespace qv
