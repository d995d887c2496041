#pragma once

#include <QFrame>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/market/chart_data.h"

class QLabel;
class QPushButton;

namespace qv {

class Mailbox;

// A stop simulation drawn over its whole span instead of a period tab's bars.
struct StopOverlay {
  ChartSeries series;
  std::vector<double> trail;  // the trailing line at the end of each bar, 0 where there was none
  std::optional<std::size_t> exit_index;
  double exit_price = 0;
  std::string exit_label;  // "청산 2024-03-05 127,270 (+27.3%)"
};

// The price chart of one stock: four period tabs, the high-low band with the close line, the
// buy, trailing-stop and break-even lines, and a readout of the bar under the pointer. Bars are
// fetched on a background thread; an answer for a tab that is no longer chosen is dropped.
class MiniChart : public QFrame {
  Q_OBJECT
 public:
  // `currency` is the one the ticker trades in: the labels show won or dollars.
  MiniChart(QWidget* parent, std::string ticker, double buy_price = 0, double trail_stop = 0,
            double bep_price = 0, Currency currency = Currency::krw);
  ~MiniChart() override;

  // Takes effect at the next drawing.
  void update_lines(double buy_price, double trail_stop, double bep_price = 0);
  // As a press on the tab (which also ends a simulation shown).
  void select_tab(std::size_t index);
  // Shows the simulation until a tab is chosen or clear_simulation() goes back to the chosen tab.
  void show_simulation(StopOverlay overlay);
  void clear_simulation();
  bool simulating() const { return overlay_.has_value(); }
  const std::optional<StopOverlay>& simulation() const { return overlay_; }

  const std::string& ticker() const { return ticker_; }
  std::size_t tab() const { return tab_; }
  RefPrices refs() const { return refs_; }
  QString status_text() const;
  // What the canvas shows: nothing, the loading text, the bars, or a message.
  enum class Shows { nothing, loading, bars, message };
  Shows shows() const { return shows_; }
  const ChartSeries& series() const { return series_; }
  QString message() const { return message_; }
  QString hover_text() const;
  int fetches() const { return fetches_; }
  // Answers dropped because a newer fetch had started.
  int stale_dropped() const { return stale_dropped_; }
  // Fetch threads of every mini chart still running (tests wait for 0).
  static int fetches_running();
  // The geometry of the last drawing (empty before the first).
  const MiniLayout& layout() const { return layout_; }
  QWidget* canvas() const;

 private:
  class Canvas;
  void _restyle_tabs();
  void _fetch();
  void _draw(std::uint64_t generation, ChartSeries s, const QString& label);
  void _placeholder(std::uint64_t generation, const QString& message);
  void _set_hover(std::optional<std::size_t> index);
  void _describe();
  void _paint(class QPainter& p, int w, int h);
  void _paint_overlay(class QPainter& p, const MiniLayout& L);

  std::string ticker_;
  Currency currency_;
  RefPrices refs_;
  std::size_t tab_ = MINI_DEFAULT_PERIOD;
  std::uint64_t generation_ = 0;
  int fetches_ = 0;
  int stale_dropped_ = 0;
  Shows shows_ = Shows::nothing;
  ChartSeries series_;
  MiniLayout layout_;
  QString message_;
  std::optional<std::size_t> hover_;
  std::optional<StopOverlay> overlay_;
  std::shared_ptr<Mailbox> mailbox_;
  std::vector<QPushButton*> tabs_;
  QLabel* status_ = nullptr;
  QLabel* readout_ = nullptr;
  Canvas* canvas_ = nullptr;

  friend class Canvas;
};

}  // namespace qv
