#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <QPointer>
#include <QSortFilterProxyModel>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/rules/journal_stats.h"
#include "core/storage/db.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTableView;
class QVBoxLayout;

namespace qv {

struct PositionStatus;
class Prompts;

// The list's rows: every loaded entry, coloured by its action.
class JournalModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;
  static constexpr int IdRole = Qt::UserRole;
  static constexpr int ActionRole = Qt::UserRole + 1;
  void set_entries(std::vector<JournalEntry> entries);
  const std::vector<JournalEntry>& entries() const { return entries_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;

 private:
  std::vector<JournalEntry> entries_;
  std::vector<std::array<std::string, 6>> cells_;
};

// The action filter and the sort: by number when every shown cell of the column reads as one,
// else by text.
class JournalProxy : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;
  void set_action_filter(const QString& action);
  const QString& action_filter() const { return filter_; }
  void set_numeric(bool numeric) { numeric_ = numeric; }

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override;
  bool lessThan(const QModelIndex& a, const QModelIndex& b) const override;

 private:
  QString filter_ = QStringLiteral("전체");
  bool numeric_ = false;
};

// The action distribution bars of the statistics tab.
class ActionBarsChart : public QWidget {
  Q_OBJECT
 public:
  explicit ActionBarsChart(QWidget* parent);
  void set_bars(const std::array<ActionBar, 4>& bars);
  const std::array<ActionBar, 4>& bars() const { return bars_; }
  QSize minimumSizeHint() const override { return {260, 90}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::array<ActionBar, 4> bars_{};
};

// Realised profit per month.
class MonthlyChart : public QWidget {
  Q_OBJECT
 public:
  explicit MonthlyChart(QWidget* parent);
  void set_months(std::vector<MonthProfit> months, Currency c = Currency::krw);
  // The sum written at each bar ("+3만", "0만").
  QStringList labels() const;
  QSize minimumSizeHint() const override { return {300, 120}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::vector<MonthProfit> months_;
  Currency currency_ = Currency::krw;
};

// One entry in full, over the journal.
class JournalEntryDialog : public QDialog {
  Q_OBJECT
 public:
  JournalEntryDialog(QWidget* owner, const JournalEntry& e);
  QLabel* header_label() const { return header_; }
  QLabel* profit_label() const { return profit_; }
  QPlainTextEdit* memo() const { return memo_; }

 private:
  QLabel* header_ = nullptr;
  QLabel* profit_ = nullptr;
  QPlainTextEdit* memo_ = nullptr;
};

// The trade journal of one holding, opened over its owner window; it takes all input until closed.
class JournalDialog : public QDialog {
  Q_OBJECT
 public:
  JournalDialog(QWidget* owner, const PositionStatus& detail);
  ~JournalDialog() override;
  const std::string& code() const { return code_; }
  const std::string& name() const { return name_; }
  const std::string& market() const { return market_; }
  QLabel* title_label() const { return title_; }
  QVBoxLayout* body_layout() const { return body_layout_; }

  // The actions of the form and the list.
  void choose_action(const QString& action);
  void set_filter(const QString& filter);
  void save_entry();
  void delete_selected();
  void sort_by(int column);
  void show_entry(const QModelIndex& proxy_index);
  void show_tab(int index);  // 0: list, 1: statistics

  // For tests and the screenshot script.
  void set_prompts(Prompts* p) { prompts_ = p; }
  QString chosen_action() const { return action_; }
  JournalModel* model() const { return model_; }
  JournalProxy* proxy() const { return proxy_; }
  QTableView* table() const { return table_; }
  JournalEntryDialog* entry_dialog() const { return detail_; }
  const JournalStats& stats() const { return stats_; }
  QWidget* stats_page() const { return stats_page_; }
  MonthlyChart* monthly_chart() const { return monthly_; }
  ActionBarsChart* action_chart() const { return action_bars_; }

 private:
  void build_form(QWidget* parent, QVBoxLayout* into);
  void build_list(QWidget* parent);
  void load();
  void display();
  void rebuild_stats();
  QString now_text() const;

  std::string code_, name_, market_;
  Currency currency_;  // of the holding: its prices and profits are recorded in it
  Prompts* prompts_ = nullptr;
  std::unique_ptr<Prompts> own_prompts_;
  QString action_ = QStringLiteral("매수");
  std::map<int, bool> sort_ascending_;
  int sort_column_ = -1;
  JournalStats stats_;

  QLabel* title_ = nullptr;
  QVBoxLayout* body_layout_ = nullptr;
  QLineEdit* date_ = nullptr;
  QLineEdit* price_ = nullptr;
  QLineEdit* qty_ = nullptr;
  QLineEdit* profit_ = nullptr;
  QPlainTextEdit* memo_ = nullptr;
  std::vector<QPushButton*> action_btns_;
  std::vector<QPushButton*> filter_btns_;
  std::array<QPushButton*, 2> tab_btns_{};
  QStackedWidget* tabs_ = nullptr;
  JournalModel* model_ = nullptr;
  JournalProxy* proxy_ = nullptr;
  QTableView* table_ = nullptr;
  QLabel* count_ = nullptr;
  QLabel* total_ = nullptr;
  QLabel* limit_note_ = nullptr;
  QWidget* stats_host_ = nullptr;
  QWidget* stats_page_ = nullptr;
  MonthlyChart* monthly_ = nullptr;
  ActionBarsChart* action_bars_ = nullptr;
  QPointer<JournalEntryDialog> detail_;
};

// Where the dialog's top-left corner goes: centred on the owner's frame.
QPoint journal_origin(const QRect& owner);

}  // namespace qv
