// The update check flow against the loopback update server, with every question answered by the test.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/base/clock.h"
#include "core/base/sha256.h"
#include "core/storage/config.h"
#include "core/storage/paths.h"
#include "core/storage/state.h"
#include "fakes/update_fake.h"
#include "support/test_support.h"
#include "ui/shell/app.h"
#include "ui/ui_test_support.h"
#include "ui/update/update_dialogs.h"

using namespace qv;
namespace fs = std::filesystem;

namespace {

// One recorded prompt. The flags are filled in only by ask_update, and a url entry carries the
// address in text and leaves the title empty.
struct Call {
  std::string kind;  // info, warning, error, yes_no, update, url
  QString title;
  QString text;
  bool has_notes = false;
  bool mandatory = false;
};

// Answers every question from a script and records what the window showed.
class ScriptedPrompts : public Prompts {
 public:
  // These point into the fixture rather than holding copies, so a test can still read the record
  // after the window, which owns this object, has been deleted.
  std::vector<Call>* calls;
  std::deque<std::string>* update_answers;
  std::deque<bool>* yes_no_answers;
  // Optional hook that runs after the question is recorded and before its answer is taken, so a
  // test can hold the answer back.
  std::function<void()> before_update_answer;

  ScriptedPrompts(std::vector<Call>* c, std::deque<std::string>* u, std::deque<bool>* y)
      : calls(c), update_answers(u), yes_no_answers(y) {}

  void info(const QString& t, const QString& x) override { calls->push_back({"info", t, x}); }
  void warning(const QString& t, const QString& x) override { calls->push_back({"warning", t, x}); }
  void error(const QString& t, const QString& x) override { calls->push_back({"error", t, x}); }
  // Answers are used up from the front, one per question. An exhausted script answers no, so a
  // question the test did not plan for never agrees to anything.
  bool ask_yes_no(const QString& t, const QString& x) override {
    calls->push_back({"yes_no", t, x});
    if (yes_no_answers->empty()) return false;
    bool a = yes_no_answers->front();
    yes_no_answers->pop_front();
    return a;
  }
  // Works like ask_yes_no, with "cancel" as the answer once the script is empty. The two flags are
  // recorded so that tests can check which buttons the flow asked for.
  std::string ask_update(const QString& t, const QString& x, bool notes, bool mandatory) override {
    calls->push_back({"update", t, x, notes, mandatory});
    if (before_update_answer) before_update_answer();
    if (update_answers->empty()) return "cancel";
    std::string a = update_answers->front();
    update_answers->pop_front();
    return a;
  }
  // Reports success without opening a browser; the address ends up in the record's text.
  bool open_url(const std::string& u) override {
    calls->push_back({"url", {}, QString::fromStdString(u)});
    return true;
  }
  // Nothing to close, because the scripted questions return their answers at once and leave no box
  // on screen.
  void dismiss() override {}
};

// Expected text of the warning that comes before the window closes over a mandatory update; it has
// to match character for character.
const QString kMandatory = "이 버전은 필수 업데이트가 필요합니다.\n업데이트 후 다시 실행해 주세요.";

}  // namespace

// Runs the whole flow in a real window, with a temporary data folder, a local server and scripted
// answers. Qt Test calls init() before and cleanup() after each test slot, so no test sees
// another's files, answers or recorded calls.
class UpdateFlowTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> dir_;
  // Redirects QV_BASE to dir_ for one test, so it has to be released before the folder is.
  std::unique_ptr<test::ScopedEnv> base_;
  std::unique_ptr<test::UpdateFake> fake_;
  // Turns null by itself when the window is deleted, which is how the tests notice that the flow
  // closed it.
  QPointer<App> app_;
  std::vector<Call> calls_;
  std::deque<std::string> update_answers_;
  std::deque<bool> yes_no_;
  std::vector<fs::path> launched_;
  // Borrowed: set_prompts takes over the ownership, so this may be used only while the window is
  // alive.
  ScriptedPrompts* prompts_ = nullptr;

  // Loads, changes and saves the configuration, leaving the other keys as they were. Some tests
  // call it again after the window exists and expect the next check to use the new address.
  void configure(const std::string& manifest_url, bool auto_check = true) {
    Config cfg = load_config();
    cfg["update_manifest_url"] = manifest_url;
    cfg["update_auto_check"] = auto_check;
    cfg["update_auto_min_interval_hours"] = 6;
    save_config(cfg);
  }

  void set_manifest(const Json& m) { fake_->set_manifest(m.dump()); }

  fs::path updates() const { return fs::path(dir_->str()) / "updates"; }

  // Waits until the flow went back to idle or the window closed.
  bool settle() {
    // Keeps the event loop running while it waits and returns false after 30 seconds. The null
    // test comes first because the flow may delete the window, and the flag must not be read after
    // that.
    return QTest::qWaitFor([&] { return app_.isNull() || !app_->_update_check_running; }, 30000);
  }

  // Reduces the record to its kinds in order. Comparing the whole list makes a test fail on an
  // extra, missing or reordered prompt, not just on a wrong one.
  std::vector<std::string> kinds() const {
    std::vector<std::string> k;
    for (const auto& c : calls_) k.push_back(c.kind);
    return k;
  }

 private slots:
  // The order matters: QV_BASE has to point at the new folder before reload_paths(), and the paths
  // have to be reloaded before configure() saves and the window is built, or the test would work
  // on the wrong files.
  void init() {
    dir_ = std::make_unique<test::TempDir>();
    base_ = std::make_unique<test::ScopedEnv>("QV_BASE", dir_->str());
    reload_paths();
    fake_ = std::make_unique<test::UpdateFake>();
    configure(fake_->manifest_url());
    calls_.clear();
    update_answers_.clear();
    yes_no_.clear();
    launched_.clear();
    // With splash, worker and startup jobs off, each test starts its own update check.
    App::Options o;
    o.show_splash = false;
    o.start_worker = false;
    o.startup_jobs = false;
    app_ = new App(o);
    auto p = std::make_unique<ScriptedPrompts>(&calls_, &update_answers_, &yes_no_);
    prompts_ = p.get();
    app_->set_prompts(std::move(p));
    // Stands in for starting the installer: it notes the path and reports success, so the flow
    // goes on as if the program had been launched.
    app_->set_launcher([this](const fs::path& path) {
      launched_.push_back(path);
      return UpdateResult{true, {}};
    });
  }

  // The window may already be gone if the flow closed it. It goes before the server it talks to,
  // pending events are handled in between, and the environment is restored before the folder is
  // removed.
  void cleanup() {
    if (app_) delete app_.data();
    QCoreApplication::processEvents();
    fake_.reset();
    base_.reset();
    dir_.reset();
  }

  void manual_check_when_up_to_date() {
    // The manifest offers exactly APP_VERSION, so an equal version must not count as newer.
    set_manifest({{"latest", "2.2.2"}, {"setup_url", fake_->url("/files/setup.exe")}});
    app_->check_for_updates(true);
    // Read before the event loop runs again, so the text has to be set within check_for_updates()
    // itself.
    QCOMPARE(app_->status_text(), QString("업데이트 확인 중..."));
    QVERIFY(settle());
    QCOMPARE(kinds(), std::vector<std::string>{"info"});
    QCOMPARE(calls_[0].title, QString("업데이트"));
    QCOMPARE(calls_[0].text, QString("현재 최신 버전입니다.\n\n- 현재: 2.2.2\n- 최신: 2.2.2"));
    QCOMPARE(app_->status_text(), QString("대기 중"));
  }

  void automatic_check_is_silent_and_recorded_even_when_unreachable() {
    // Loopback port 9 is expected to have no listener, so the fetch fails without leaving the
    // machine.
    configure("http://127.0.0.1:9/download/version.json");
    app_->check_for_updates(false);
    QVERIFY(app_->_update_check_running);
    QVERIFY(settle());
    QVERIFY(calls_.empty());
    // Retried, since the state file may be written slightly later than the running flag drops. A
    // failed check has to leave its time behind too, or each automatic check would try the dead
    // address again.
    QV_TRY_VERIFY(load_state().to_json().contains("_update_last_check_ts"));
    // Right after, the next automatic check is throttled and does nothing at all.
    app_->check_for_updates(false);
    QVERIFY(!app_->_update_check_running);
  }

  void automatic_check_within_the_interval_fetches_nothing() {
    // Version 9.0.0 would certainly raise a prompt if the manifest were read, so the silence shows
    // that the check stopped earlier.
    set_manifest({{"latest", "9.0.0"}, {"setup_url", fake_->url("/files/setup.exe")}});
    MonitorState st = load_state();
    Json j = st.to_json();
    // The stored time is in seconds since the epoch. Two hours back is 7200 seconds, well inside
    // the configured 6 hours (21600 seconds), so no check is due.
    j["_update_last_check_ts"] =
        std::chrono::duration<double>(qv::now().time_since_epoch()).count() - 2 * 3600;
    save_state(MonitorState::from_json(j));
    app_->check_for_updates(false);
    QVERIFY(!app_->_update_check_running);
    QCOMPARE(fake_->hits("/download/version.json"), 0);
  }

  // The same dead address as in the automatic case, but a check the user asked for has to report
  // the failure.
  void manual_check_against_unreachable_server() {
    configure("http://127.0.0.1:9/download/version.json");
    app_->check_for_updates(true);
    QVERIFY(settle());
    QCOMPARE(kinds(), std::vector<std::string>{"error"});
    QCOMPARE(calls_[0].title, QString("업데이트 확인 실패"));
    // Only the start is compared, because the rest of the message depends on the network error.
    QVERIFY2(calls_[0].text.startsWith("매니페스트 조회 실패:"), qPrintable(calls_[0].text));
    QCOMPARE(app_->status_text(), QString("대기 중"));
  }

  void a_second_manual_check_while_one_runs_is_refused() {
    // Set by hand to imitate a running check without any network traffic. No real flow will clear
    // it, so the test does so at the end.
    app_->_update_check_running = true;
    app_->check_for_updates(true);
    QCOMPARE(kinds(), std::vector<std::string>{"info"});
    QCOMPARE(calls_[0].text, QString("이미 업데이트 확인 중입니다."));
    app_->_update_check_running = false;
  }

  void no_manifest_address_offers_the_settings() {
    // An address of blanks counts as none. The automatic check then stays silent, while the manual
    // one asks; the script is empty, so the answer is no and the settings stay closed.
    configure("   ");
    app_->check_for_updates(false);
    QVERIFY(calls_.empty());
    app_->check_for_updates(true);
    QCOMPARE(kinds(), std::vector<std::string>{"yes_no"});
    QCOMPARE(
        calls_[0].text,
        QString("업데이트 매니페스트 URL이 설정되어 있지 않습니다.\n\n정보 → 업데이트 설정... 을 열까요?"));
  }

  void newer_version_declined() {
    // The notes are longer than the prompt shows: of 1300 characters only the first 1200 may
    // appear, while open_release_notes() shows its text uncut.
    const std::string notes(1300, 'n');
    set_manifest({{"latest", "2.3.0"},
                  {"setup_url", fake_->url("/files/setup.exe")},
                  {"notes", notes},
                  {"sha256", std::string(64, 'a')}});
    fake_->set_file("/files/setup.exe", "installer");
    update_answers_ = {"cancel"};
    app_->check_for_updates(true);
    QVERIFY(settle());
    QCOMPARE(kinds(), std::vector<std::string>{"update"});
    QCOMPARE(calls_[0].title, QString("업데이트"));
    QCOMPARE(calls_[0].text, "새 버전이 있습니다.\n- 현재: 2.2.2\n- 최신: 2.3.0\n\n[변경사항]\n" +
                                 QString::fromStdString(std::string(1200, 'n')));
    QVERIFY(calls_[0].has_notes);
    QVERIFY(!calls_[0].mandatory);
    // The installer is available on the server, so zero requests show that nothing is fetched
    // before the user agrees.
    QCOMPARE(fake_->hits("/files/setup.exe"), 0);
    QCOMPARE(app_->status_text(), QString("대기 중"));
    QVERIFY(!app_.isNull());
  }

  void notes_then_a_second_question_without_notes() {
    set_manifest({{"latest", "2.3.0"},
                  {"setup_url", fake_->url("/files/setup.exe")},
                  {"notes_url", "http://127.0.0.1:9/notes"},
                  {"sha256", std::string(64, 'a')}});
    // Choosing the notes opens their address and asks again. The second question has no notes
    // button, so this answer cannot repeat, and its text gains a closing line.
    update_answers_ = {"notes", "cancel"};
    // An automatic check asks too when it finds a newer version; it is silent only when there is
    // nothing to offer or the fetch fails.
    app_->check_for_updates(false);
    QVERIFY(settle());
    QCOMPARE(kinds(), (std::vector<std::string>{"update", "url", "update"}));
    QCOMPARE(calls_[1].text, QString("http://127.0.0.1:9/notes"));
    QCOMPARE(calls_[2].text, calls_[0].text + "\n\n지금 업데이트 하시겠습니까?");
    QVERIFY(calls_[0].has_notes);
    QVERIFY(!calls_[2].has_notes);
  }

  void mandatory_update_declined_closes_the_window() {
    // A version with two parts has to compare as well: 3.0 is newer than 2.2.2.
    set_manifest({{"latest", "3.0"},
                  {"setup_url", fake_->url("/files/setup.exe")},
                  {"mandatory", true},
                  {"sha256", std::string(64, 'a')}});
    update_answers_ = {"cancel"};  // also what closing the prompt by its title bar answers
    app_->check_for_updates(true);
    // The fixture's record outlives the window, so the prompts can still be checked after this
    // point.
    QV_TRY_VERIFY(app_.isNull());
    QCOMPARE(kinds(), (std::vector<std::string>{"update", "warning"}));
    QVERIFY(calls_[0].mandatory);
    QCOMPARE(calls_[1].title, QString("업데이트 필요"));
    QCOMPARE(calls_[1].text, kMandatory);
    QVERIFY(launched_.empty());
  }

  void mandatory_update_unanswered_in_time_closes_the_window() {
    set_manifest({{"latest", "3.0"},
                  {"setup_url", fake_->url("/files/setup.exe")},
                  {"mandatory", true},
                  {"sha256", std::string(64, 'a')}});
    fake_->set_file("/files/setup.exe", "installer");
    LocalTime start;
    start.year = 2025;
    // Replaces the clock for this test, so that the 18 seconds pass in fake time and the test does
    // not really wait for them.
    ScopedFakeTime time(start);
    // The answer comes only after the 18-second wait is over, and is not acted on.
    prompts_->before_update_answer = [&time] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (time.clock().waited() < std::chrono::seconds(18) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    };
    // Were this late answer obeyed, the installer would be requested; the zero hits below rule
    // that out.
    update_answers_ = {"update"};
    app_->check_for_updates(true);
    QV_TRY_VERIFY(app_.isNull());
    QCOMPARE(kinds(), (std::vector<std::string>{"update", "warning"}));
    QCOMPARE(fake_->hits("/files/setup.exe"), 0);
  }

  // Without a sha256 entry the user is still asked, but accepting ends in an error before any
  // download. The file is on the server, so a request would have been served and counted.
  void manifest_without_digest_runs_nothing() {
    set_manifest({{"latest", "2.3.0"}, {"setup_url", fake_->url("/files/setup.exe")}});
    fake_->set_file("/files/setup.exe", "installer");
    update_answers_ = {"update"};
    app_->check_for_updates(true);
    QVERIFY(settle());
    QCOMPARE(kinds(), (std::vector<std::string>{"update", "error"}));
    QCOMPARE(calls_[1].title, QString("업데이트"));
    QVERIFY(calls_[1].text.contains("SHA256"));
    QCOMPARE(fake_->hits("/files/setup.exe"), 0);
    QVERIFY(launched_.empty());
  }

  void matching_installer_is_reused_not_downloaded() {
    const std::string bytes = "existing installer bytes";
    fs::create_directories(updates());
    // The name equals the last part of the setup address, which is where the flow looks for an
    // earlier download. The digest in the manifest is computed from these same bytes, so the file
    // is accepted as it is.
    test::write_file(updates() / "Quorvane_Setup_2.3.0.exe", bytes);
    set_manifest({{"latest", "2.3.0"},
                  {"setup_url", fake_->url("/files/Quorvane_Setup_2.3.0.exe")},
                  {"sha256", sha256_hex(bytes)},
                  {"mandatory", false}});
    update_answers_ = {"update"};
    yes_no_ = {true};
    app_->check_for_updates(true);
    QV_TRY_VERIFY(app_.isNull());  // the installer started, so the window closes
    QCOMPARE(kinds(), (std::vector<std::string>{"update", "yes_no"}));
    // Only the beginning and the end of the question are pinned; the part between them is left
    // open.
    QVERIFY(calls_[1].text.startsWith("업데이트 설치 파일이 이미 다운로드되어 있습니다.\n\n"));
    QVERIFY(calls_[1].text.endsWith("\n\n설치 프로그램을 실행하면 앱이 종료됩니다.\n진행할까요?"));
    QCOMPARE(fake_->hits("/files/Quorvane_Setup_2.3.0.exe"), 0);
    QCOMPARE(launched_.size(), size_t(1));
    QCOMPARE(launched_[0].filename().string(), std::string("Quorvane_Setup_2.3.0.exe"));
  }

  // Saying no to a file that was already there counts as refusing the mandatory update, so the
  // warning appears and the window closes. After a fresh download the same answer leaves it open.
  void reused_mandatory_installer_declined_closes_the_window() {
    const std::string bytes = "existing installer bytes";
    fs::create_directories(updates());
    test::write_file(updates() / "setup.exe", bytes);
    set_manifest({{"latest", "2.3.0"},
                  {"setup_url", fake_->url("/files/setup.exe")},
                  {"sha256", sha256_hex(bytes)},
                  {"mandatory", true}});
    update_answers_ = {"update"};
    yes_no_ = {false};
    app_->check_for_updates(true);
    QV_TRY_VERIFY(app_.isNull());
    QCOMPARE(kinds(), (std::vector<std::string>{"update", "yes_no", "warning"}));
    QCOMPARE(calls_[2].text, kMandatory);
    QVERIFY(launched_.empty());
  }

  void stale_installer_is_downloaded_again_and_run() {
    const std::string bytes(300000, 'x');
    fs::create_directories(updates());
    // The file has the right name but the wrong content, so its digest differs from the manifest
    // and it has to be fetched again and overwritten.
    test::write_file(updates() / "setup.exe", "an older, different file");
    set_manifest({{"latest", "2.3.0"},
                  {"setup_url", fake_->url("/files/setup.exe")},
                  {"sha256", sha256_hex(bytes)},
                  {"mandatory", true}});
    // The last argument decides whether the size is known to the client; with true, the progress
    // can show a percentage and a total.
    fake_->set_file("/files/setup.exe", bytes, true);
    QStringList progress;
    // The dialog is created inside the flow, so the test attaches to it through this signal, in
    // time for the progress reports.
    connect(app_, &App::download_dialog_opened, this, [&](DownloadProgressDialog* d) {
      QCOMPARE(d->windowTitle(), QString("업데이트 다운로드"));
      connect(d, &DownloadProgressDialog::progressed, this,
              [&](const QString& s, const QString& det) { progress << s + " | " + det; });
    });
    update_answers_ = {"update"};
    yes_no_ = {false};  // declining a fresh download keeps the window open, even when mandatory
    app_->check_for_updates(true);
    QVERIFY(settle());
    QVERIFY(!app_.isNull());
    QCOMPARE(kinds(), (std::vector<std::string>{"update", "yes_no"}));
    QVERIFY(calls_[1].text.startsWith("다운로드 완료:\n"));
    QCOMPARE(fake_->hits("/files/setup.exe"), 1);
    QCOMPARE(test::read_file(updates() / "setup.exe"), bytes);
    QVERIFY(!progress.isEmpty());
    // 300000 bytes divided by 1048576 is about 0.286, shown as 0.3MB.
    QCOMPARE(progress.last(), QString("업데이트 파일 다운로드 중... 100% | 0.3MB / 0.3MB"));
    QCOMPARE(app_->status_text(), QString("대기 중"));
    QVERIFY(launched_.empty());
  }

  // The digest belongs to other bytes than those served. The download has to be removed, so that
  // it is not left under the installer's name, and the window stays open and idle.
  void digest_mismatch_deletes_the_download() {
    set_manifest({{"latest", "2.3.0"},
                  {"setup_url", fake_->url("/files/setup.exe")},
                  {"sha256", sha256_hex("what the maker built")}});
    fake_->set_file("/files/setup.exe", "something else arrived");
    update_answers_ = {"update"};
    app_->check_for_updates(true);
    QVERIFY(settle());
    QCOMPARE(kinds(), (std::vector<std::string>{"update", "error"}));
    QCOMPARE(calls_[1].text, QString("SHA256 해시가 일치하지 않습니다. (다운로드 파일 손상 가능)"));
    QVERIFY(!fs::exists(updates() / "setup.exe"));
    QVERIFY(launched_.empty());
    QCOMPARE(app_->status_text(), QString("대기 중"));
  }

  void download_without_length_shows_growing_megabytes() {
    // Two megabytes of 1048576 bytes and 100 more: the last report still rounds to 2.0MB.
    const std::string bytes(2 * 1024 * 1024 + 100, 'y');
    set_manifest(
        {{"latest", "2.3.0"}, {"setup_url", fake_->url("/files/setup.exe")}, {"sha256", sha256_hex(bytes)}});
    fake_->set_file("/files/setup.exe", bytes, false);
    QStringList progress;
    // Collected over all reports with |=, so a single switch to a percentage bar is enough to fail
    // the test.
    bool ever_determinate = false;
    connect(app_, &App::download_dialog_opened, this, [&](DownloadProgressDialog* d) {
      connect(d, &DownloadProgressDialog::progressed, this, [&, d](const QString& s, const QString& det) {
        progress << s + " | " + det;
        ever_determinate |= d->determinate();
      });
    });
    update_answers_ = {"update"};
    yes_no_ = {true};
    app_->check_for_updates(true);
    QV_TRY_VERIFY(app_.isNull());  // the installer ran, so the window closed
    QVERIFY(!progress.isEmpty());
    QVERIFY(!ever_determinate);
    // A slash would mean that a total was shown although none is known.
    for (const auto& p : progress)
      QVERIFY2(p.startsWith("업데이트 파일 다운로드 중... | ") && !p.contains("/"), qPrintable(p));
    QCOMPARE(progress.last(), QString("업데이트 파일 다운로드 중... | 2.0MB"));
    QCOMPARE(launched_.size(), size_t(1));
  }

  void release_notes_show_the_whole_text() {
    const std::string notes(1500, 'r');
    set_manifest({{"latest", "2.3.0"}, {"setup_url", fake_->url("/x")}, {"notes", notes}});
    app_->open_release_notes();
    // Retried because the manifest is fetched first and the box appears only after that.
    QV_TRY_COMPARE(calls_.size(), size_t(1));
    QCOMPARE(calls_[0].kind, std::string("info"));
    QCOMPARE(calls_[0].title, QString("릴리즈 노트"));
    QCOMPARE(calls_[0].text.size(), 1500);
  }
};

// Tests the dialogs and the settings reader directly, without the window or the server.
class UpdateDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row gives the two flags, the button to press and the expected answer. An empty button
  // name means closing the dialog by its title bar; that row is mandatory, so there is no cancel
  // button, yet the answer is still "cancel".
  void prompt_buttons_and_answers_data() {
    QTest::addColumn<bool>("notes");
    QTest::addColumn<bool>("mandatory");
    QTest::addColumn<QString>("click");
    QTest::addColumn<QString>("answer");
    QTest::newRow("update") << true << false << "upd_prompt_update"
                            << "update";
    QTest::newRow("notes") << true << false << "upd_prompt_notes"
                           << "notes";
    QTest::newRow("cancel") << false << false << "upd_prompt_cancel"
                            << "cancel";
    QTest::newRow("title bar") << false << true << ""
                               << "cancel";
  }
  void prompt_buttons_and_answers() {
    QFETCH(bool, notes);
    QFETCH(bool, mandatory);
    QFETCH(QString, click);
    QFETCH(QString, answer);
    UpdatePromptDialog dlg(nullptr, "업데이트", "새 버전이 있습니다.", notes, mandatory);
    // The buttons are looked up by object name: the notes button exists only if there are notes,
    // the cancel button only if the update is optional.
    QCOMPARE(dlg.findChild<QPushButton*>("upd_prompt_notes") != nullptr, notes);
    QCOMPARE(dlg.findChild<QPushButton*>("upd_prompt_cancel") != nullptr, !mandatory);
    // Queued before show_modal() blocks, so it runs inside the dialog's own event loop. Clicking
    // directly would come before the dialog is shown, and clicking after the call would never be
    // reached.
    QTimer::singleShot(0, &dlg, [&] {
      if (click.isEmpty())
        dlg.reject();
      else
        dlg.findChild<QPushButton*>(click)->click();
    });
    QCOMPARE(QString::fromStdString(dlg.show_modal()), answer);
  }

  void progress_texts() {
    DownloadProgressDialog d(nullptr);
    QCOMPARE(d.windowTitle(), QString("다운로드"));
    QCOMPARE(d.status_label()->text(), QString("다운로드 준비 중..."));
    QCOMPARE(d.bar()->maximum(), 0);  // busy
    // A total of 0 means that the size is unknown: the bar stays busy and only the amount is
    // shown, here 1572864 / 1048576 = 1.5.
    d.update_progress(1572864, 0);
    QCOMPARE(d.status_label()->text(), QString("업데이트 파일 다운로드 중..."));
    QCOMPARE(d.detail_label()->text(), QString("1.5MB"));
    QVERIFY(!d.determinate());
    d.update_progress(1048576, 2097152);
    QVERIFY(d.determinate());
    QCOMPARE(d.bar()->maximum(), 2097152);
    QCOMPARE(d.bar()->value(), 1048576);
    QCOMPARE(d.status_label()->text(), QString("업데이트 파일 다운로드 중... 50%"));
    QCOMPARE(d.detail_label()->text(), QString("1.0MB / 2.0MB"));
    // One byte short of the end is 99.99995 percent. It is cut to 99, not rounded, so 100% appears
    // only when everything has arrived.
    d.update_progress(2097151, 2097152);
    QCOMPARE(d.status_label()->text(), QString("업데이트 파일 다운로드 중... 99%"));
  }

  void settings_dialog_saves_into_the_configuration() {
    test::TempDir dir;
    test::ScopedEnv base("QV_BASE", dir.str());
    reload_paths();
    Config cfg = load_config();
    // Starts from an empty address and disabled updates. The dialog has to offer the default
    // address in place of the empty one, and saving has to switch updates on again.
    cfg["update_manifest_url"] = "";
    cfg["update_enabled"] = false;
    save_config(cfg);
    UpdateSettingsDialog dlg(nullptr);
    auto* url = dlg.findChild<QLineEdit*>("upd_url");
    QCOMPARE(url->text().toStdString(), default_update_manifest_url());
    // The blanks around the address have to be gone in the saved file.
    url->setText("  https://example.test/download/version.json  ");
    dlg.findChild<QCheckBox*>("upd_auto")->setChecked(false);
    dlg.findChild<QCheckBox*>("upd_verify")->setChecked(false);
    dlg.findChild<QSpinBox*>("upd_hours")->setValue(12);
    QVERIFY(dlg.save());
    const Config saved = load_config();
    QCOMPARE(saved["update_enabled"].get<bool>(), true);
    QCOMPARE(saved["update_manifest_url"].get<std::string>(),
             std::string("https://example.test/download/version.json"));
    QCOMPARE(saved["update_auto_check"].get<bool>(), false);
    QCOMPARE(saved["update_verify_ssl"].get<bool>(), false);
    QCOMPARE(saved["update_auto_min_interval_hours"].get<int>(), 12);
  }

  // Covers cleaning and defaults: the address is trimmed and a missing auto-check entry counts as
  // on. An empty configuration gives an empty address, unlike the dialog, which fills in the
  // default.
  void update_settings_read_from_configuration() {
    Json cfg = {{"update_enabled", true},
                {"update_manifest_url", " http://h/v.json "},
                {"update_auto_min_interval_hours", 0},
                {"update_verify_ssl", false}};
    UpdateCfg u = update_cfg_from(cfg);
    QCOMPARE(u.manifest_url, std::string("http://h/v.json"));
    QCOMPARE(u.min_interval_hours, 6);  // a stored 0 counts as 6
    QVERIFY(!u.verify_ssl);
    QVERIFY(u.auto_check);
    QCOMPARE(update_cfg_from(Json::object()).manifest_url, std::string());
  }
};

// One QApplication serves both classes and has to exist before any widget. qExec returns the
// number of failures, so the combined value is zero only if both runs pass; otherwise it is not a
// count.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int rc = 0;
  {
    UpdateDialogsTest t;
    rc |= QTest::qExec(&t, argc, argv);
  }
  {
    UpdateFlowTest t;
    rc |= QTest::qExec(&t, argc, argv);
  }
  return rc;
}

#include "update_flow_test.moc"
