#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/monitor/worker.h"
#include "core/rules/engine.h"
#include "core/rules/portfolio_summary.h"
#include "core/rules/risk.h"
#include "core/storage/config.h"
#include "core/storage/state.h"
#include "core/update/updater.h"
#include "ui/kit/prompts.h"
#include "ui/shell/app_version.h"
#include "ui/update/update_dialogs.h"

class QLabel;
class QStackedWidget;
class QTimer;

namespace qv {

class Page;
class TopBar;
class SideBar;
class ViewerMode;
class Splash;
class Tray;
class TrayControl;
class DesktopNotifier;
class DashboardPage;
class ChartPage;
class RebalancePage;
class AlertsPage;

// Page keys in the order of construction, of the stacked pages and of both navigation bars.
extern const std::vector<std::string> PAGE_KEYS;

// "다음 체크: mm:ss" for a positive number of seconds (minutes are not folded into hours),
// "조회 중..." for 0 (the worker is in a cycle).
QString countdown_text(int next_sec);
// "● 리스크: {LEVEL}" with the level normalised.
QString risk_line_text(const std::string& level);
// The report server's page for a stock code (empty for an empty code).
std::string ai_report_url(const std::string& code);
// The start-up warning about config.json (a damaged file, or settings read as their defaults);
// empty when the file was fine.
QString _config_warning_text(const ConfigLoadReport& report);

// Update settings as read afresh from the configuration at the start of every check.
struct UpdateCfg {
  bool enabled = true;
  bool auto_check = true;
  std::string manifest_url;
  int min_interval_hours = 6;
  bool verify_ssl = true;
};
UpdateCfg update_cfg_from(const Json& cfg);

// Everything the update message boxes say, built in one place.
QString update_prompt_text(const UpdateManifest& m, const std::string& current);

// Posts jobs from any thread to the window's UI thread, in order; jobs posted after the window is
// gone are dropped. Shared by the worker callbacks and the background threads of the window.
class UiRelay {
 public:
  explicit UiRelay(class App* app) : app_(app) {}
  void post(std::function<void(App&)> job);
  void detach();

 private:
  std::mutex mu_;
  App* app_;
};

// The main window: owns the registered worker, the pages, both bars, the status bar and the menu.
class App : public QMainWindow {
  Q_OBJECT
 public:
  using WorkerFactory = std::function<std::shared_ptr<Worker>(Worker::UpdateCallback, Worker::AlertCallback,
                                                              Worker::LogCallback)>;
  struct Options {
    bool show_splash = true;
    bool start_worker = true;
    bool startup_jobs = true;  // the automatic update check and the stock-master refresh
    std::chrono::milliseconds update_check_delay{1200};
    std::chrono::milliseconds master_refresh_delay{3000};
    WorkerFactory make_worker;  // default: a plain Worker with the three callbacks
    std::chrono::milliseconds restart_wait{4000};
    // Keeps the splash up (animating) this long before the build; 0 in normal runs. Lets a
    // screenshot catch it.
    std::chrono::milliseconds splash_hold{0};
    // How often a window that views another monitor's portfolio re-reads its record and lock.
    std::chrono::milliseconds viewer_poll{3000};
    // The system tray the window talks to; tests give a fake. Unset: the desktop's tray.
    std::function<std::unique_ptr<Tray>()> make_tray;
    // --hidden: start in the tray (shown as usual when there is none).
    bool start_hidden = false;
    // Builds the dashboard only before the window shows; every other page when it is first asked for (the
    // program's start-up: a page never opened costs neither time nor memory).
    bool pages_when_needed = false;
  };

  App();
  explicit App(Options opts);
  ~App() override;

  // Navigation and the pages' entry points.
  void _switch_page(const std::string& key);
  void open_chart(const PositionStatus& detail);
  void open_journal(const PositionStatus& detail);
  void open_ai_report(const PositionStatus& detail);
  void restart_worker();
  // After the active portfolio changed: every page reloads for it and the dashboard drops the
  // previous portfolio's cards until the new worker's first cycle.
  void portfolio_changed();
  // Before the portfolio changes: asks about every page's unsaved edits (save, discard, cancel).
  // False when the user cancelled or a save failed; the portfolio then stays.
  bool settle_unsaved_edits();
  void _start_worker();
  // Takes a cycle's results (from the worker, or from the record in viewer mode) and refreshes the pages.
  void _apply_update(const CycleUpdate& u);
  void _refresh_ui();
  void _tick();
  // Stops the registered worker (no wait) and destroys the window, which ends the event loop.
  void _on_close();
  // "종료" (file or tray menu): ends the program even where closing only hides the window into the tray.
  void quit();

  // The tray and desktop notifications.
  Tray* tray() const { return tray_.get(); }
  TrayControl* tray_control() const { return tray_control_; }
  DesktopNotifier* notifier() const { return notifier_; }
  // Shows and raises the window (a click on the tray icon, "열기").
  void show_from_tray();
  // "일시 정지 / 재개": no cycles run until resumed; the top bar says so.
  void set_paused(bool paused);
  bool paused() const { return paused_; }
  // An alert the cycle raised, delivered or not (from the worker, on the UI thread).
  void _on_raised(const std::string& alert_type, const AlertEvent& e);

  // The update flow.
  void check_for_updates(bool manual);
  void open_release_notes();
  UpdateCfg _get_update_cfg() const;
  void open_update_settings();
  void open_donation();

  void set_status(const QString& text);
  void set_countdown(const QString& text);
  // Whether this window monitors the current portfolio or only views it (another process holds its lock).
  ViewerMode* viewer() const { return viewer_; }
  // For edits that need the running cycle (peak reset, state reset, restore): while viewing, shows why not
  // under `title` and gives true.
  bool refuse_while_viewing(const QString& title) const;
  QString status_text() const;
  QString countdown_text_shown() const;
  // The page under `key`, built now if it was left for later (Options::pages_when_needed).
  Page* page(const std::string& key) const;
  // The page when it is built, else nullptr.
  Page* built_page(const std::string& key) const;
  std::string current_page() const;
  bool restart_pending() const { return restarts_pending_ > 0; }
  bool closing() const { return closing_; }

  // Seams for tests: message boxes and questions, and what starting an installer does.
  void set_prompts(std::unique_ptr<Prompts> p) { prompts_ = std::move(p); }
  Prompts& prompts() { return *prompts_; }
  // For background work of pages and dialogs: hands results back to the UI thread.
  std::shared_ptr<UiRelay> relay() const { return relay_; }
  void set_launcher(std::function<UpdateResult(const std::filesystem::path&)> f) { launcher_ = std::move(f); }
  DownloadProgressDialog* download_dialog() const;

  // State of the window (UI thread only).
  std::shared_ptr<Worker> _worker;
  std::vector<PositionStatus> _details;
  RiskSummary _risk;
  PortfolioSummary _portfolio;
  // Active holdings the last cycle could not price, and when a cycle last priced anything.
  std::vector<UnpricedHolding> _unpriced;
  std::string _last_priced_at;
  bool _have_update = false;  // a cycle's result arrived since the start or the last portfolio switch
  bool _update_check_running = false;
  std::optional<UpdateManifest> _last_manifest;
  std::map<std::string, Page*> _pages;
  // The pages not built yet, by key, in navigation order: each is built when first shown or asked for.
  std::vector<std::pair<std::string, std::function<Page*()>>> _page_makers;
  TopBar* _topbar = nullptr;
  SideBar* _sidebar = nullptr;

 signals:
  // Emitted on the UI thread after each worker callback has been applied, in the worker's order.
  void worker_registered(Worker* worker);
  void log_received(const QString& line);
  void update_received();
  void alert_received(const AlertEvent& entry);
  void download_dialog_opened(DownloadProgressDialog* dialog);
  void portfolio_switched();
  void alert_raised(const QString& alert_type);

 protected:
  void closeEvent(QCloseEvent* ev) override;

 private:
  struct UpdateRun;
  void _build();
  void _build_pages();
  void _add_page(const std::string& key, Page* pg);
  Page* _build_left_page(const std::string& key);
  void _refresh_rebalance();
  void _build_menu();
  void _register_worker(std::uint64_t generation, std::shared_ptr<Worker> w);
  void _auto_master_refresh();
  static void _update_background(std::shared_ptr<UiRelay> relay, std::shared_ptr<UpdateRun> run);
  void _launch(std::shared_ptr<UpdateRun> run);
  void _ask_update(std::shared_ptr<UpdateRun> run, bool second);
  void _run_existing(std::shared_ptr<UpdateRun> run);
  void _run_downloaded(std::shared_ptr<UpdateRun> run);
  void _end_idle();
  void _fail(const QString& title, const QString& text);
  void _close_soon();
  void _stop_registered();
  void _setup_desktop();
  bool _start_in_tray();
  bool _hide_to_tray();

  Options opts_;
  std::shared_ptr<UiRelay> relay_;
  std::unique_ptr<Prompts> prompts_;
  std::function<UpdateResult(const std::filesystem::path&)> launcher_;
  QStackedWidget* stack_ = nullptr;
  QLabel* sv_status_ = nullptr;
  QLabel* sv_countdown_ = nullptr;
  QTimer* tick_ = nullptr;
  ViewerMode* viewer_ = nullptr;
  QPointer<DownloadProgressDialog> progress_;
  std::uint64_t restart_gen_ = 0;
  int restarts_pending_ = 0;
  std::shared_future<void> restart_chain_;
  bool closing_ = false;
  std::unique_ptr<Tray> tray_;
  TrayControl* tray_control_ = nullptr;
  DesktopNotifier* notifier_ = nullptr;
  bool paused_ = false;
  bool quitting_ = false;
  bool told_hidden_ = false;  // the first hide into the tray says so once
};

}  // namespace qv
