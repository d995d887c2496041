#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "core/alerts/message_template_editor.h"

class QCheckBox;
class QListWidget;
class QPlainTextEdit;

namespace qv {

class Prompts;

// "내부 메시지 양식(템플릿) 설정": edits the configuration's nine message templates and their switch.
// Reads the configuration when it opens and writes it only on "저장".
//
// Use from a page (modal; returns when the window is closed):
//
//   if (MessageTemplateDialog::edit(this, app()->prompts())) { /* saved */ }
//
// Saving does not restart the worker: it reads the configuration again at its next cycle.
// A failure to save shows an error through `prompts` and keeps the dialog open.
class MessageTemplateDialog : public QDialog {
  Q_OBJECT
 public:
  MessageTemplateDialog(QWidget* parent, Prompts& prompts);
  // Opens the dialog modally; true when the user saved.
  static bool edit(QWidget* parent, Prompts& prompts);

  bool saved() const { return saved_; }
  const MessageTemplateEditor& editor() const { return *editor_; }
  std::string selected_key() const;

  void select_key(int row);
  void reset_selected();  // "초기화"
  void save();            // "저장"

 private:
  Prompts& prompts_;
  std::unique_ptr<MessageTemplateEditor> editor_;
  bool saved_ = false;
  bool loading_ = false;
  QListWidget* keys_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
  QCheckBox* enabled_ = nullptr;
};

}  // namespace qv
