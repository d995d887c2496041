#pragma once

#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "ui/shell/page.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QTreeWidget;

namespace qv {

class DesktopSection;

// The page under the key `settings`: every setting of the active portfolio, the portfolio
// operations (switch, create, backup, restore), the chat channels, the stock-master refresh and
// the state reset.
class SettingsPage : public Page {
  Q_OBJECT
 public:
  SettingsPage(QWidget* parent, App* app);

  // Fills every control from a fresh configuration; edits not yet saved are dropped.
  void load();
  // Writes the controls the user edited into the configuration read at this moment.
  void save();
  QString unsaved_edits() const override;
  bool save_edits() override;

  void switch_portfolio();
  void create_portfolio();
  void backup();
  void restore();

  void add_webhook();
  void edit_webhook();
  void delete_webhook();
  void test_webhook();
  void refresh_master();
  void reset_state();
  void open_templates();

  // The channel editor: given the entry to edit (none: a new one), the edited entry or nullopt when
  // cancelled. Tests replace it; the default opens the webhook editor dialog.
  using WebhookEditor = std::function<std::optional<Json>(QWidget* parent, const std::optional<Json>& entry)>;
  void set_webhook_editor(WebhookEditor editor) { webhook_editor_ = std::move(editor); }
  using TemplateEditor = std::function<void(QWidget* parent)>;
  void set_template_editor(TemplateEditor editor) { template_editor_ = std::move(editor); }

  // A backup, restore or reset is running in the background.
  bool busy() const { return busy_; }
  const std::vector<Json>& webhooks() const { return webhooks_; }
  DesktopSection* desktop() const { return desktop_; }

 private:
  void reload_for_portfolio() override;
  // Save without its message and worker restart (a portfolio switch does both); false when nothing
  // was saved.
  bool _save(bool announce);
  void _build();
  QWidget* _section(const QString& icon, const QString& heading);
  void _build_portfolio();
  void _build_webhooks();
  void _build_sliders();
  void _build_spins();
  void _build_checks();
  void _build_desktop();
  void _build_times();
  void _build_update_note();
  void _build_font();
  void _build_language();
  void _build_master();
  void _build_data();
  void _build_rebalance();
  void _build_templates();

  void _load_webhooks();
  void _load_portfolios(const std::string& shown);
  void _save_webhooks(bool clear_legacy);
  std::optional<int> _selected_webhook();
  void _mark(const std::string& key);
  void _set_busy(bool busy, const QString& status = {});
  // Runs `work` on a new thread and `done` with its result on the UI thread, unless the page is gone.
  template <class Work, class Done>
  void _in_background(Work work, Done done);
  void _after_portfolio_change(const std::string& name, const QString& title, const QString& text);
  std::string _combo_name() const;
  void _switch_to(const std::string& name, const QString& title, const QString& done_title,
                  const QString& done_text);

  QWidget* cards_ = nullptr;
  QComboBox* portfolio_combo_ = nullptr;
  std::vector<QPushButton*> busy_buttons_;  // off while a backup, restore or reset runs
  QTreeWidget* webhook_table_ = nullptr;
  QLabel* webhook_result_ = nullptr;
  QLabel* webhook_empty_ = nullptr;
  std::map<std::string, QSlider*> sliders_;
  std::map<std::string, QLabel*> slider_labels_;
  std::map<std::string, QSpinBox*> spins_;
  std::map<std::string, QCheckBox*> checks_;
  std::map<std::string, QLineEdit*> times_;
  QButtonGroup* font_group_ = nullptr;
  QButtonGroup* lang_group_ = nullptr;
  QLabel* master_summary_ = nullptr;
  QLabel* master_source_ = nullptr;
  QLabel* master_status_ = nullptr;
  QPushButton* master_button_ = nullptr;
  QPushButton* reset_button_ = nullptr;
  QCheckBox* chart_expanded_ = nullptr;
  QLineEdit* keep_days_ = nullptr;
  QCheckBox* rebalance_enabled_ = nullptr;
  QLineEdit* threshold_ = nullptr;
  QLineEdit* cooldown_ = nullptr;
  DesktopSection* desktop_ = nullptr;

  std::vector<Json> webhooks_;    // the working copy, in table order
  std::set<std::string> edited_;  // keys of the controls the user changed since the last load or save
  bool loading_ = false;
  bool busy_ = false;
  WebhookEditor webhook_editor_;
  TemplateEditor template_editor_;
};

}  // namespace qv
