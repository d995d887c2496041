#pragma once

#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/market/compare.h"
#include "ui/shell/page.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QHBoxLayout;

namespace qv {

class Mailbox;

// The page under the key `compare`: up to six instruments' returns over one period on one chart,
// placed by date, with the correlation of exactly two. One fetch runs at a time; a request made
// meanwhile runs after it.
class CompareChartPage : public Page {
  Q_OBJECT
 public:
  CompareChartPage(QWidget* parent, App* app);
  ~CompareChartPage() override;

  // Adds what the entry holds with the market chosen beside it (the button and Enter do this).
  void add_typed();
  void add_ticker(const std::string& ticker, const std::string& name);
  void remove_ticker(const std::string& ticker);
  void clear_all();
  void set_period(const std::string& range);
  void refresh_holdings();

  const CompareModel& model() const { return model_; }
  // The layout of the last drawing.
  const CompareLayout& layout() const { return layout_; }
  QString status_text() const;
  QString hover_text() const;
  QWidget* canvas() const;
  int fetches_started() const { return fetches_; }

 private:
  void reload_for_portfolio() override { refresh_holdings(); }
  class Canvas;
  void _fetch();
  void _on_results(const std::string& range, const CompareResults& results);
  void _draw();
  void _rebuild_list();
  void _rebuild_legend();
  void _restyle_periods();
  void _set_hover(std::optional<std::size_t> axis_index);
  void _paint(class QPainter& p, int w, int h);
  Margins _margins(const CompareLayout& first) const;

  CompareModel model_;
  HeldCodes held_;  // the portfolio's holdings, read with the holdings list, for the name search
  CompareLayout layout_;
  std::optional<std::size_t> hover_;
  int fetches_ = 0;
  std::shared_ptr<Mailbox> mailbox_;
  std::map<std::string, QPushButton*> period_btns_;
  QLineEdit* entry_ = nullptr;
  QComboBox* market_ = nullptr;
  QWidget* holdings_box_ = nullptr;
  QVBoxLayout* holdings_layout_ = nullptr;
  QWidget* list_box_ = nullptr;
  QVBoxLayout* list_layout_ = nullptr;
  Canvas* canvas_ = nullptr;
  QWidget* legend_ = nullptr;
  QLabel* legend_text_ = nullptr;
  QLabel* readout_ = nullptr;
  QLabel* status_ = nullptr;

  friend class Canvas;
};

}  // namespace qv
