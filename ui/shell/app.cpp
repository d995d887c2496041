#include "ui/shell/app.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QStackedWidget>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <thread>

#include "core/base/atomic_file.h"
#include "core/base/endpoints.h"
#include "core/base/i18n.h"
#include "core/base/json_io.h"
#include "core/market/stock_master.h"
#include "core/storage/config.h"
#include "core/storage/paths.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"
#include "ui/pages/alerts/alerts_page.h"
#include "ui/pages/charts/chart_page.h"
#include "ui/pages/charts/compare_chart_page.h"
#include "ui/pages/dashboard/dashboard_page.h"
#include "ui/pages/journal/journal_dialog.h"
#include "ui/pages/rebalance/rebalance_page.h"
#include "ui/pages/settings/settings_page.h"
#include "ui/pages/stocks/stocks_page.h"
#include "ui/shell/about_page.h"
#include "ui/shell/desktop_notifier.h"
#include "ui/shell/donation_dialog.h"
#include "ui/shell/nav_items.h"
#include "ui/shell/sidebar.h"
#include "ui/shell/splash.h"
#include "ui/shell/topbar.h"
#include "ui/shell/tray.h"
#include "ui/shell/tray_control.h"
#include "ui/shell/viewer_mode.h"
#include "ui/update/update_dialogs.h"

namespace qv {

const std::vector<std::string> PAGE_KEYS = {"dashboard", "stocks", "chart",    "compare",
                                            "rebalance", "alerts", "settings", "about"};

namespace {}  // namespace

QString countdown_text(int next_sec) {
  if (next_sec <= 0) return QStringLiteral("조회 중...");
  return QString("다음 체크: %1:%2")
      .arg(next_sec / 60, 2, 10, QChar('0'))
      .arg(next_sec % 60, 2, 10, QChar('0'));
}

QString risk_line_text(const std::string& level) {
  return QStringLiteral("● 리스크: ") + QString::fromStdString(_norm_risk_level(level));
}

std::string ai_report_url(const std::string& code) {
  if (code.empty()) return {};
  // The code comes from the user's holdings: encode it so that it stays one path segment.
  const QByteArray seg = QUrl::toPercentEncoding(QString::fromStdString(code));
  return endpoints().report_base + "/api/report/html/" + seg.toStdString();
}

void UiRelay::post(std::function<void(App&)> job) {
  std::lock_guard lk(mu_);
  if (!app_) return;
  App* app = app_;
  // Queued jobs for one receiver run in posting order; Qt drops them if the window is destroyed first.
  QMetaObject::invokeMethod(
      app, [app, job = std::move(job)] { job(*app); }, Qt::QueuedConnection);
}

void UiRelay::detach() {
  std::lock_guard lk(mu_);
  app_ = nullptr;
}

QString _config_warning_text(const ConfigLoadReport& report) {
  if (report.ok()) return {};
  QString text;
  if (report.damaged()) {
    text = QStringLiteral(
               "설정 파일(config.json)을 읽을 수 없어 기본 설정으로 실행합니다. 웹훅 알림이 "
               "전송되지 않을 수 있습니다.\n%1\n\n파일을 고치거나, 설정을 저장할 때 "
               "손상된 파일을 바꿀 수 있습니다.")
               .arg(QString::fromStdString(report.error));
  } else {
    QStringList keys;
    for (const auto& k : report.mistyped_keys) keys << QString::fromStdString(k);
    text = QStringLiteral(
               "설정 파일(config.json)의 다음 항목은 값의 형식이 맞지 않아 기본값으로 "
               "사용합니다:\n%1\n\n설정을 다시 저장하면 기본값으로 바뀝니다.")
               .arg(keys.join(QStringLiteral(", ")));
  }
  return text;
}

App::App() : App(Options{}) {}

App::App(Options opts) : opts_(std::move(opts)), relay_(std::make_shared<UiRelay>(this)) {
  setObjectName("app");
  setAttribute(Qt::WA_DeleteOnClose);
  prompts_ = std::make_unique<DialogPrompts>(this);
  launcher_ = [](const std::filesystem::path& p) { return launch_installer(p); };
  if (!opts_.make_worker) {
    opts_.make_worker = [](Worker::UpdateCallback u, Worker::AlertCallback a, Worker::LogCallback l) {
      return std::make_shared<Worker>(std::move(u), std::move(a), std::move(l));
    };
  }

  // The font scale is read once; a change takes effect at the next start.
  int scale = 2;
  QString config_warning;
  try {
    LoadedConfig loaded = load_config_report();  // also sets the language
    const Config& cfg = loaded.config;
    config_warning = _config_warning_text(loaded.report);
    // The stored value as written: the loaded document already replaced a value of the wrong
    // kind by its default, but a scale the window cannot use means 2. A file without the key
    // takes the default like every other setting.
    const std::optional<Json> raw = read_json_file(fs_path(get_config_path()));
    if (raw && raw->is_object()) {
      auto it = raw->find("font_scale");
      scale = parse_font_scale(it != raw->end() ? *it : cfg.value("font_scale", Json(2)));
    }
  } catch (...) {
    scale = 2;
  }
  _rebuild_fonts(scale);

  setWindowTitle(QStringLiteral("📈 Quorvane ") + QString::fromUtf8(APP_VERSION));
  resize(1360, 860);
  setMinimumSize(1100, 700);
  setup_styles();
  keep_dialogs_on_screen();
  QPalette p = palette();
  p.setColor(QPalette::Window, C.bg);
  setPalette(p);

  hide();
  QPointer<Splash> splash;
  if (opts_.show_splash) {
    splash = _show_splash(this);
    if (opts_.splash_hold.count() > 0) {
      QEventLoop hold;
      QTimer::singleShot(opts_.splash_hold, &hold, &QEventLoop::quit);
      hold.exec();
    }
  }

  tray_ = opts_.make_tray ? opts_.make_tray() : make_system_tray();  // before the pages: settings asks it
  _build();
  try {
    _build_menu();
  } catch (...) {
    setMenuBar(nullptr);  // no menu, no message
  }
  viewer_ = new ViewerMode(this, opts_.viewer_poll);
  _setup_desktop();
  if (opts_.start_worker) _start_worker();

  if (splash) delete splash.data();
  if (!_start_in_tray()) show();

  if (opts_.startup_jobs) {
    QTimer::singleShot(opts_.update_check_delay, this, [this] { check_for_updates(false); });
    QTimer::singleShot(opts_.master_refresh_delay, this, [this] { _auto_master_refresh(); });
  }
  // Queued, so that the window is on screen behind it (and a test can install its prompts first).
  if (!config_warning.isEmpty()) {
    QTimer::singleShot(0, this, [this, config_warning] {
      prompts().warning(QStringLiteral("설정 파일 확인"), config_warning);
    });
  }
  tick_ = new QTimer(this);
  connect(tick_, &QTimer::timeout, this, &App::_tick);
  tick_->start(1000);
  _tick();
}

App::~App() {
  relay_->detach();
  _stop_registered();
}

void App::_build() {
  auto* central = new QWidget(this);
  central->setObjectName("central");
  auto* col = new QVBoxLayout(central);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  auto switch_cb = [this](const std::string& key) { _switch_page(key); };
  _topbar = new TopBar(central, switch_cb);
  col->addWidget(_topbar);
  col->addWidget(mk_sep(central));

  auto* middle = new QHBoxLayout();
  middle->setContentsMargins(0, 0, 0, 0);
  middle->setSpacing(0);
  _sidebar = new SideBar(central, switch_cb, [this] { open_donation(); });
  middle->addWidget(_sidebar);
  middle->addWidget(mk_sep(central, Qt::Vertical));
  stack_ = new QStackedWidget(central);
  stack_->setObjectName("content");
  middle->addWidget(stack_, 1);
  col->addLayout(middle, 1);

  _build_pages();

  QFrame* status = mk_frame(central, C.surface);
  status->setObjectName("statusbar");
  auto* scol = new QVBoxLayout(status);
  scol->setContentsMargins(0, 0, 0, 0);
  scol->setSpacing(0);
  scol->addWidget(mk_sep(status));
  auto* srow = new QHBoxLayout();
  srow->setContentsMargins(10, 3, 12, 3);
  sv_status_ =
      mk_label(status, QStringLiteral("초기화 중..."), {.fg = C.muted, .bg = C.surface, .font = F.xs});
  sv_status_->setObjectName("status_text");
  sv_status_->setSizePolicy(QSizePolicy::Ignored,
                            QSizePolicy::Preferred);  // long log lines never widen the window
  sv_countdown_ = mk_label(
      status, {},
      {.fg = C.blue, .bg = C.surface, .font = mono_font(9), .align = Qt::AlignRight | Qt::AlignVCenter});
  sv_countdown_->setObjectName("status_countdown");
  srow->addWidget(sv_status_, 1);
  srow->addWidget(sv_countdown_);
  scol->addLayout(srow);
  col->addWidget(status);

  setCentralWidget(central);
  _switch_page("dashboard");
}

void App::_build_menu() {
  QMenuBar* bar = menuBar();
  bar->setObjectName("menubar");
  QMenu* file = bar->addMenu(QStringLiteral("파일"));
  file->setObjectName("menu_file");
  file->setTearOffEnabled(false);
  QAction* quit = file->addAction(QStringLiteral("종료"), this, [this] { this->quit(); });
  quit->setObjectName("act_quit");
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));

  // The pages in navigation-bar order under Ctrl+1 … Ctrl+8, and F5 to check now.
  QMenu* view = bar->addMenu(QStringLiteral("보기"));
  view->setObjectName("menu_view");
  view->setTearOffEnabled(false);
  for (std::size_t i = 0; i < NAV_ITEMS.size(); ++i) {
    const std::string key(NAV_ITEMS[i].key);
    QAction* a = view->addAction(QString::fromUtf8(NAV_ITEMS[i].icon) + "  " + nav_label(NAV_ITEMS[i]), this,
                                 [this, key] { _switch_page(key); });
    a->setObjectName(QString("act_page_%1").arg(QString::fromStdString(key)));
    a->setShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + static_cast<int>(i))));
  }
  view->addSeparator();
  QAction* check = view->addAction(QStringLiteral("지금 체크"), this, [this] { restart_worker(); });
  check->setObjectName("act_check_now");
  check->setShortcut(QKeySequence(Qt::Key_F5));

  QMenu* info = bar->addMenu(QStringLiteral("정보"));
  info->setObjectName("menu_info");
  info->setTearOffEnabled(false);
  info->addAction(QStringLiteral("업데이트 확인"), this, [this] { check_for_updates(true); })
      ->setObjectName("act_check_updates");
  info->addAction(QStringLiteral("업데이트 설정..."), this, [this] { open_update_settings(); })
      ->setObjectName("act_update_settings");
  info->addAction(QStringLiteral("릴리즈 노트 보기"), this, [this] { open_release_notes(); })
      ->setObjectName("act_release_notes");
  info->addSeparator();
  info->addAction(QStringLiteral("☕  후원하기..."), this, [this] { open_donation(); })
      ->setObjectName("act_donate");
  info->addSeparator();
  info->addAction(QStringLiteral("버전 정보"), this, [this] { _switch_page("about"); })
      ->setObjectName("act_about");
}

void App::_build_pages() {
  _add_page("dashboard", new DashboardPage(stack_, this));
  const std::pair<const char*, std::function<Page*()>> makers[] = {
      {"stocks", [this] { return new StocksPage(stack_, this); }},
      {"chart", [this] { return new ChartPage(stack_, this); }},
      {"compare", [this] { return new CompareChartPage(stack_, this); }},
      {"rebalance", [this] { return new RebalancePage(stack_, this); }},
      {"alerts", [this] { return new AlertsPage(stack_, this); }},
      {"settings", [this] { return new SettingsPage(stack_, this); }},
      {"about", [this] { return new AboutPage(stack_, this); }},
  };
  for (const auto& [key, make] : makers) {
    if (opts_.pages_when_needed)
      _page_makers.emplace_back(key, make);
    else
      _add_page(key, make());
  }
}

void App::_add_page(const std::string& key, Page* pg) {
  _pages[key] = pg;
  stack_->addWidget(pg);
}

// A page built late reads the current portfolio as it is built, like one built at the start.
Page* App::_build_left_page(const std::string& key) {
  auto it =
      std::find_if(_page_makers.begin(), _page_makers.end(), [&](const auto& m) { return m.first == key; });
  if (it == _page_makers.end()) return nullptr;
  const auto make = std::move(it->second);
  _page_makers.erase(it);
  Page* pg = make();
  _add_page(key, pg);
  if (key == "rebalance") _refresh_rebalance();  // the last cycle's result, had one arrived
  return pg;
}

Page* App::built_page(const std::string& key) const {
  auto it = _pages.find(key);
  return it == _pages.end() ? nullptr : it->second;
}

Page* App::page(const std::string& key) const {
  if (Page* pg = built_page(key)) return pg;
  return const_cast<App*>(this)->_build_left_page(key);
}

std::string App::current_page() const {
  for (const auto& [k, pg] : _pages)
    if (stack_ && stack_->currentWidget() == pg) return k;
  return {};
}

void App::_switch_page(const std::string& key) {
  _topbar->set_active(key);
  _sidebar->set_active(key);
  Page* pg = page(key);
  if (!pg) return;
  stack_->setCurrentWidget(pg);
  pg->raise();
  if (key == "chart") {
    auto* chart = static_cast<ChartPage*>(pg);
    QTimer::singleShot(100, chart, [chart] { chart->_refresh_combo(); });
  }
}

void App::open_chart(const PositionStatus& detail) {
  static_cast<ChartPage*>(page("chart"))->load(detail);
  _switch_page("chart");
}

void App::open_journal(const PositionStatus& detail) {
  // Returns at once; the dialog takes all input until it is closed and deletes itself.
  auto* dlg = new JournalDialog(this, detail);
  dlg->show();
}

void App::open_ai_report(const PositionStatus& detail) {
  const std::string url = ai_report_url(detail.code);
  if (!url.empty() && !prompts_->open_url(url))
    set_status(QString::fromStdString(t("browser_open_failed", {{"url", url}})));
}

void App::open_update_settings() {
  UpdateSettingsDialog dlg(this, this);
  dlg.exec();
}

void App::open_donation() { show_donation_dialog(this); }

void App::set_status(const QString& text) { sv_status_->setText(text); }
void App::set_countdown(const QString& text) { sv_countdown_->setText(text); }

bool App::refuse_while_viewing(const QString& title) const { return viewer_ && viewer_->refuse(title); }

QString App::status_text() const { return sv_status_->text(); }
QString App::countdown_text_shown() const { return sv_countdown_->text(); }

void App::restart_worker() { _start_worker(); }

void App::portfolio_changed() {
  _have_update = false;
  _details.clear();
  _risk = RiskSummary{};
  _portfolio = PortfolioSummary{};
  _unpriced.clear();
  _last_priced_at.clear();
  // Not a refresh with empty records: that would read as "0원, LOW, no holdings" for a portfolio
  // whose first cycle has not run yet.
  _sidebar->show_waiting();
  for (const auto& [key, pg] : _pages) pg->portfolio_changed();
  if (viewer_) viewer_->poll(true);  // a viewed portfolio shows its monitor's record at once
  emit portfolio_switched();
}

bool App::settle_unsaved_edits() {
  for (const auto& key : PAGE_KEYS) {
    Page* pg = built_page(key);  // a page not built yet holds no edits
    const QString name = pg ? pg->unsaved_edits() : QString();
    if (name.isEmpty()) continue;
    switch (prompts_->ask_save_discard(QStringLiteral("저장하지 않은 변경 (%1)").arg(name),
                                       QStringLiteral("저장하지 않은 변경이 있습니다. 저장할까요?"))) {
      case SaveChoice::save:
        if (!pg->save_edits()) return false;
        break;
      case SaveChoice::discard:
        break;  // the new portfolio's reload drops them
      case SaveChoice::cancel:
        return false;
    }
  }
  return true;
}

void App::_start_worker() {
  if (paused_) {
    // Paused: the lock still follows the portfolio, but no cycle runs until resumed.
    if (viewer_) viewer_->claim();
    _stop_registered();
    return;
  }
  if (viewer_ && !viewer_->claim()) {
    // Another process monitors this portfolio: no worker of ours beside it.
    _stop_registered();
    _worker = nullptr;
    return;
  }
  std::shared_ptr<Worker> old = std::move(_worker);
  _worker = nullptr;
  const std::uint64_t gen = ++restart_gen_;
  ++restarts_pending_;

  // Restarts run one after another: a later one first lets the earlier one finish stopping its old
  // worker, and only the newest restart's worker is ever started (see _register_worker).
  std::shared_future<void> previous = restart_chain_;
  auto done = std::make_shared<std::promise<void>>();
  restart_chain_ = done->get_future().share();

  std::shared_ptr<UiRelay> relay = relay_;
  WorkerFactory make = opts_.make_worker;
  const auto wait = opts_.restart_wait;
  std::thread([relay, make, wait, gen, old = std::move(old), previous, done]() mutable {
    try {
      if (previous.valid()) previous.wait();
      if (old) {
        old->stop();
        try {
          if (old->running()) old->wait(wait);
        } catch (...) {
        }
      }
      auto on_update = [relay](const CycleUpdate& u) { relay->post([u](App& a) { a._apply_update(u); }); };
      auto on_alert = [relay](const AlertEvent& e) {
        relay->post([e](App& a) {
          if (auto* pg = static_cast<AlertsPage*>(a.page("alerts"))) pg->add_entry(e);
          emit a.alert_received(e);
        });
      };
      auto on_log = [relay](const std::string& msg) {
        relay->post([msg](App& a) {
          a.set_status(QString::fromStdString(msg));
          emit a.log_received(a.status_text());
        });
      };
      std::shared_ptr<Worker> w = make(on_update, on_alert, on_log);
      if (w)
        w->set_raised_callback([relay](const std::string& type, const AlertEvent& e) {
          relay->post([type, e](App& a) { a._on_raised(type, e); });
        });
      relay->post([gen, w](App& a) { a._register_worker(gen, w); });
    } catch (...) {
      relay->post([gen](App& a) { a._register_worker(gen, nullptr); });
    }
    done->set_value();
  }).detach();
}

void App::_register_worker(std::uint64_t generation, std::shared_ptr<Worker> w) {
  --restarts_pending_;
  // A worker of a superseded restart, or one arriving after close, is dropped without ever running.
  if (closing_ || generation != restart_gen_ || !w) return;
  _worker = std::move(w);
  _worker->start();
  emit worker_registered(_worker.get());
}

void App::_apply_update(const CycleUpdate& u) {
  _have_update = true;
  _details = u.statuses;
  _risk = u.risk;
  _portfolio = u.summary;
  _unpriced = u.unpriced;
  _last_priced_at = u.last_priced_at;
  _refresh_ui();
  emit update_received();
}

void App::_refresh_ui() {
  try {
    static_cast<DashboardPage*>(page("dashboard"))
        ->refresh(_details, _risk, _portfolio, _unpriced, _last_priced_at);
  } catch (...) {
    return;  // the rebalance page and the risk line keep their previous state
  }
  _refresh_rebalance();
  // With nothing priced the risk is not known (the dashboard has set the side bar to "—").
  if (!static_cast<DashboardPage*>(page("dashboard"))->all_prices_failed())
    _sidebar->set_risk(risk_line_text(_risk.level), _risk_color(_risk.level));
}

// A page not built yet is given the last result when it is first shown.
void App::_refresh_rebalance() {
  auto* pg = static_cast<RebalancePage*>(built_page("rebalance"));
  if (!pg || !_have_update) return;
  try {
    pg->refresh(_details, _portfolio, _unpriced, _last_priced_at);
  } catch (...) {
  }
}

void App::_tick() {
  if (paused_)
    sv_countdown_->setText(QStringLiteral("일시 정지"));
  else if (_worker)
    sv_countdown_->setText(countdown_text(_worker->next_sec()));
  if (tray_control_) tray_control_->refresh();  // the tool tip's next check
}

void App::_auto_master_refresh() {
  // Silent: neither the result nor a failure is shown; the settings page offers a manual refresh.
  try {
    if (needs_auto_update(7)) update_from_krx({}, {});
  } catch (...) {
  }
}

void App::_stop_registered() {
  if (_worker) {
    try {
      _worker->stop();
    } catch (...) {
    }
  }
}

void App::_on_close() { quit(); }

void App::quit() {
  quitting_ = true;
  close();
}

void App::closeEvent(QCloseEvent* ev) {
  if (_hide_to_tray()) {
    ev->ignore();
    return;
  }
  closing_ = true;
  if (tray_) tray_->hide();
  _stop_registered();
  if (viewer_) viewer_->release();
  if (prompts_) prompts_->dismiss();
  relay_->detach();
  ev->accept();
}

}  // namespace qv
