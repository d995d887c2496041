#pragma once

#include <QColor>
#include <QWidget>
#include <QString>
#include <array>
#include <functional>
#include <string>

#include "core/market/fundamentals.h"
#include "core/rules/dashboard_card.h"
#include "ui/pages/dashboard/card_geometry.h"
#include "ui/pages/dashboard/card_text.h"

class QPushButton;

namespace qv {

QColor tone_colour(Tone t);

// What a card shows for one of its named parts (see card_part_name), for tests: its text and
// colour, whether it is shown, and what the accessibility tree reads for it.
struct CardPartView {
  bool found = false;
  QString text;
  QColor colour;
  bool visible = false;
  QString accessible_name;
  QString accessible_description;
};

// The object-like name of a card part ("card_price", "fund_per_value", ...).
QString card_part_name(int part);

// One holding's card. Built once and bound to a record at every refresh, so that a refresh only
// changes texts and colours; its fundamentals fields can be filled later, when a fetch returns.
// The card paints its texts itself (each one still a child in the accessibility tree) and keeps
// its three buttons as real buttons; it lays itself out again only when a text changes.
class HoldingCard : public QWidget {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void(const PositionStatus&)> chart, journal, report;
  };
  HoldingCard(QWidget* parent, Actions actions);

  // Shows `d` in a section of colour `accent`; `fund` is the stored record of the code, or null
  // while it is being fetched ("조회중").
  void bind(const PositionStatus& d, const CardModel& m, Tone accent, const Fundamentals* fund);
  void set_fundamentals(const Fundamentals& f);

  const PositionStatus& record() const { return d_; }
  // A named part, for tests; `found` is false for an unknown name.
  CardPartView part(const QString& name) const;
  const CardText& text(int part) const { return texts_[static_cast<std::size_t>(part)]; }
  // The part's rectangle in the card, empty while hidden.
  QRect part_rect(int part) const;
  const Track& position_track() const { return track_; }
  const std::array<QPushButton*, card::BUTTONS>& buttons() const { return buttons_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  CardText& at(int part) { return texts_[static_cast<std::size_t>(part)]; }
  void set(int part, const QString& text);
  void set(int part, const QString& text, QColor colour);
  void set_colour(int part, QColor colour);
  void set_shown(int part, bool shown);
  void fill_fundamentals(const Fundamentals& f);
  void set_fund_field(int column, const std::string& text, QColor colour);
  // Lays out again after texts changed; asks the grid for room only when the height changed.
  void commit();
  void lay_out();
  std::array<QSize, card::BUTTONS> button_sizes() const;

  Actions actions_;
  PositionStatus d_;
  QColor accent_;
  Track track_;
  CardTexts texts_;
  std::array<QPushButton*, card::BUTTONS> buttons_{};
  CardGeometry geometry_;
  mutable std::array<QSize, 2> heights_{QSize(-1, 0), QSize(-1, 0)};  // width → height, two widths
  bool changed_ = false;  // a text or its visibility changed since the last commit
  bool resized_ = false;  // and a size with it: the card's height for a width may differ
};

}  // namespace qv
