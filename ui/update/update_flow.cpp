// The update check flow of the window: check, ask, reuse or download, verify, run.
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/storage/config.h"
#include "core/storage/paths.h"
#include "core/base/platform.h"
#include "core/storage/state.h"
#include "core/base/text.h"
#include "core/monitor/state_edits.h"
#include "core/update/updater.h"
#include "ui/shell/app.h"
#include "ui/update/update_dialogs.h"

namespace qv {

namespace {

// Covers the whole question, including a second round after the notes. An answer that has not come
// by then counts as a refusal.
constexpr auto kAnswerWait = std::chrono::milliseconds(18000);  // 180 looks every 0.1 s
constexpr auto kDialogWait = std::chrono::milliseconds(3000);   // 30 looks every 0.1 s

const QString kTitle = QStringLiteral("업데이트");
const QString kIdle = QStringLiteral("대기 중");
const QString kMandatoryTitle = QStringLiteral("업데이트 필요");
const QString kMandatoryText =
    QStringLiteral("이 버전은 필수 업데이트가 필요합니다.\n업데이트 후 다시 실행해 주세요.");

QString q(const std::string& s) { return QString::fromStdString(s); }

// Counts whole code points, so a character that takes two QString units is not cut in half: a
// letter, an emoji and a letter with n = 2 give the first letter and the complete emoji.
QString first_chars(const std::string& s, int n) {
  const QList<uint> cps = QString::fromStdString(s).toUcs4();
  if (cps.size() <= n) return QString::fromStdString(s);
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), n);
}

// Falls back to a folder under the home directory when the usual one cannot be determined.
std::filesystem::path updates_folder() {
  try {
    return fs_path(updates_dir());
  } catch (...) {
    return fs_path(platform::home_dir()) / "updates";
  }
}

// An unreadable state becomes an empty object, so it does not break off the check with an
// exception.
Json load_state_json(const Config* cfg) {
  try {
    return load_state(cfg).to_json();
  } catch (...) {
    return Json::object();
  }
}

}  // namespace

// Reads each key by itself: one that is missing or of the wrong type keeps its default and does
// not affect the others.
UpdateCfg update_cfg_from(const Json& cfg) {
  UpdateCfg u;
  if (!cfg.is_object()) return u;
  auto flag = [&](const char* k, bool dflt) {
    auto it = cfg.find(k);
    return (it != cfg.end() && it->is_boolean()) ? it->get<bool>() : dflt;
  };
  u.enabled = flag("update_enabled", true);
  u.auto_check = flag("update_auto_check", true);
  u.verify_ssl = flag("update_verify_ssl", true);
  if (auto it = cfg.find("update_manifest_url"); it != cfg.end() && it->is_string())
    u.manifest_url = trim(it->get<std::string>());
  if (auto it = cfg.find("update_auto_min_interval_hours"); it != cfg.end()) {
    // The limit comes before the cast because converting a double outside int's range is
    // undefined.
    if (auto n = as_number(*it); n && std::isfinite(*n) && std::fabs(*n) < 1e6)
      u.min_interval_hours = static_cast<int>(*n);
  }
  // Fractions are cut off first, so 0.5 becomes 0 and then 6.
  if (u.min_interval_hours == 0) u.min_interval_hours = 6;
  return u;
}

QString update_prompt_text(const UpdateManifest& m, const std::string& current) {
  QString msg = QStringLiteral("새 버전이 있습니다.\n- 현재: ") + q(current) + QStringLiteral("\n- 최신: ") +
                q(m.latest);
  if (!m.notes.empty()) msg += QStringLiteral("\n\n[변경사항]\n") + first_chars(m.notes, 1200);
  return msg;
}

// One check's data, shared by the background thread and the callbacks it posts; the shared pointer
// keeps it alive until the last of them is done. answer and expired are guarded by mu. The
// manifest, message and path are written before the callbacks that read them are posted. The two
// signals are set by those callbacks and waited for in the background.
struct App::UpdateRun {
  bool manual = false;
  UpdateCfg cfg;
  Config config;
  UpdateManifest m;
  QString message;
  std::filesystem::path path;

  StopSignal answered;
  StopSignal dialog_ready;
  std::mutex mu;
  std::string answer;
  bool expired = false;  // the background stopped waiting; a later answer is not acted on
};

UpdateCfg App::_get_update_cfg() const {
  try {
    return update_cfg_from(load_config());
  } catch (...) {
    return update_cfg_from(default_config());
  }
}

// Clearing the flag is what lets the next check start.
void App::_end_idle() {
  _update_check_running = false;
  set_status(kIdle);
}

// The progress dialog is closed before the error appears, so the two are not open together.
void App::_fail(const QString& title, const QString& text) {
  _update_check_running = false;
  if (progress_) {
    progress_->close();
    progress_->deleteLater();
  }
  prompts_->error(title, text);
  set_status(kIdle);
}

void App::_close_soon() {
  // The delay lets the running callback return before the window closes. With this as the context,
  // nothing happens if the window is destroyed first.
  QTimer::singleShot(200, this, [this] { _on_close(); });
}

// A manual check explains why it cannot go on, while an automatic one returns silently. The
// setting for automatic checks and the minimum interval hold back only the automatic kind.
void App::check_for_updates(bool manual) {
  if (_update_check_running) {
    if (manual) prompts_->info(kTitle, QStringLiteral("이미 업데이트 확인 중입니다."));
    return;
  }
  auto run = std::make_shared<UpdateRun>();
  run->manual = manual;
  try {
    run->config = load_config();
  } catch (...) {
    run->config = default_config();
  }
  run->cfg = update_cfg_from(run->config);
  if (!run->cfg.enabled) {
    if (manual) prompts_->info(kTitle, QStringLiteral("업데이트 기능이 비활성화되어 있습니다."));
    return;
  }
  if (run->cfg.manifest_url.empty()) {
    if (manual &&
        prompts_->ask_yes_no(kTitle, QStringLiteral("업데이트 매니페스트 URL이 설정되어 있지 않습니다.\n\n"
                                                    "정보 → 업데이트 설정... 을 열까요?")))
      open_update_settings();
    return;
  }
  if (!manual && !run->cfg.auto_check) return;
  if (!manual && !should_auto_check(load_state_json(&run->config), run->cfg.min_interval_hours)) return;

  // Set before the thread starts, so a second call is turned away from here on.
  _update_check_running = true;
  if (manual) set_status(QStringLiteral("업데이트 확인 중..."));
  // The thread is detached and may outlive the window, so it holds the relay and the run but not
  // this. An exception leaving a thread would end the program, so it is caught and turned into an
  // ordinary end of the check.
  std::thread([relay = relay_, run] {
    try {
      _update_background(relay, run);
    } catch (...) {
      relay->post([](App& a) { a._end_idle(); });
    }
  }).detach();
}

// Runs off the UI thread, and so reaches the window only through callbacks posted to the relay.
// Network, hashing and waiting stay here, while prompts and status changes happen there. Each
// early return first posts a callback that clears the running flag; without that, later checks
// would be refused.
void App::_update_background(std::shared_ptr<UiRelay> relay, std::shared_ptr<UpdateRun> run) {
  ManifestResult res = fetch_manifest(run->cfg.manifest_url, 8, run->cfg.verify_ssl);
  if (!run->manual) {
    // Recorded whatever the fetch gave, so an unreachable server is asked at most once per interval.
    // An edit, so that neither the worker's saves since the check began nor a cycle running now lose it.
    try {
      // Failing to record the time is ignored: the check itself can still go on.
      edit_state([](MonitorState& st) { mark_checked(st); }, &run->config);
    } catch (...) {
    }
  }
  if (!res.manifest) {
    relay->post([run, err = q(res.error)](App& a) {
      a._update_check_running = false;
      if (run->manual) a.prompts_->error(QStringLiteral("업데이트 확인 실패"), err);
      a.set_status(kIdle);
    });
    return;
  }
  run->m = *res.manifest;
  relay->post([m = run->m](App& a) { a._last_manifest = m; });
  if (!is_newer(APP_VERSION, run->m.latest)) {
    relay->post([run](App& a) {
      a._update_check_running = false;
      if (run->manual)
        a.prompts_->info(kTitle, QStringLiteral("현재 최신 버전입니다.\n\n- 현재: ") +
                                     QString::fromUtf8(APP_VERSION) + QStringLiteral("\n- 최신: ") +
                                     q(run->m.latest));
      a.set_status(kIdle);
    });
    return;
  }

  run->message = update_prompt_text(run->m, APP_VERSION);
  // The prompt blocks the UI thread, not this one, which waits on the signal with a time limit.
  relay->post([run](App& a) { a._ask_update(run, false); });
  wait_for(kAnswerWait, &run->answered);
  std::string answer;
  {
    std::lock_guard lk(run->mu);
    // Decided under the same lock that _ask_update() takes to store its answer. Either the answer
    // got in first and is used, or expired is set and the late answer is dropped; both cannot
    // happen.
    if (!run->answered.is_set()) run->expired = true;
    answer = run->answer;
  }
  // After a timeout the answer is still empty, so it takes the same path as "cancel".
  if (answer != "update") {
    relay->post([run](App& a) {
      a.prompts_->dismiss();  // a question still open no longer counts
      if (run->m.mandatory) {
        a._update_check_running = false;
        a.set_status(kIdle);
        a.prompts_->warning(kMandatoryTitle, kMandatoryText);
        a._close_soon();
      } else {
        a._end_idle();
      }
    });
    return;
  }

  // Without a checksum nothing is downloaded. verify_sha256() is called with no file just to get
  // its error text.
  if (run->m.sha256.empty()) {
    const QString msg = q(verify_sha256({}, "").error);
    relay->post([msg](App& a) {
      a._update_check_running = false;
      a.prompts_->error(kTitle, msg);
      a.set_status(kIdle);
    });
    return;
  }

  run->path = installer_path(updates_folder(), run->m);
  std::error_code ec;
  // A file left from an earlier download is used only if its checksum matches this manifest;
  // otherwise the download below writes to the same path.
  if (std::filesystem::exists(run->path, ec) && verify_sha256(run->path, run->m.sha256).ok) {
    relay->post([](App& a) { a.set_status(QStringLiteral("기존 다운로드 파일을 재사용합니다.")); });
    relay->post([run](App& a) { a._run_existing(run); });
    relay->post([](App& a) { a._update_check_running = false; });
    return;
  }

  relay->post([run](App& a) {
    a.set_status(QStringLiteral("업데이트 파일 다운로드 중..."));
    a.progress_ = new DownloadProgressDialog(&a, QStringLiteral("업데이트 다운로드"));
    a.progress_->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once where exec() would block, so the callback can go on to signal that
    // the dialog is ready.
    a.progress_->open();
    emit a.download_dialog_opened(a.progress_);
    run->dialog_ready.set();
  });
  wait_for(kDialogWait, &run->dialog_ready);  // without the dialog the download runs unseen

  // Progress arrives on this thread and is passed on through the relay. The user may have closed
  // the dialog, so each callback looks for it again.
  UpdateResult dl = download_file(run->m.setup_url, run->path, 30, run->cfg.verify_ssl,
                                  [relay](std::uint64_t done, std::uint64_t total) {
                                    relay->post([done, total](App& a) {
                                      if (a.progress_) a.progress_->update_progress(done, total);
                                    });
                                  });
  if (!dl.ok) {
    relay->post([err = q(dl.error)](App& a) { a._fail(kTitle, err); });
    return;
  }
  UpdateResult ver = verify_sha256(run->path, run->m.sha256);
  if (!ver.ok) {
    relay->post([run, err = q(ver.error)](App& a) {
      // The rejected file is removed before the error is shown. Using the error_code form keeps a
      // failed removal from throwing and hiding that error.
      std::error_code rm;
      std::filesystem::remove(run->path, rm);
      a._fail(kTitle, err);
    });
    return;
  }
  relay->post([run](App& a) { a._run_downloaded(run); });
}

// Asks once or twice. Choosing the notes shows them and asks again with second set, which drops
// the notes button and adds a closing question, so it goes no deeper than one repeat.
void App::_ask_update(std::shared_ptr<UpdateRun> run, bool second) {
  const bool notes_offered = !second && (!run->m.notes_url.empty() || !run->m.notes.empty());
  const QString msg =
      second ? run->message + QStringLiteral("\n\n지금 업데이트 하시겠습니까?") : run->message;
  const std::string ans = prompts_->ask_update(kTitle, msg, notes_offered, run->m.mandatory);
  {
    // The lock is taken only after the prompt has returned: held during it, it would keep the
    // background from giving up on time. The block also frees it before the repeat below, which
    // locks the same mutex.
    std::lock_guard lk(run->mu);
    if (run->expired) return;
  }
  if (ans == "notes" && !second) {
    try {
      if (!run->m.notes_url.empty())
        prompts_->open_url(run->m.notes_url);
      else
        prompts_->info(QStringLiteral("릴리즈 노트"), q(run->m.notes));
    } catch (...) {
    }
    _ask_update(run, true);
    return;
  }
  std::lock_guard lk(run->mu);
  // Checked again because the wait can run out between the two locks.
  if (run->expired) return;
  run->answer = ans;
  run->answered.set();
}

void App::_launch(std::shared_ptr<UpdateRun> run) {
  // Checked again right before the start: the file may have changed while the question was open.
  UpdateResult r = verify_sha256(run->path, run->m.sha256);
  // The launcher runs only after the checksum holds, and either failure ends in the same error
  // prompt. On success the running flag is not cleared here, as the window is about to close.
  if (r.ok) r = launcher_(run->path);
  if (!r.ok) {
    _update_check_running = false;
    prompts_->error(kTitle, q(r.error));
    set_status(kIdle);
    return;
  }
  _close_soon();
}

// Refusing here closes the app when the update is mandatory, whereas _run_downloaded() goes back
// to idle in either case.
void App::_run_existing(std::shared_ptr<UpdateRun> run) {
  const QString text = QStringLiteral("업데이트 설치 파일이 이미 다운로드되어 있습니다.\n\n") +
                       QString::fromStdU16String(run->path.u16string()) +
                       QStringLiteral("\n\n설치 프로그램을 실행하면 앱이 종료됩니다.\n진행할까요?");
  if (!prompts_->ask_yes_no(kTitle, text)) {
    if (run->m.mandatory) {
      prompts_->warning(kMandatoryTitle, kMandatoryText);
      _close_soon();
    } else {
      _end_idle();
    }
    return;
  }
  _launch(run);
}

void App::_run_downloaded(std::shared_ptr<UpdateRun> run) {
  if (progress_) {
    progress_->close();
    progress_->deleteLater();
  }
  const QString text = QStringLiteral("다운로드 완료:\n") + QString::fromStdU16String(run->path.u16string()) +
                       QStringLiteral("\n\n설치 프로그램을 실행하면 앱이 종료됩니다.\n진행할까요?");
  if (!prompts_->ask_yes_no(kTitle, text)) {
    _end_idle();  // also for a mandatory update: the user can still run the file later
    return;
  }
  _launch(run);
}

// Fetches the manifest itself and leaves the running flag alone, so it works independently of a
// check in progress.
void App::open_release_notes() {
  const UpdateCfg cfg = _get_update_cfg();
  if (!cfg.enabled) {
    prompts_->info(kTitle, QStringLiteral("업데이트 기능이 비활성화되어 있습니다."));
    return;
  }
  if (cfg.manifest_url.empty()) {
    prompts_->warning(kTitle, QStringLiteral("매니페스트 URL이 설정되어 있지 않습니다.\n"
                                             "정보 → 업데이트 설정... 에서 URL을 입력해 주세요."));
    return;
  }
  std::thread([relay = relay_, cfg] {
    ManifestResult res;
    try {
      res = fetch_manifest(cfg.manifest_url, 8, cfg.verify_ssl);
    } catch (const std::exception& e) {
      // An exception is carried as the result's error text, so the callback handles it like a
      // failed fetch.
      res.error = e.what();
    }
    relay->post([res](App& a) {
      const QString title = QStringLiteral("릴리즈 노트");
      if (!res.manifest) {
        a.prompts_->error(title, res.error.empty() ? QStringLiteral("매니페스트 조회 실패") : q(res.error));
      } else if (!res.manifest->notes_url.empty()) {
        if (!a.prompts_->open_url(res.manifest->notes_url))
          a.prompts_->error(title, QStringLiteral("브라우저 열기 실패: 브라우저를 시작할 수 없습니다."));
      } else if (!res.manifest->notes.empty()) {
        a.prompts_->info(title, q(res.manifest->notes));
      } else {
        a.prompts_->info(title, QStringLiteral("릴리즈 노트 URL/내용이 없습니다."));
      }
    });
  }).detach();
}

DownloadProgressDialog* App::download_dialog() const { return progress_.data(); }

}  // namespace qv
