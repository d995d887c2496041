// Saving the configuration from the window: a damaged config.json is replaced only when the user says so.
#include "ui/kit/config_save.h"

#include <QTest>
#include <filesystem>

#include "core/base/json_io.h"
#include "core/storage/paths.h"
#include "support/test_support.h"
#include "ui/ui_test_support.h"

using namespace qv;
namespace fs = std::filesystem;

// Runs save_config_asking() against a config.json in a temporary base directory, with scripted
// answers in place of dialogs.
class ConfigSaveTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::ScopedEnv> base_;

  fs::path config_file() const { return dir_->path() / "portfolios" / "default" / "config.json"; }
  static Config edited() {
    Config cfg = default_config();
    cfg["language"] = "en";
    return cfg;
  }

 private slots:
  // Qt Test runs this before every test function and data row, so each starts without a config
  // file. QV_BASE must be set before reload_paths() reads it.
  void init() {
    dir_ = std::make_unique<test::TempDir>();
    base_ = std::make_unique<test::ScopedEnv>("QV_BASE", dir_->str());
    reload_paths();
  }
  // No reload_paths() once QV_BASE is restored: it would resolve (and create) the real data directory.
  void cleanup() {
    // The variable is restored before the directory it names is removed.
    base_.reset();
    dir_.reset();
  }

  void a_sound_file_is_saved_without_a_question_data() {
    QTest::addColumn<QString>("stored");
    // An empty string means that no file is written at all.
    QTest::newRow("missing") << QString();
    QTest::newRow("valid") << QString(R"({"language": "ko"})");
    // A wrong value type inside a valid object does not count as damage, so no question is
    // expected.
    QTest::newRow("a mistyped key") << QString(R"({"font_scale": "2"})");
  }
  void a_sound_file_is_saved_without_a_question() {
    QFETCH(QString, stored);
    if (!stored.isEmpty()) test::write_file(config_file(), stored.toStdString());
    test::ScriptedPrompts prompts;
    QVERIFY(save_config_asking(prompts, edited()));
    QVERIFY(prompts.calls.empty());
    QVERIFY(read_json_file(config_file()).value_or(Json()) == edited());
  }

  void a_damaged_file_is_replaced_only_on_yes_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("answer");
    QTest::newRow("not JSON, no") << "{not json" << false;
    QTest::newRow("not JSON, yes") << "{not json" << true;
    QTest::newRow("a list, no") << "[1, 2]" << false;
    // Here the empty string is written out: an empty file counts as damaged, unlike a missing one.
    QTest::newRow("empty, yes") << "" << true;
  }
  void a_damaged_file_is_replaced_only_on_yes() {
    QFETCH(QString, stored);
    QFETCH(bool, answer);
    test::write_file(config_file(), stored.toStdString());
    test::ScriptedPrompts prompts;
    prompts.yes_no.push_back(answer);
    // The result follows the answer: true after a yes and a save, false after a no.
    QCOMPARE(save_config_asking(prompts, edited()), answer);
    QCOMPARE(prompts.calls.size(), size_t(1));
    QCOMPARE(prompts.calls[0].kind, std::string("yes_no"));
    QCOMPARE(prompts.calls[0].title, QString("설정 파일 손상"));
    QVERIFY(prompts.calls[0].text.contains("손상된 파일을 지금 설정으로 바꿀까요?"));
    if (answer)
      QVERIFY(read_json_file(config_file()).value_or(Json()) == edited());
    else
      QCOMPARE(QString::fromStdString(test::read_file(config_file())), stored);
    // Only config.json may remain in its folder, so a leftover temporary or backup file fails the
    // test.
    QCOMPARE(std::distance(fs::directory_iterator(config_file().parent_path()), fs::directory_iterator()), 1);
  }

  void a_failed_write_is_shown_and_reported() {
    // This makes config.json itself a non-empty directory, which a file can neither be written to
    // nor renamed over.
    fs::create_directories(config_file() / "in-the-way");  // a directory where the file belongs
    test::ScriptedPrompts prompts;
    // A yes is queued so that a refusal cannot be what makes the save return false.
    prompts.yes_no.push_back(true);
    QVERIFY(!save_config_asking(prompts, edited()));
    QCOMPARE(prompts.of("error").size(), size_t(1));
    QCOMPARE(prompts.of("error")[0].title, QString("저장 실패"));
    QVERIFY(fs::is_directory(config_file()));
  }
};

QTEST_MAIN(ConfigSaveTest)
#include "config_save_test.moc"
