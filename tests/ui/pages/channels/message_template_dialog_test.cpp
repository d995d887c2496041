// The editor of the configuration's own message templates.
#include "ui/pages/channels/message_template_dialog.h"

#include <QCheckBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "core/storage/config.h"
#include "core/storage/paths.h"
#include "support/test_support.h"
#include "ui/ui_test_support.h"

using namespace qv;

namespace {

// Checks that the template editor loads the stored texts, keeps edits per key while the selection
// moves, and writes them back only on save. Each test first builds a Rig, which points the program
// at a temporary directory and saves a prepared configuration there, and then opens the dialog,
// which takes its contents from that file. Widgets are reached by object name, and results are
// read back with load_config(). The Rig has to exist before the dialog and outlive it.
struct Rig {
  test::TempDir dir;
  // Members are initialised in order, so the directory exists before its path is used, and the
  // variables are set before the constructor body calls reload_paths().
  test::ScopedEnv base{"QV_BASE", dir.str()};
  test::ScopedEnv portfolio{"QV_PORTFOLIO", std::nullopt};
  explicit Rig(const Json& changes = Json::object(), bool drop_templates = false) {
    reload_paths();
    Config cfg = default_config();
    if (drop_templates) cfg.erase("message_templates");
    // Top-level keys are replaced whole, not merged. Passing message_templates with only "crash"
    // therefore removes the other eight defaults, while passing nothing keeps all nine.
    for (auto it = changes.begin(); it != changes.end(); ++it) cfg[it.key()] = it.value();
    save_config(cfg);
  }
};

QPlainTextEdit* box(QWidget* d) { return d->findChild<QPlainTextEdit*>("tpl_text"); }
QListWidget* keys(QWidget* d) { return d->findChild<QListWidget*>("tpl_keys"); }
void click(QWidget* d, const char* name) { d->findChild<QPushButton*>(name)->click(); }

}  // namespace

class MessageTemplateDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // A configuration without the map shows the built-in texts, and saving without an edit writes
  // all nine of them out, with the switch still off.
  void without_a_map_shows_and_saves_the_nine_defaults() {
    Rig rig(Json::object(), true);
    test::ScriptedPrompts prompts;
    MessageTemplateDialog dlg(nullptr, prompts);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("내부 메시지 양식(템플릿) 설정"));
    QCOMPARE(keys(&dlg)->count(), 9);
    QCOMPARE(keys(&dlg)->item(0)->text(), QStringLiteral("trail_trigger"));
    QCOMPARE(box(&dlg)->toPlainText().toStdString(), default_template_text("trail_trigger"));
    QVERIFY(!dlg.findChild<QCheckBox*>("tpl_enabled")->isChecked());
    click(&dlg, "tpl_save");
    QVERIFY(dlg.saved());
    const Config cfg = load_config();
    QVERIFY(cfg["message_templates"] == default_config()["message_templates"]);
    QCOMPARE(cfg["message_templates_enabled"].get<bool>(), false);
  }

  void only_crash_shows_eight_empty_boxes_and_keeps_what_was_typed() {
    Rig rig(Json{{"message_templates", {{"crash", "{name} 급락!"}}}, {"message_templates_enabled", true}});
    test::ScriptedPrompts prompts;
    MessageTemplateDialog dlg(nullptr, prompts);
    QVERIFY(dlg.findChild<QCheckBox*>("tpl_enabled")->isChecked());
    // A key missing from an existing map shows an empty box, not the built-in text. Defaults stand
    // in only when the whole map is absent.
    for (int r = 0; r < 8; ++r) {
      keys(&dlg)->setCurrentRow(r);
      QCOMPARE(box(&dlg)->toPlainText(), QString());
    }
    keys(&dlg)->setCurrentRow(8);
    QCOMPARE(box(&dlg)->toPlainText(), QStringLiteral("{name} 급락!"));

    keys(&dlg)->setCurrentRow(1);  // trail_near
    QTest::keyClicks(box(&dlg), "near {name}");
    // Leaving the row and coming back shows that the typed text is held per key before anything is
    // saved.
    keys(&dlg)->setCurrentRow(0);
    keys(&dlg)->setCurrentRow(1);
    QCOMPARE(box(&dlg)->toPlainText(), QStringLiteral("near {name}"));
    dlg.findChild<QCheckBox*>("tpl_enabled")->setChecked(false);
    click(&dlg, "tpl_save");
    const Config cfg = load_config();
    // Exact equality also proves that the seven boxes left empty, though visited, add no keys.
    QVERIFY(cfg["message_templates"] == (Json{{"crash", "{name} 급락!"}, {"trail_near", "near {name}"}}));
    QCOMPARE(cfg["message_templates_enabled"].get<bool>(), false);
  }

  void reset_restores_the_default_text_of_the_selected_key() {
    Rig rig(Json{{"message_templates", {{"hourly", "mine"}}}});
    test::ScriptedPrompts prompts;
    MessageTemplateDialog dlg(nullptr, prompts);
    keys(&dlg)->setCurrentRow(4);
    QCOMPARE(dlg.selected_key(), std::string("hourly"));
    QCOMPARE(box(&dlg)->toPlainText(), QStringLiteral("mine"));
    click(&dlg, "tpl_reset");
    QCOMPARE(box(&dlg)->toPlainText().toStdString(), default_template_text("hourly"));
    QCOMPARE(box(&dlg)->toPlainText().count('\n'), 3);  // four lines
    click(&dlg, "tpl_save");
    // Reset changes the box, and the stored text follows only through save.
    QCOMPARE(load_config()["message_templates"]["hourly"].get<std::string>(),
             default_template_text("hourly"));
  }

  // Cancel has to leave both the saved flag unset and the file as the Rig wrote it.
  void cancel_discards_every_change() {
    Rig rig(Json{{"message_templates", {{"crash", "keep"}}}});
    test::ScriptedPrompts prompts;
    MessageTemplateDialog dlg(nullptr, prompts);
    keys(&dlg)->setCurrentRow(8);
    QTest::keyClicks(box(&dlg), " changed");
    click(&dlg, "tpl_cancel");
    QVERIFY(!dlg.saved());
    QVERIFY(load_config()["message_templates"] == (Json{{"crash", "keep"}}));
  }

  void resizable_and_never_smaller_than_its_content() {
    Rig rig;
    test::ScriptedPrompts prompts;
    MessageTemplateDialog dlg(nullptr, prompts);
    QVERIFY(dlg.width() >= 700 && dlg.height() >= 550);
    QVERIFY(dlg.width() >= dlg.sizeHint().width());
    // A maximum above the starting width shows the dialog was not given a fixed size.
    QVERIFY(dlg.maximumWidth() > 700);
  }
};

QTEST_MAIN(MessageTemplateDialogTest)
#include "message_template_dialog_test.moc"
