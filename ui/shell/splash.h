#pragma once

#include <QPoint>
#include <QSize>
#include <QStringList>
#include <QWidget>

class QLabel;
class QTimer;

namespace qv {

// The borderless, always-on-top window shown while the main window is being built.
class Splash : public QWidget {
  Q_OBJECT
 public:
  static const QStringList& frames();  // the six animation frames, in order
  static constexpr int kFrameMs = 180;

  explicit Splash(QWidget* owner = nullptr);
  QLabel* animation() const { return anim_; }
  int frame() const { return frame_; }
  // Shows the next frame; the timer calls it every kFrameMs while the splash exists.
  void step();

 private:
  QLabel* anim_ = nullptr;
  QTimer* timer_ = nullptr;
  int frame_ = -1;
};

// Top-left corner of a w × h window centred on a screen of the given size, rounded down
// (negative on a screen smaller than the window).
QPoint centred_origin(QSize screen, QSize window);

// Shows the splash over the hidden main window, draws it once and returns it.
Splash* _show_splash(QWidget* root);

}  // namespace qv
