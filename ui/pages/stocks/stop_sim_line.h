#pragma once

#include <QLabel>
#include <memory>
#include <optional>

#include "core/rules/stop_sim.h"
#include "core/storage/config.h"
#include "core/storage/positions.h"

namespace qv {

class Mailbox;

// The stock editor's line under the trailing slider: what that distance would have done on the holding's
// own history. The history is loaded (and completed) once in the background; each slider move only walks it.
class StopSimLine : public QLabel {
  Q_OBJECT
 public:
  explicit StopSimLine(QWidget* parent);
  ~StopSimLine() override;

  // Loads the history of `p`; until it is there the line says nothing is known yet.
  void load(const Position& p);
  // The line for these settings (fractions); a buy price of 0 keeps the holding's own.
  void show_for(double trailing_pct, double stop_loss_pct, double buy_price = 0);
  bool loaded() const { return bars_ != nullptr; }
  static int loads_running();

 private:
  std::unique_ptr<SimBars> bars_;
  std::string from_;
  Config config_;  // read with the history: a slider move only walks the bars
  Position holding_;
  double trailing_ = 0.1, stop_ = 0.08, buy_price_ = 0;
  std::shared_ptr<Mailbox> mailbox_;
};

}  // namespace qv
