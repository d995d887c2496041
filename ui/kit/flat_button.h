#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QPushButton>

namespace qv {

// A flat push button that paints itself: its ground (another while pressed) and its text centred
// inside the padding, as a button styled with "border: none; padding" looks. It takes no style sheet
// of its own, so that many of them (three on every holding card) cost little to polish. It stays a
// real button: focus, keys, clicks and accessibility as any QPushButton.
class FlatButton : public QPushButton {
  Q_OBJECT
 public:
  struct Look {
    QColor fg, bg, pressed_bg;
    QMargins padding;
  };
  FlatButton(const QString& text, QWidget* parent, const Look& look);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  Look look_;
  // Measuring the text shapes it: kept for the text and font it was measured with.
  mutable QString measured_text_;
  mutable QFont measured_font_;
  mutable QSize measured_{-1, -1};
};

}  // namespace qv
