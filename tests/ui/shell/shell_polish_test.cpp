// What a first-time user reaches for: keyboard shortcuts and the 보기 menu, F5 to check now, check
// boxes that are not green while off, the about page's scroll bar, a donation panel that leaves the
// window usable.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScrollArea>
#include <QTest>
#include <atomic>
#include <memory>

#include "core/storage/paths.h"
#include "support/test_support.h"
#include "ui/kit/theme.h"
#include "ui/shell/app.h"
#include "ui/shell/donation_dialog.h"
#include "ui/shell/nav_items.h"
#include "ui/shell/page.h"
#include "ui/ui_test_support.h"
#include "ui/update/update_dialogs.h"

using namespace qv;

// Drives the real window through key presses, menu actions and dialogs, with a worker whose cycle
// does nothing. make_app() builds, shows and activates a window over the temporary folder from
// init(), and counts the workers made, which is how the F5 test sees a restart. Tests hold the
// window in a QPointer and delete it themselves, except the one for Ctrl+Q, where its
// disappearance is the result. Key presses need an active window, so those tests wait for
// activation first.
class ShellPolishTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::ScopedEnv> base_;
  // Shared with the worker factory, which holds its own reference instead of reaching back into
  // the test object.
  std::shared_ptr<std::atomic<int>> made_ = std::make_shared<std::atomic<int>>(0);

  App* make_app() {
    App::Options o;
    o.show_splash = false;
    o.startup_jobs = false;
    auto made = made_;
    o.make_worker = [made](Worker::UpdateCallback u, Worker::AlertCallback a, Worker::LogCallback l) {
      // Counted for each worker made: 1 after start-up, 2 after one restart.
      ++*made;
      auto w = std::make_shared<Worker>(std::move(u), std::move(a), std::move(l));
      // Returns at once without touching prices or the network, so the tests depend on the shell
      // alone.
      w->set_cycle([](const CycleCallbacks&) { return 600; });
      return w;
    };
    auto* app = new App(o);
    app->show();
    // Shortcuts are delivered to the active window only.
    QApplication::setActiveWindow(app);
    return app;
  }

 private slots:
  void init() {
    dir_ = std::make_unique<test::TempDir>();
    base_ = std::make_unique<test::ScopedEnv>("QV_BASE", dir_->str());
    // Must follow the change of QV_BASE, or the window would open on the paths read earlier.
    reload_paths();
    *made_ = 0;
  }
  void cleanup() {
    base_.reset();
    dir_.reset();
  }

  void view_menu_lists_the_pages_under_ctrl_digits() {
    QPointer<App> app = make_app();
    QVERIFY(QTest::qWaitForWindowActive(app));
    auto* view = app->findChild<QMenu*>("menu_view");
    QVERIFY(view);
    QCOMPARE(view->title(), QString("보기"));
    const QList<QAction*> menus = app->menuBar()->actions();
    QCOMPARE(menus.size(), 3);
    QCOMPARE(menus[1]->text(), QString("보기"));
    for (std::size_t i = 0; i < NAV_ITEMS.size(); ++i) {
      // Built from pointer and length, as the key is a view and need not end in a null character.
      const QString key =
          QString::fromUtf8(NAV_ITEMS[i].key.data(), static_cast<int>(NAV_ITEMS[i].key.size()));
      auto* a = app->findChild<QAction*>("act_page_" + key);
      QVERIFY2(a, qPrintable(key));
      // The digit is the position plus one: item 0 answers to Ctrl+1, item 2 to Ctrl+3.
      QCOMPARE(a->shortcut(), QKeySequence(QString("Ctrl+%1").arg(i + 1)));
      QVERIFY(a->text().contains(nav_label(NAV_ITEMS[i])));
    }
    QTest::keyClick(app, Qt::Key_3, Qt::ControlModifier);
    QCOMPARE(app->current_page(), std::string("chart"));
    QTest::keyClick(app, Qt::Key_8, Qt::ControlModifier);
    QCOMPARE(app->current_page(), std::string("about"));
    // The dashboard comes last, after two other pages, so that arriving there proves the shortcut
    // and not the start page.
    QTest::keyClick(app, Qt::Key_1, Qt::ControlModifier);
    QCOMPARE(app->current_page(), std::string("dashboard"));
    delete app.data();
  }

  void f5_restarts_the_worker() {
    QPointer<App> app = make_app();
    QVERIFY(QTest::qWaitForWindowActive(app));
    QV_TRY_VERIFY(app->_worker != nullptr);
    QCOMPARE(made_->load(), 1);
    QCOMPARE(app->findChild<QAction*>("act_check_now")->shortcut(), QKeySequence(Qt::Key_F5));
    QTest::keyClick(app, Qt::Key_F5);
    // A second worker made is not enough: it must also be installed, with no restart left pending.
    QV_TRY_VERIFY(made_->load() == 2 && app->_worker != nullptr && !app->restart_pending());
    delete app.data();
  }

  void ctrl_q_quits() {
    QPointer<App> app = make_app();
    QVERIFY(QTest::qWaitForWindowActive(app));
    QCOMPARE(app->findChild<QAction*>("act_quit")->shortcut(), QKeySequence(QString("Ctrl+Q")));
    QTest::keyClick(app, Qt::Key_Q, Qt::ControlModifier);
    QV_TRY_VERIFY(app.isNull());  // closed and deleted
  }

  void an_unchecked_box_is_not_green() {
    QPointer<App> app = make_app();
    {
      // On the stack with the window as parent, so the inner scope has to end before the window is
      // deleted; otherwise the window would delete the dialog as its child.
      UpdateSettingsDialog dlg(app, app);
      const auto boxes = dlg.findChildren<QCheckBox*>();
      QVERIFY(!boxes.isEmpty());
      for (QCheckBox* b : boxes) {
        b->setChecked(false);
        // The dialog is not shown, so the style has to be applied by hand before the palette tells
        // the final colour.
        b->ensurePolished();
        QCOMPARE(b->palette().color(QPalette::WindowText), C.text.q());
      }
    }
    delete app.data();
  }

  void about_page_scrolls_only_when_needed() {
    QPointer<App> app = make_app();
    auto* area = app->page("about")->findChild<QScrollArea*>();
    QVERIFY(area);
    QCOMPARE(area->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    delete app.data();
  }

  void donation_panel_leaves_the_window_usable() {
    QPointer<App> app = make_app();
    QVERIFY(QTest::qWaitForWindowActive(app));
    QPointer<QDialog> dlg = show_donation_dialog(app);
    QVERIFY(dlg);
    QVERIFY(dlg->isVisible());
    QVERIFY(!dlg->isModal());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    // A second call returns the same panel while the first is open.
    QCOMPARE(show_donation_dialog(app), dlg.data());  // one panel at a time
    app->_switch_page("stocks");
    QCOMPARE(app->current_page(), std::string("stocks"));
    dlg->close();
    // Closing also destroys the panel, which the QPointer shows by turning null once events have
    // run.
    QV_TRY_VERIFY(dlg.isNull());
    delete app.data();
  }
};

QTEST_MAIN(ShellPolishTest)
#include "shell_polish_test.moc"
