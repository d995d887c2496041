#pragma once

#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/market/stock_master.h"
#include "core/market/stock_quote.h"
#include "core/storage/db.h"
#include "core/storage/positions.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QSlider;
class QStringListModel;
class QTimer;

namespace qv {

class StopSimLine;

class App;

// The editor of one holding, new or existing. It takes all input of the application until closed and
// returns at once when opened with open(); `finished` tells the caller, which then reads `result()`.
//
// It writes three things itself: the holding's price goal, the peak reset in the monitoring state (through
// the state edits, so a running cycle keeps it) and names it learned into the stock master. The holding
// itself is stored by the caller.
class StockDialog : public QDialog {
  Q_OBJECT
 public:
  StockDialog(QWidget* parent, App* app, std::optional<Position> existing = std::nullopt);

  // The holding built by a successful Save; empty after Cancel.
  const std::optional<Position>& result() const { return result_; }
  const std::optional<Position>& existing() const { return existing_; }

  // The steps of the form, public so that tests can drive them.
  void _fetch();
  void _save();
  // Puts back the goal that Save replaced, for a caller whose store of the holding then failed.
  void _undo_goal();
  void _pick(const StockHit& hit);
  void _on_search_edited();
  void _on_code_edited();
  bool _pick_in_progress() const { return pick_in_progress_; }
  const std::string& _confirmed_name() const { return confirmed_name_; }
  bool _debounce_pending() const;
  // Search results shown in the drop-down (up to 12), and whether it is visible.
  const std::vector<StockHit>& _results() const { return results_; }
  bool _dropdown_visible() const;
  QListView* _dropdown() const { return list_; }
  // Fetches started so far (tests wait for their answers).
  int _fetches_started() const { return fetches_started_; }
  // Answers dropped because the form had moved on to another code or market.
  int _stale_dropped() const { return stale_dropped_; }
  // The look-up's deadline, after which the busy state ends without an answer (tests shorten it).
  void _set_busy_deadline(std::chrono::milliseconds d);
  bool _busy() const;
  // Any field differs from what the dialog opened with.
  bool _changed() const;

  // Escape, 취소 and the window's close: asks first when a field was changed.
  void reject() override;

 signals:
  // A fetch answer was shown in the form (not emitted for a dropped stale answer).
  void fetch_shown();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void _build();
  void _fill();
  void _show_result(const StockQuote& q);
  void _show_dropdown();
  void _hide_dropdown();
  void _pick_row(int row);
  void _schedule_hide();
  std::string _form_code() const;  // the code field as fetched: trimmed, Korean digits padded
  std::string _market() const;
  QStringList _form_values() const;
  void _set_status(const QString& text, const QString& tip);
  // The per-share captions follow the market's currency: 매수가(원) / 매수가($).
  void _show_currency();

  App* app_;
  std::optional<Position> existing_;
  std::optional<Position> result_;
  // The goal Save wrote over: its key and what was stored there before (nothing: no goal).
  std::optional<std::pair<std::string, std::optional<Goal>>> goal_before_;

  bool pick_in_progress_ = false;
  std::string confirmed_name_;
  std::vector<StockHit> results_;
  HeldCodes held_;  // read once when the dialog opens, not per key press
  int fetches_started_ = 0;
  int stale_dropped_ = 0;
  std::optional<int> trailing_filled_, stop_filled_;
  QStringList initial_values_;

  QLineEdit* search_ = nullptr;
  QLabel* hint_ = nullptr;
  QLineEdit* code_ = nullptr;
  QComboBox* market_ = nullptr;
  QPushButton* fetch_btn_ = nullptr;
  std::map<std::string, QLabel*> info_;
  QLabel* fetch_status_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLabel* source_ = nullptr;
  QLineEdit* buy_price_ = nullptr;
  QLineEdit* qty_ = nullptr;
  QLineEdit* buy_date_ = nullptr;
  QSlider* trailing_ = nullptr;
  QSlider* stop_ = nullptr;
  StopSimLine* sim_line_ = nullptr;
  QLineEdit* goal_ = nullptr;
  QCheckBox* goal_active_ = nullptr;
  QLineEdit* memo_ = nullptr;
  QPushButton* save_btn_ = nullptr;
  QPushButton* cancel_btn_ = nullptr;
  struct UnitCaption {
    QLabel* caption;
    QWidget* field;
    const char* label;
  };
  std::vector<UnitCaption> unit_captions_;

  QWidget* body_ = nullptr;
  QWidget* content_ = nullptr;
  QListView* list_ = nullptr;
  QStringListModel* list_model_ = nullptr;
  QTimer* debounce_ = nullptr;
  QTimer* pick_clear_ = nullptr;
  QTimer* hide_list_ = nullptr;
  QTimer* busy_guard_ = nullptr;
};

// Where the dialog's top-left corner goes: centred on the owner, kept on the screen.
QPoint stock_dialog_origin(const QRect& owner, const QRect& screen);

}  // namespace qv
