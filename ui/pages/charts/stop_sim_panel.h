#pragma once

#include <QFrame>
#include <cstdint>
#include <functional>
#include <memory>

#include "core/rules/stop_sim_view.h"
#include "core/storage/positions.h"

class QLabel;
class QSortFilterProxyModel;
class QTreeView;

namespace qv {

class Mailbox;
class StopSweepModel;

// Below the price chart while the stop simulation is on: the history's loading and failures, the current
// setting's result, and the sweep as a sortable table. The history is completed on a background thread;
// an answer for a holding no longer shown is dropped.
class StopSimPanel : public QFrame {
  Q_OBJECT
 public:
  explicit StopSimPanel(QWidget* parent);
  ~StopSimPanel() override;

  // Loads and simulates `p`; `on_view` gets the result on the UI thread.
  void run(const Position& p, std::function<void(const StopSimView&)> on_view);
  // Drops whatever is on its way.
  void cancel();

  QString status_text() const;
  QString summary_text() const;
  StopSweepModel* model() const { return model_; }
  QTreeView* table() const { return table_; }
  // Loads still running in any panel (tests wait for 0).
  static int loads_running();

 private:
  void _show(std::uint64_t generation, const Position& p, StopSimView view, const std::string& error);

  std::uint64_t generation_ = 0;
  std::function<void(const StopSimView&)> on_view_;
  QLabel* status_ = nullptr;
  QLabel* summary_ = nullptr;
  StopSweepModel* model_ = nullptr;
  QSortFilterProxyModel* proxy_ = nullptr;
  QTreeView* table_ = nullptr;
  std::shared_ptr<Mailbox> mailbox_;
};

}  // namespace qv
