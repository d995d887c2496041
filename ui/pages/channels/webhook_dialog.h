#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <optional>

#include "core/alerts/webhook.h"
#include "core/alerts/webhook_editor.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace qv {

class Prompts;

// "알림 채널 추가" / "알림 채널 수정": edits one chat channel (a WebhookEntry) with its per-situation
// message and payload templates, the user's presets, a JSON check, the setup guide and a test send.
//
// Use from a page (modal; returns when the window is closed):
//
//   std::optional<WebhookEntry> e = WebhookDialog::edit(this, app()->prompts(), existing);
//   if (e) webhooks[i] = e->to_json();   // nullopt: cancelled or closed
//
// `existing` empty means "add". Every question and message goes through `prompts`, which must
// outlive the dialog. The dialog never writes the configuration itself.
class WebhookDialog : public QDialog {
  Q_OBJECT
 public:
  WebhookDialog(QWidget* parent, Prompts& prompts,
                const std::optional<WebhookEntry>& existing = std::nullopt);
  ~WebhookDialog() override;

  // Opens the dialog modally and returns its result.
  static std::optional<WebhookEntry> edit(QWidget* parent, Prompts& prompts,
                                          const std::optional<WebhookEntry>& existing = std::nullopt);

  // The new entry after a successful save; nullopt until then (and after cancel or close).
  const std::optional<WebhookEntry>& result() const { return result_; }
  const WebhookEditor& editor() const { return editor_; }

  // The button actions (also reachable by clicking; public for tests).
  void save();
  void send_test();
  void pretty_print();
  void load_preset();
  void save_preset();
  void rename_preset();
  void delete_preset();
  void insert_variable();
  // Runs the pending JSON check at once.
  void check_json_now();
  // Test sends still running, over all dialogs (their results go nowhere once their dialog is gone).
  static int tests_in_flight();

 signals:
  // A test result has been shown (on the UI thread).
  void test_finished(const QString& text, bool ok);

 private:
  struct Relay;
  void build();
  void on_type_changed();
  void on_situation_changed();
  void show_boxes();
  void refresh_lists(const QString& select_preset = {});
  void show_type_info();
  void show_test_result(const QString& text, bool ok);
  void store_mail_fields();
  QString current_preset() const;

  Prompts& prompts_;
  WebhookEditor editor_;
  std::optional<WebhookEntry> result_;
  std::shared_ptr<Relay> relay_;
  bool loading_ = false;  // true while the dialog itself fills a box
  bool tested_ = false;

  QComboBox* type_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLabel* url_label_ = nullptr;
  QLineEdit* url_ = nullptr;
  QLabel* hint_ = nullptr;
  // The email type's own fields, shown for that type only.
  QWidget* mail_box_ = nullptr;
  QLineEdit* smtp_user_ = nullptr;
  QLineEdit* smtp_password_ = nullptr;
  QLineEdit* mail_from_ = nullptr;
  QLineEdit* mail_to_ = nullptr;
  // The payload editor, hidden for the types that send no payload, and the note shown instead.
  QWidget* payload_part_ = nullptr;
  QLabel* no_payload_note_ = nullptr;
  QCheckBox* enabled_ = nullptr;
  QComboBox* situation_ = nullptr;
  QPlainTextEdit* message_ = nullptr;
  QComboBox* variable_ = nullptr;
  QCheckBox* all_vars_ = nullptr;
  QComboBox* preset_ = nullptr;
  QLabel* var_hint_ = nullptr;
  QPlainTextEdit* payload_ = nullptr;
  QLabel* json_status_ = nullptr;
  QLabel* guide_title_ = nullptr;
  QLabel* guide_body_ = nullptr;
  QComboBox* test_situation_ = nullptr;
  QPushButton* test_btn_ = nullptr;
  QLabel* test_result_ = nullptr;
  QTimer* json_timer_ = nullptr;
  QWidget* body_inner_ = nullptr;
};

// Where the dialog's top-left corner goes: its centre on the parent's centre, never above or left of 0.
QPoint webhook_dialog_origin(const QRect& parent);

}  // namespace qv
