#pragma once

#include "ui/shell/page.h"

namespace qv {

struct AlertEvent;

// The page under the key `alerts`.
class AlertsPage : public Page {
  Q_OBJECT
 public:
  AlertsPage(QWidget* parent, App* app);
  // A delivered alert of the running worker, newest first.
  void add_entry(const AlertEvent& entry);
};

}  // namespace qv
