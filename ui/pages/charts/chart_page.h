#pragma once

#include <QPointer>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/rules/engine.h"
#include "core/storage/positions.h"
#include "ui/shell/page.h"

class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace qv {

class Mailbox;
class MiniChart;
class StopSimPanel;
struct Fundamentals;

// The page under the key `chart`: one holding's figures, optionally its fundamentals, and its
// price chart. A holding is chosen in the page's own list or by a dashboard card (`load`).
class ChartPage : public Page {
  Q_OBJECT
 public:
  ChartPage(QWidget* parent, App* app);
  ~ChartPage() override;

  // Shows one holding.
  void load(const PositionStatus& detail);
  // Reloads the list of holdings; keeps the label shown when it is still there.
  void _refresh_combo();
  // As choosing `label` in the list.
  void choose(const QString& label);
  // Switches the fundamentals strip on or off (and reloads the holding shown).
  void toggle_fundamentals();
  // Switches the stop simulation on or off: the whole simulated span on the chart and the sweep below it.
  void toggle_simulation();
  bool simulation_on() const { return sim_on_; }
  StopSimPanel* sim_panel() const { return sim_panel_; }

  int combo_refreshes() const { return combo_refreshes_; }
  int loads() const { return loads_; }
  bool showing_guide() const { return !detail_; }
  const std::optional<PositionStatus>& detail() const { return detail_; }
  MiniChart* chart() const { return chart_; }
  QComboBox* combo() const { return combo_; }
  bool fundamentals_on() const { return fund_on_; }
  // The value label of a figure ("cur", "bep", "goal" …) or of a strip item ("per", "div" …).
  QLabel* figure(const std::string& key) const;
  QLabel* fund_value(const std::string& key) const;

 private:
  // Another portfolio: its holdings in the list, the guide instead of the previous portfolio's chart.
  void reload_for_portfolio() override;
  void _build_guide();
  void _clear_content();
  void _build_strip(const std::string& ticker, const std::string& code);
  void _build_simulation(const PositionStatus& d);
  void _fill_strip(const Fundamentals& f, const std::string& ticker, const std::string& code);

  std::vector<Position> holdings_;
  std::optional<PositionStatus> detail_;
  bool fund_on_ = false;
  bool sim_on_ = false;
  QPushButton* sim_btn_ = nullptr;
  StopSimPanel* sim_panel_ = nullptr;
  std::string fund_ticker_;
  std::uint64_t strip_generation_ = 0;
  int combo_refreshes_ = 0;
  int loads_ = 0;
  QComboBox* combo_ = nullptr;
  QPushButton* fund_btn_ = nullptr;
  QWidget* content_ = nullptr;
  QVBoxLayout* content_layout_ = nullptr;
  MiniChart* chart_ = nullptr;
  std::map<std::string, QLabel*> figures_;
  std::map<std::string, QLabel*> fund_values_;
  std::shared_ptr<Mailbox> mailbox_;
};

}  // namespace qv
