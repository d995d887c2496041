/*
 * Computes where the parts of a holding card go for a given size. lay_out_card runs each Placer
 * block twice: first with no output and a height of -1 to learn the height it needs, then, if a
 * result is wanted, with the height split_space gave it. Both passes use the same code and the
 * same width, so what was measured is what gets placed. Each block method returns its needed
 * height in either pass and writes rectangles only when it has an output and a height of zero or
 * more.
 */
#include "ui/pages/dashboard/card_geometry.h"

#include <algorithm>

#include "ui/kit/box_split.h"
#include "ui/kit/flow_layout.h"

namespace qv {

namespace {

using namespace card;

// The card's frame: the accent strip on top and a 1-px edge, then the body's padding.
constexpr QMargins OUTER(1, 3, 1, 1);
constexpr QMargins PAD(14, 10, 14, 10);
constexpr QMargins STRIP_PAD(8, 6, 8, 6);
constexpr QMargins GOAL_PAD(6, 3, 6, 3);

struct Placer {
  const CardTexts& t;
  CardGeometry* out;

  // The clip is the part's rectangle cut to its block, so a text taller than the space its block
  // got does not paint over the neighbours.
  void put(int part, const QRect& r, const QRect& block) const {
    out->rects[static_cast<std::size_t>(part)] = r;
    out->clips[static_cast<std::size_t>(part)] = r & block;
  }
  bool shown(int part) const { return t[static_cast<std::size_t>(part)].visible; }
  QSize size(int part) const { return t[static_cast<std::size_t>(part)].size(); }

  // A caption over its value, as wide as the wider of the two.
  QSize column(int caption) const {
    // Relies on the order of card::Part, where a value directly follows its caption.
    const QSize c = size(caption), v = size(caption + 1);
    return {std::max(c.width(), v.width()), c.height() + v.height()};
  }
  // The caption keeps its own height and the value takes the rest of the column.
  void put_column(int caption, const QRect& at, const QRect& block) const {
    const int ch = size(caption).height();
    put(caption, QRect(at.x(), at.y(), at.width(), ch), block);
    put(caption + 1, QRect(at.x(), at.y() + ch, at.width(), at.height() - ch), block);
  }

  // Name, badge and code: the name takes what the other two leave and wraps in it.
  int title(int x, int y, int w, int h) const {
    const QSize b = size(badge), c = size(code);
    // 6 px separate name and badge, 10 px badge and code. With w 370, a badge of 50 and a code of
    // 60 the name gets 370 - 6 - 50 - 10 - 60 = 244; the max keeps a narrow card from giving a
    // negative width.
    const int name_w = std::max(0, w - 6 - b.width() - 10 - c.width());
    const int hint = std::max({t[name].height_for(name_w), b.height(), c.height()});
    if (out && h >= 0) {
      const QRect block = out->body;
      put(name, QRect(x, y, name_w, h), block);
      // Badge and code keep their own height and are centred on the row, while the name spans all
      // of it.
      put(badge, QRect(x + name_w + 6, y + (h - b.height()) / 2, b.width(), b.height()), block);
      put(code, QRect(x + name_w + 6 + b.width() + 10, y + (h - c.height()) / 2, c.width(), c.height()),
          block);
    }
    return hint;
  }

  // The price on the left, the peak and trail lines on the right (below it when narrow).
  int price_line(int x, int y, int w, int h) const {
    const int left_parts[] = {price, stale, pct, day_change};
    QSize left(0, 0);
    for (int p : left_parts)
      if (shown(p)) left = QSize(left.width() + size(p).width(), std::max(left.height(), size(p).height()));
    QSize top(0, 0);
    bool top_shown = false;
    for (int p : {day_high, w52})
      if (shown(p)) {
        // The 8 px gap is added only from the second shown text on: 60 and 90 wide give 60 + 8 +
        // 90 = 158.
        top = QSize(top.width() + (top_shown ? 8 : 0) + size(p).width(),
                    std::max(top.height(), size(p).height()));
        top_shown = true;
      }
    QSize right = top_shown ? top : QSize(0, 0);
    int rows = top_shown ? 1 : 0;
    for (int p : {peak_line, peak_drop, trail})
      if (shown(p)) {
        // Lines are stacked with 1 px between them: a top row of 14 and two lines of 12 make 14 +
        // 1 + 12 + 1 + 12 = 40.
        right = QSize(std::max(right.width(), size(p).width()),
                      right.height() + (rows ? 1 : 0) + size(p).height());
        ++rows;
      }
    FlowBox boxes[] = {{left, false, false, {}}, {right, true, false, {}}};
    // flow_boxes writes each box's position into `at` and returns a bottom coordinate, so taking
    // off y leaves the height. The loops below place the single texts inside these two boxes.
    const int hint = flow_boxes(QRect(x, y, w, 0), boxes, 12, 4) - y;
    if (out && h >= 0) {
      const QRect block(x, y, w, h);
      int lx = boxes[0].at.x();
      for (int p : left_parts)
        if (shown(p)) {
          const QSize s = size(p);
          // Texts of different font sizes are aligned at the bottom of the left group.
          put(p, QRect(lx, boxes[0].at.y() + left.height() - s.height(), s.width(), s.height()), block);
          lx += s.width();
        }
      const QRect r = boxes[1].at;
      int ry = r.y();
      if (top_shown) {
        // The top row is filled from the right edge inwards, so w52 goes first and day_high ends
        // up left of it. QRect::right() is the last pixel inside, hence the + 1.
        int rx = r.right() + 1;
        for (int p : {w52, day_high})
          if (shown(p)) {
            rx -= size(p).width();
            put(p, QRect(rx, ry, size(p).width(), top.height()), block);
            rx -= 8;
          }
        ry += top.height() + 1;
      }
      for (int p : {peak_line, peak_drop, trail})
        if (shown(p)) {
          put(p, QRect(r.x(), ry, r.width(), size(p).height()), block);
          ry += size(p).height() + 1;
        }
    }
    return hint;
  }

  // A row of caption-over-value columns with, optionally (`right_part` >= 0), a text at its right end.
  int columns(int first, int n, int right_part, int x, int y, int w, int h, int hs, int vs) const {
    // Room for eight columns and the right-hand text. An n above 8, or above 9 without that text,
    // would write past the array.
    std::array<FlowBox, 9> boxes{};
    for (int k = 0; k < n; ++k) {
      // Each column uses two parts, so column 2 has its caption at first + 4 and its value at
      // first + 5.
      const int cap = first + 2 * k;
      boxes[static_cast<std::size_t>(k)] = {column(cap), false, !shown(cap), {}};
    }
    if (right_part >= 0)
      boxes[static_cast<std::size_t>(n)] = {size(right_part), true, !shown(right_part), {}};
    const std::span<FlowBox> used(boxes.data(), static_cast<std::size_t>(n + (right_part >= 0 ? 1 : 0)));
    const int hint = flow_boxes(QRect(x, y, w, 0), used, hs, vs) - y;
    if (out && h >= 0) {
      const QRect block(x, y, w, h);
      for (int k = 0; k < n; ++k)
        if (shown(first + 2 * k)) put_column(first + 2 * k, boxes[static_cast<std::size_t>(k)].at, block);
      if (right_part >= 0 && shown(right_part)) put(right_part, boxes[static_cast<std::size_t>(n)].at, block);
    }
    return hint;
  }

  // The fundamentals strip: two rows of columns and a line between them.
  int strip(int x, int y, int w, int h) const {
    const int ix = x + STRIP_PAD.left(), iw = w - STRIP_PAD.left() - STRIP_PAD.right();
    const int r1 = columns(fund_first, 4, sector, ix, 0, iw, -1, 14, 2);
    // The first row used four columns of two parts, so the second starts 8 parts on. The y of 0
    // does not matter here, as only the height is taken.
    const int r2 = columns(fund_first + 8, 4, -1, ix, 0, iw, -1, 14, 2);
    // With both rows 30 high this is 6 + 30 + 2 + 1 + 3 + 30 + 6 = 78.
    const int hint = STRIP_PAD.top() + r1 + 2 + 1 + 3 + r2 + STRIP_PAD.bottom();
    if (out && h >= 0) {
      out->strip = QRect(x, y, w, h);
      // The same five pieces as in the hint, without the padding; s[0] to s[4] below follow this
      // order.
      const BoxSpan spans[] = {{r1}, {2, 2}, {1, 1}, {3, 3}, {r2}};
      const std::vector<int> s = split_space(spans, h - STRIP_PAD.top() - STRIP_PAD.bottom());
      int ry = y + STRIP_PAD.top();
      columns(fund_first, 4, sector, ix, ry, iw, s[0], 14, 2);
      ry += s[0] + s[1];
      out->strip_line = QRect(ix, ry, iw, 1);
      ry += s[2] + s[3];
      columns(fund_first + 8, 4, -1, ix, ry, iw, s[4], 14, 2);
    }
    return hint;
  }

  // The goal line on the page colour: its caption, then the goal wrapping in the rest.
  int goal_row(int x, int y, int w, int h) const {
    const QSize c = size(goal_caption);
    const int iw = w - GOAL_PAD.left() - GOAL_PAD.right();
    // The goal wraps in what the caption leaves: at w 300 and a caption of 60, 300 - 12 - 60 =
    // 228.
    const int goal_w = std::max(0, iw - c.width());
    const int hint = std::max(c.height(), t[goal].height_for(goal_w)) + GOAL_PAD.top() + GOAL_PAD.bottom();
    if (out && h >= 0) {
      out->goal_row = QRect(x, y, w, h);
      const QRect in = out->goal_row.marginsRemoved(GOAL_PAD);
      put(goal_caption, QRect(in.x(), in.y(), c.width(), in.height()), out->goal_row);
      put(goal, QRect(in.x() + c.width(), in.y(), goal_w, in.height()), out->goal_row);
    }
    return hint;
  }
};

}  // namespace

int lay_out_card(const CardTexts& texts, const std::array<QSize, card::BUTTONS>& buttons, QSize size,
                 CardGeometry* out) {
  const Placer measure{texts, nullptr};
  const int x = OUTER.left() + PAD.left();
  // The frame takes 1 + 1 and the padding 14 + 14, so a card 400 wide leaves 370 for its blocks,
  // starting at x 15.
  const int w = size.width() - OUTER.left() - OUTER.right() - PAD.left() - PAD.right();
  std::array<FlowBox, card::BUTTONS> bb{};
  for (std::size_t i = 0; i < bb.size(); ++i) bb[i].size = buttons[i];
  const bool track_shown = texts[card::track].visible, goal_shown = texts[card::goal].visible;

  const int title_h = measure.title(x, 0, w, -1);
  const int line_h = measure.price_line(x, 0, w, -1);
  const int strip_h = measure.strip(x, 0, w, -1);
  const int values_h =
      measure.columns(card::value_first, card::VALUE_COLUMNS, card::profit, x, 0, w, -1, 14, 4);
  // A hidden goal row needs no height, but the two 4 px gaps around it stay, leaving 8 px between
  // the values and the buttons.
  const int goal_h = goal_shown ? measure.goal_row(x, 0, w, -1) : 0;
  const int buttons_h = flow_boxes(QRect(x, 0, w, 0), bb, 4, 4);
  const auto fixed = [](int px) { return BoxSpan{px, px}; };
  const BoxSpan hidden{0, 0};
  // The card from top to bottom. The placing pass below reads the results by index, so a span
  // added or moved here means renumbering every s[...] there.
  const std::array<BoxSpan, 16> spans = {BoxSpan{title_h},
                                         fixed(6),
                                         BoxSpan{line_h},
                                         fixed(4),
                                         BoxSpan{strip_h},
                                         fixed(2),
                                         track_shown ? fixed(4) : hidden,
                                         track_shown ? fixed(6) : hidden,
                                         fixed(6),
                                         fixed(1),
                                         fixed(6),
                                         BoxSpan{values_h},
                                         fixed(4),
                                         goal_shown ? BoxSpan{goal_h} : hidden,
                                         fixed(4),
                                         BoxSpan{buttons_h}};
  // Frame and padding come to 24 px and the gaps with the dividing line to 33, so with the track
  // hidden the card needs 57 px plus its blocks; a shown track adds 10.
  int height = OUTER.top() + OUTER.bottom() + PAD.top() + PAD.bottom();
  for (const BoxSpan& s : spans) height += s.hint;
  if (!out) return height;

  *out = CardGeometry{};
  // A negative height asks for exactly the needed height.
  const int card_h = size.height() < 0 ? height : size.height();
  out->size = QSize(size.width(), card_h);
  out->body = QRect(QPoint(0, 0), out->size).marginsRemoved(OUTER);
  const std::vector<int> s =
      split_space(spans, card_h - OUTER.top() - OUTER.bottom() - PAD.top() - PAD.bottom());
  const Placer place{texts, out};
  int y = OUTER.top() + PAD.top();
  place.title(x, y, w, s[0]);
  y += s[0] + s[1];
  place.price_line(x, y, w, s[2]);
  y += s[2] + s[3];
  place.strip(x, y, w, s[4]);
  // s[6] is the gap above the track and is zero when the track is hidden, so it can be added in
  // both cases.
  y += s[4] + s[5] + s[6];
  if (track_shown) {
    const QRect r(x, y, w, s[7]);
    place.put(card::track, r, r);
  }
  y += s[7] + s[8];
  out->line = QRect(x, y, w, s[9]);
  y += s[9] + s[10];
  place.columns(card::value_first, card::VALUE_COLUMNS, card::profit, x, y, w, s[11], 14, 4);
  y += s[11] + s[12];
  if (goal_shown) place.goal_row(x, y, w, s[13]);
  y += s[13] + s[14];
  // Here flow_boxes gets the row's real height; the measuring call passed 0.
  const QRect brow(x, y, w, s[15]);
  flow_boxes(brow, bb, 4, 4);
  for (std::size_t i = 0; i < bb.size(); ++i) out->buttons[i] = bb[i].at;
  // This is the needed height, even when the card was laid out taller or shorter than that.
  return height;
}

}  // namespace qv
