#pragma once

#include <QStringList>

#include "core/base/json.h"
#include "ui/shell/page.h"

class QLabel;

namespace qv {

// The page under the key `about`: version, what the program does, a summary of the active
// portfolio's settings, and the update and donation entries.
class AboutPage : public Page {
  Q_OBJECT
 public:
  AboutPage(QWidget* parent, App* app);
  // Re-reads the configuration into the settings summary (done each time the page is shown).
  void refresh_summary();
  QLabel* summary_label() const { return summary_; }

 protected:
  void showEvent(QShowEvent* ev) override;

 private:
  QLabel* summary_ = nullptr;
};

// Lines of the settings summary for a configuration (label, value).
QStringList settings_summary_lines(const Json& cfg, const std::string& portfolio);

}  // namespace qv
