#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QSize>
#include <QString>
#include <array>

namespace qv {

// The texts a holding card paints, in reading order. Each has an object-like name (card_part_name)
// that tests and the accessibility tree use.
namespace card {
enum Part : int {
  name,
  badge,
  code,
  price,
  stale,
  pct,
  day_change,
  day_high,
  w52,
  peak_line,
  peak_drop,
  trail,
  fund_first,  // eight fundamentals columns, caption then value
  sector = fund_first + 16,
  track,
  value_first,  // seven value columns, caption then value
  profit = value_first + 14,
  goal_caption,
  goal,
  count
};
constexpr int FUND_COLUMNS = 8;
constexpr int VALUE_COLUMNS = 7;
constexpr int BUTTONS = 3;
}  // namespace card

// One painted text: what a label showed, with the label's font, colour, alignment and margins.
struct CardText {
  QString text;  // changed through set_text, which forgets the measured size
  QColor colour;
  QColor ground;  // filled behind the text when valid (the status badge)
  const QFont* font = nullptr;
  Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter;
  QMargins margins;
  bool wrap = false;
  bool visible = true;
  QString description;  // read by screen readers after the text

  // The one-line size with the margins, measured when the text changes.
  QSize size() const;
  // The height at `width`: one line when the text fits, the wrapped height otherwise.
  int height_for(int width) const;
  void set_text(const QString& t);

 private:
  mutable QSize size_{-1, -1};
  mutable int wrapped_width_ = -1;
  mutable int wrapped_height_ = 0;
};

using CardTexts = std::array<CardText, card::count>;

}  // namespace qv
