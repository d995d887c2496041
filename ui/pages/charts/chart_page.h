#pragma once

#include "ui/shell/page.h"

namespace qv {

struct PositionStatus;

// The page under the key `chart`.
class ChartPage : public Page {
  Q_OBJECT
 public:
  ChartPage(QWidget* parent, App* app);
  // Shows one holding; `_refresh_combo` reloads the list of holdings to choose from.
  void load(const PositionStatus& detail);
  void _refresh_combo();
  int combo_refreshes() const { return combo_refreshes_; }

 private:
  int combo_refreshes_ = 0;
};

}  // namespace qv
