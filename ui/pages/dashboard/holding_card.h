#pragma once

#include <QColor>
#include <QFrame>
#include <QString>
#include <functional>
#include <map>
#include <string>

#include "core/market/fundamentals.h"
#include "core/rules/dashboard_card.h"

class QLabel;
class QPushButton;

namespace qv {

QColor tone_colour(Tone t);

// The position track: a bar up to the current price and a marker at the trailing line.
class PositionTrack : public QWidget {
  Q_OBJECT
 public:
  explicit PositionTrack(QWidget* parent);
  void set_track(const Track& t);
  const Track& track() const { return track_; }
  int bar_width() const;
  int marker_x() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Track track_;
};

// One holding's card. Built once and bound to a record at every refresh, so that a refresh only
// changes texts and colours; its fundamentals fields can be filled later, when a fetch returns.
class HoldingCard : public QFrame {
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
  // The text of a named part (object names below), for tests.
  QLabel* part(const QString& name) const;
  PositionTrack* track_widget() const { return track_; }

 private:
  struct Column {
    QWidget* box;
    QLabel* caption;
    QLabel* value;
  };
  Column add_column(QWidget* parent, class FlowLayout* into, const QString& name, const QFont& caption_font,
                    const QFont& value_font, QColor bg);
  void set_fund_field(const QString& key, const std::string& text, QColor colour);

  Actions actions_;
  PositionStatus d_;
  QFrame* body_ = nullptr;
  QLabel* name_ = nullptr;
  QLabel* badge_ = nullptr;
  QLabel* code_ = nullptr;
  QLabel* price_ = nullptr;
  QLabel* stale_ = nullptr;  // shown while the quote time has stopped advancing
  QLabel* pct_ = nullptr;
  QLabel* day_change_ = nullptr;
  QLabel* day_high_ = nullptr;
  QLabel* w52_ = nullptr;
  QLabel* peak_line_ = nullptr;
  QLabel* peak_drop_ = nullptr;
  QLabel* trail_ = nullptr;
  std::map<QString, Column> fund_;
  QLabel* sector_ = nullptr;
  PositionTrack* track_ = nullptr;
  QWidget* track_gap_ = nullptr;
  std::map<QString, Column> values_;
  QLabel* profit_ = nullptr;
  QWidget* goal_row_ = nullptr;
  QLabel* goal_ = nullptr;
};

}  // namespace qv
