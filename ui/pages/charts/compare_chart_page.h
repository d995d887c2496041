#pragma once

#include "ui/shell/page.h"

namespace qv {

// The page under the key `compare`.
class CompareChartPage : public Page {
  Q_OBJECT
 public:
  CompareChartPage(QWidget* parent, App* app);
};

}  // namespace qv
