#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QVBoxLayout;

namespace qv {

struct PositionStatus;

// The trade journal of one holding, opened over its owner window; it takes all input until closed.
// The body (entry form, list and statistics) is filled in by the journal itself.
class JournalDialog : public QDialog {
  Q_OBJECT
 public:
  JournalDialog(QWidget* owner, const PositionStatus& detail);
  const std::string& code() const { return code_; }
  const std::string& name() const { return name_; }
  const std::string& market() const { return market_; }
  QLabel* title_label() const { return title_; }
  QVBoxLayout* body_layout() const { return body_layout_; }

 private:
  std::string code_, name_, market_;
  QLabel* title_ = nullptr;
  QVBoxLayout* body_layout_ = nullptr;
};

// Where the dialog's top-left corner goes: centred on the owner's frame.
QPoint journal_origin(const QRect& owner);

}  // namespace qv
