// The channel editor against the loopback chat fake, with every question answered by the test.
#include "ui/pages/channels/webhook_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "core/alerts/alert_messages.h"
#include "core/base/clock.h"
#include "core/base/i18n.h"
#include "core/base/text.h"
#include "core/market/market_data.h"
#include "core/monitor/cycle_phases.h"
#include "core/monitor/peaks.h"
#include "core/storage/config.h"
#include "core/storage/paths.h"
#include "core/storage/positions.h"
#include "core/storage/state.h"
#include "fakes/chat_fake.h"
#include "fakes/smtp_fake.h"
#include "support/test_support.h"
#include "ui/kit/theme.h"
#include "ui/ui_test_support.h"

using namespace qv;
using qv::test::ChatFake;

namespace {

// Drives the channel editor through its named widgets and checks three results: the entry it hands
// back on save, the questions it asked, and the requests that arrive at local fake servers. Two
// tests go further and put the saved entry into a configuration, then run a monitoring cycle so
// the real delivery uses it. The scripted prompts and the chat server are shared by the tests and
// reset before each one. Answers have to be queued before the click that asks for them, and a
// yes/no question with nothing queued counts as no. Test sends run in the background, so their
// results are waited for.
template <class T>
T* find(QWidget* dlg, const char* name) {
  T* w = dlg->findChild<T*>(name);
  // Aborts with the widget's name, where a null pointer would only crash at the caller's next
  // step.
  if (!w) qFatal("no widget %s", name);
  return w;
}

// Selects by the item's data, not its label, because labels are translated and carry emoji. An
// unknown key aborts the run, since findData() gives -1 and setting that index would silently
// clear the selection.
void choose(QComboBox* combo, const QString& data) {
  const int i = combo->findData(data);
  if (i < 0) qFatal("no item %s", qPrintable(data));
  combo->setCurrentIndex(i);
}

void click(QWidget* dlg, const char* name) { find<QPushButton>(dlg, name)->click(); }

// Suits payloads that carry the message in a top-level "text" field, as the Slack and custom
// defaults do. A body without that field gives an empty string, and a body that is not JSON
// throws.
std::string text_of(const test::ChatRequest& r) { return Json::parse(r.body).value("text", std::string()); }

// One holding and a monitoring cycle through the real delivery, at a chosen price.
struct CycleRig {
  test::TempDir dir;
  test::ScopedEnv base{"QV_BASE", dir.str()};
  test::ScopedEnv portfolio{"QV_PORTFOLIO", std::nullopt};
  // Held by pointer because the time it needs is only parsed in the constructor body.
  std::unique_ptr<ScopedFakeTime> clock;
  std::vector<AlertEvent> alerts;
  std::vector<PositionStatus> statuses;

  // Prepares an isolated configuration, language and clock. The paths are reloaded before the
  // configuration is saved, so it lands in the temporary directory.
  CycleRig() {
    reload_paths();
    set_market_data(nullptr);
    Json cfg = default_config();
    // With the hourly summary off, the alert is the only message a cycle sends, which lets the
    // tests expect exactly one request.
    cfg["hourly_summary_enabled"] = false;
    save_config(cfg);
    // The expected texts are Korean, so the language is set here and not left to an earlier test
    // or the system.
    set_language("ko");
    LocalTime at;
    parse_timestamp("2024-01-15 10:00:00", at);  // a Monday, market open
    clock = std::make_unique<ScopedFakeTime>(at);
  }
  // The body runs before the members are destroyed, so background peak work gets up to ten seconds
  // to finish while the directory and the fake clock are still there.
  ~CycleRig() {
    _wait_peak_tasks(std::chrono::seconds(10));
    restore_market_data();
  }

  void channel(const WebhookEntry& e) {
    Json cfg = load_config();
    // Replaces the whole list, so the cycle delivers to this channel alone.
    cfg["webhooks"] = Json::array({e.to_json()});
    save_config(cfg);
  }

  // Runs one cycle over a single holding with a 10 % trail and an 8 % stop loss. The three numbers
  // decide which alert fires: a price under 90 % of the peak is past the trail line, and one under
  // 92 % of the purchase price is past the stop loss.
  void run(double buy, double peak, double price) {
    Position p;
    p.code = "005930";
    p.market = "KS";
    p.name = "삼성전자";
    p.qty = 10;
    p.buy_price = buy;
    p.trailing_pct = 0.1;
    p.stop_loss_pct = 0.08;
    save_positions({p}, nullptr);
    MonitorState st;
    // The state is keyed by code and market joined with a dot, which has to match the position
    // saved above.
    st.holding("005930.KS").set(keys::peak_price, peak);
    // The peak is seeded and marked as initialised, so the trail line is worked out from the
    // number the test passed.
    st.holding("005930.KS").set(keys::peak_init_done, true);
    save_state(st, nullptr);
    cycle::Deps deps = cycle::default_deps();
    // Answers with the same price for whatever code is asked, so no quote is fetched over the
    // network.
    deps.get_price_detail = [price](const std::string&) {
      PriceResult r;
      r.detail = PriceDetail{price, "yahoo", 1, std::nullopt, std::nullopt, std::nullopt, {}};
      return r;
    };
    // A fixed zero replaces the real calculation, which would need price history. The line then
    // follows trailing_pct alone: 12,000 × 0.9 = 10,800.
    deps.calc_atr = [](const std::string&, int) { return 0.0; };
    CycleCallbacks cb;
    cb.on_alert = [this](const AlertEvent& e) { alerts.push_back(e); };
    // Each update overwrites the last, so after run() this holds the statuses the cycle reported
    // most recently.
    cb.on_update = [this](const CycleUpdate& u) { statuses = u.statuses; };
    run_cycle(cb, deps);
  }
};

}  // namespace

class WebhookDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this before every test function. It drops queued answers, recorded questions and
  // recorded requests, so counts such as "one request" refer to the current test only.
  void init() {
    prompts_ = test::ScriptedPrompts{};
    chat_.clear();
  }

  void opens_for_adding_with_the_synology_defaults() {
    WebhookDialog dlg(nullptr, prompts_);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("알림 채널 추가"));
    QCOMPARE(find<QComboBox>(&dlg, "wh_type")->currentText(), QStringLiteral("🔵 Synology Chat"));
    QVERIFY(find<QCheckBox>(&dlg, "wh_enabled")->isChecked());
    // Compared with the function that supplies the default, so a change to the default text does
    // not break this test.
    QCOMPARE(find<QPlainTextEdit>(&dlg, "wh_payload")->toPlainText().toStdString(),
             std::string(webhook_default_payload("synology")));
    QCOMPARE(find<QPlainTextEdit>(&dlg, "wh_message")->toPlainText(),
             QStringLiteral("{name} 현재가 {current_price} / 수익률 {profit_pct:+.2f}% (수량 {qty})"));
    QCOMPARE(find<QLabel>(&dlg, "wh_guide_title")->text(), QStringLiteral("📌  Synology Chat 웹훅 설정 방법"));
    QCOMPARE(find<QComboBox>(&dlg, "wh_variable")->itemText(0), QStringLiteral("{name}  (예: 삼성전자)"));
    QCOMPARE(find<QComboBox>(&dlg, "wh_preset")->count(), 3);
    // The JSON status is not updated in the same step as the text, so it is polled for.
    QV_TRY_COMPARE(find<QLabel>(&dlg, "wh_json_status")->text(), QStringLiteral("JSON: OK"));
  }

  // Nothing the user did not write is stored, and the channel then gets the alert's full text.
  void add_and_save_at_once_keeps_the_full_alert_texts() {
    CycleRig rig;
    WebhookDialog dlg(nullptr, prompts_);
    choose(find<QComboBox>(&dlg, "wh_type"), "slack");
    choose(find<QComboBox>(&dlg, "wh_situation"), "trail_trigger");  // looked at only
    find<QLineEdit>(&dlg, "wh_url")->setText(QString::fromStdString(chat_.url("/slack")));
    click(&dlg, "wh_save");
    QCOMPARE(dlg.result().has_value(), true);
    const Json saved = dlg.result()->to_json();
    // Merely looking at a situation must not store its shown text. A stored template would replace
    // the alert's full text from then on.
    QVERIFY(!saved.contains("message_templates"));
    QVERIFY(!saved.contains("custom_payloads"));
    QVERIFY(!saved.contains("custom_payload"));
    // The name box was left empty, and the type's label takes its place.
    QCOMPARE(saved["name"].get<std::string>(), std::string("🟢 Slack"));

    rig.channel(*dlg.result());
    // The price is under the trail line but above the stop-loss price of 10,000 × 0.92 = 9,200, so
    // the trail alert fires and the stop loss does not.
    rig.run(10000, 12000, 10500);  // line 10,800 at a 10 % trail
    QCOMPARE(chat_.requests_to("/slack").size(), size_t(1));
    const std::string text = text_of(chat_.requests_to("/slack")[0]);
    // The expected text is built from the status the cycle itself reported, so it has the same
    // computed figures.
    QCOMPARE(text, msg_trail(rig.statuses.at(0), "2024-01-15 10:00:00"));
    // rfind() with position 0 tests for a prefix. The literal opening guards against both sides of
    // the comparison above being wrong in the same way.
    QVERIFY(text.rfind("🚨 매도 알림 (Trailing Stop TRIGGER)\n종목: 삼성전자 (005930)", 0) == 0);
  }

  // The dialog's own trail_near preset, loaded and saved, is filled by a real cycle.
  void trail_near_preset_gets_a_filled_near_pct_from_a_cycle() {
    CycleRig rig;
    WebhookDialog dlg(nullptr, prompts_);
    choose(find<QComboBox>(&dlg, "wh_type"), "slack");
    choose(find<QComboBox>(&dlg, "wh_situation"), "trail_near");
    prompts_.yes_no.push_back(true);  // overwrite what the box shows
    // Loading a preset over existing text asks first, which is why the yes is already queued.
    click(&dlg, "wh_preset_load");
    find<QLineEdit>(&dlg, "wh_url")->setText(QString::fromStdString(chat_.url("/near")));
    click(&dlg, "wh_save");
    QVERIFY(dlg.result());
    // Only the situation whose text was changed is stored.
    QCOMPARE(dlg.result()->message_templates.size(), size_t(1));

    rig.channel(*dlg.result());
    // The trail line is 60,000 × 0.9 = 54,000. The price is above it but close enough for the near
    // warning, and well above the stop loss at 50,000 × 0.92 = 46,000.
    rig.run(50000, 60000, 56500);
    QCOMPARE(chat_.requests_to("/near").size(), size_t(1));
    const std::string text = text_of(chat_.requests_to("/near")[0]);
    // The distance is taken from the cycle's status and not recomputed, so the test checks the
    // filling of the placeholder and not the formula. value() throws if the cycle left it unset.
    const double distance = rig.statuses.at(0).to_trailing.value();
    QVERIFY2(text.find("까지 " + fmt_dec2(distance) + "% 남음") != std::string::npos, text.c_str());
    // The closing brace is left out of the search so that a placeholder with a format part would
    // be found as well.
    QVERIFY(text.find("{near_pct") == std::string::npos);
  }

  // An entry that has only the single custom_payload field is shown as the default situation's
  // payload. Saving writes it to the "default" key of the map and keeps the single field in step,
  // so a reader of either one finds the same text.
  void an_older_single_payload_is_shown_and_saved_in_both_keys() {
    const std::string mine = "{\"msg\": \"{{MSG}}\", \"from\": \"qv\"}";
    WebhookEntry old = *WebhookEntry::from_json(
        {{"type", "custom"}, {"name", "옛 채널"}, {"url", "http://127.0.0.1:1/x"}, {"custom_payload", mine}});
    WebhookDialog dlg(nullptr, prompts_, old);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("알림 채널 수정"));
    QCOMPARE(find<QPlainTextEdit>(&dlg, "wh_payload")->toPlainText().toStdString(), mine);
    QCOMPARE(find<QLineEdit>(&dlg, "wh_name")->text(), QStringLiteral("옛 채널"));
    click(&dlg, "wh_save");
    QVERIFY(dlg.result());
    QVERIFY(dlg.result()->custom_payloads == (Json{{"default", mine}}));
    QCOMPARE(dlg.result()->custom_payload, mine);
  }

  // Changing the type replaces the payload box only while it still holds the previous type's
  // default. Synology to Discord therefore swaps the text, and after the edit Discord to Telegram
  // leaves it alone.
  void type_change_swaps_a_default_payload_and_keeps_a_changed_one() {
    WebhookDialog dlg(nullptr, prompts_);
    auto* payload = find<QPlainTextEdit>(&dlg, "wh_payload");
    choose(find<QComboBox>(&dlg, "wh_type"), "discord");
    QCOMPARE(payload->toPlainText().toStdString(), std::string(webhook_default_payload("discord")));
    QCOMPARE(find<QLabel>(&dlg, "wh_guide_title")->text(), QStringLiteral("📌  Discord 웹훅 설정 방법"));

    payload->setPlainText(QStringLiteral("{\"content\": \"📈 {{MSG}}\"}"));
    choose(find<QComboBox>(&dlg, "wh_type"), "telegram");
    QCOMPARE(payload->toPlainText(), QStringLiteral("{\"content\": \"📈 {{MSG}}\"}"));
    // Saving requires an address. Nothing is sent in this test, so no server needs to be listening
    // there.
    find<QLineEdit>(&dlg, "wh_url")->setText("http://127.0.0.1:1/bot");
    click(&dlg, "wh_save");
    QVERIFY(dlg.result());
    QCOMPARE(dlg.result()->custom_payloads["default"].get<std::string>(),
             std::string("{\"content\": \"📈 {{MSG}}\"}"));
  }

  // A payload without {{MSG}} is valid JSON but would never carry the alert's text, so the dialog
  // asks before saving it. No means that no result is set and the dialog can be saved again.
  void a_payload_without_the_marker_saves_only_after_yes() {
    WebhookDialog dlg(nullptr, prompts_);
    find<QLineEdit>(&dlg, "wh_url")->setText("http://127.0.0.1:1/x");
    find<QPlainTextEdit>(&dlg, "wh_payload")->setPlainText("{\"text\": 1}");
    QV_TRY_COMPARE(find<QLabel>(&dlg, "wh_json_status")->text(), QStringLiteral("JSON: OK (⚠ {{MSG}} 없음)"));
    click(&dlg, "wh_save");  // answered no
    QVERIFY(!dlg.result());
    // Exactly one question for the save, whose text names the situation concerned.
    QCOMPARE(prompts_.of("yes_no").size(), size_t(1));
    QCOMPARE(prompts_.of("yes_no")[0].title, QStringLiteral("{{MSG}} 누락 경고"));
    QVERIFY(prompts_.of("yes_no")[0].text.contains(QStringLiteral("- 기본/대치 (default)")));
    prompts_.yes_no.push_back(true);
    click(&dlg, "wh_save");
    QVERIFY(dlg.result());
    QCOMPARE(dlg.result()->custom_payloads["default"].get<std::string>(), std::string("{\"text\": 1}"));
  }

  // The address is checked first, so the first click gives a warning about it alone. Once it is
  // filled, the payloads are parsed, and a broken one is reported as an error under its situation
  // key.
  void save_refuses_an_empty_address_and_broken_json() {
    WebhookDialog dlg(nullptr, prompts_);
    click(&dlg, "wh_save");
    QCOMPARE(prompts_.of("warning").size(), size_t(1));
    QCOMPARE(prompts_.of("warning")[0].text, QStringLiteral("웹훅 URL을 입력하세요."));
    find<QLineEdit>(&dlg, "wh_url")->setText("http://127.0.0.1:1/x");
    choose(find<QComboBox>(&dlg, "wh_situation"), "crash");
    // Typed while "crash" is selected, so it belongs to that situation. The error must name
    // "crash" although the default payload is fine.
    find<QPlainTextEdit>(&dlg, "wh_payload")->setPlainText("{\"text\": ");
    click(&dlg, "wh_save");
    QVERIFY(!dlg.result());
    QCOMPARE(prompts_.of("error").size(), size_t(1));
    // Only the opening is compared, because the parser's own message follows it.
    QVERIFY(prompts_.of("error")[0].text.startsWith(
        QStringLiteral("Custom JSON Payload가 올바른 JSON 형식이 아닙니다.\n\n- crash: ")));
  }

  void the_detailed_preset_test_sends_the_template_itself() {
    WebhookDialog dlg(nullptr, prompts_);
    choose(find<QComboBox>(&dlg, "wh_type"), "slack");
    find<QComboBox>(&dlg, "wh_preset")->setCurrentText(QStringLiteral("상세"));
    // Queued for the overwrite question that loading the preset asks.
    prompts_.yes_no.push_back(true);
    click(&dlg, "wh_preset_load");
    const QString tmpl = find<QPlainTextEdit>(&dlg, "wh_message")->toPlainText();
    QVERIFY(tmpl.contains(QStringLiteral("{profit:+,.0f}")));
    find<QLineEdit>(&dlg, "wh_url")->setText(QString::fromStdString(chat_.url("/t")));
    click(&dlg, "wh_test_btn");
    // Read straight after the click, with no waiting: the send runs in the background, and the
    // button must show its busy text before the answer arrives.
    QCOMPARE(find<QPushButton>(&dlg, "wh_test_btn")->text(), QStringLiteral("⏳ 전송 중..."));
    QV_TRY_COMPARE(find<QLabel>(&dlg, "wh_test_result")->text(),
                   QStringLiteral("✅ 전송 성공! [기본/대치 (default)]"));
    QCOMPARE(find<QPushButton>(&dlg, "wh_test_btn")->text(),
             QStringLiteral("📤  현재 적용된 설정으로 테스트 전송"));
    QCOMPARE(chat_.requests_to("/t").size(), size_t(1));
    // The server receives the template as it stands in the box, placeholders such as
    // {profit:+,.0f} included, and not a version filled with sample values.
    QCOMPARE(QString::fromStdString(text_of(chat_.requests_to("/t")[0])), tmpl);
  }

  // The situation to test is chosen apart from the one being edited. The editor stays on the
  // default here, while the test sends the crash text.
  void the_test_sends_the_situation_chosen_in_the_test_panel() {
    WebhookDialog dlg(nullptr, prompts_);
    choose(find<QComboBox>(&dlg, "wh_type"), "custom");
    find<QLineEdit>(&dlg, "wh_url")->setText(QString::fromStdString(chat_.url("/c")));
    choose(find<QComboBox>(&dlg, "wh_test_situation"), "crash");
    click(&dlg, "wh_test_btn");
    QV_TRY_COMPARE(find<QLabel>(&dlg, "wh_test_result")->text(),
                   QStringLiteral("✅ 전송 성공! [급락 경보 (crash)]"));
    QCOMPARE(chat_.requests_to("/c").size(), size_t(1));
    // This template was not edited, and its text arrives with sample values filled in.
    QCOMPARE(text_of(chat_.requests_to("/c")[0]), std::string("🚨 급락 경보\n삼성전자 82,500\n변동 -1.79%"));
  }

  // A missing address is reported at once and sends nothing, which is why no wait is needed before
  // the first check. A refusal by the server comes back later and shows its HTTP status.
  void a_failed_test_and_a_missing_address_show_in_red() {
    WebhookDialog dlg(nullptr, prompts_);
    click(&dlg, "wh_test_btn");
    QCOMPARE(find<QLabel>(&dlg, "wh_test_result")->text(), QStringLiteral("❌ URL을 먼저 입력하세요"));
    QCOMPARE(chat_.count(), size_t(0));
    test::ChatReply refuse;
    refuse.status = 500;
    chat_.reply("/down", refuse);
    find<QLineEdit>(&dlg, "wh_url")->setText(QString::fromStdString(chat_.url("/down")));
    click(&dlg, "wh_test_btn");
    QV_TRY_VERIFY(find<QLabel>(&dlg, "wh_test_result")->text().startsWith(QStringLiteral("❌ HTTP 500")));
  }

  // The result of a test that is still running when the dialog goes is dropped.
  void a_result_after_close_is_dropped() {
    test::ChatReply slow;
    // Long enough for the dialog to be closed and deleted while the server still holds back its
    // reply.
    slow.delay = std::chrono::milliseconds(1500);
    chat_.reply("/slow", slow);
    auto* dlg = new WebhookDialog(nullptr, prompts_);
    // QPointer turns null when the dialog is destroyed, so it can be checked after the delete
    // without touching freed memory.
    QPointer<WebhookDialog> guard(dlg);
    find<QLineEdit>(dlg, "wh_url")->setText(QString::fromStdString(chat_.url("/slow")));
    click(dlg, "wh_test_btn");
    // Waits until the request has reached the server. Closing any earlier could end the test
    // before a send was really under way.
    QV_TRY_COMPARE(chat_.requests_to("/slow").size(), size_t(1));
    dlg->reject();
    delete dlg;
    // The counter belongs to the class and not to the dialog, so it can still be read after the
    // delete. Zero means the background send has ended.
    QV_TRY_COMPARE(WebhookDialog::tests_in_flight(), 0);
    // Runs whatever the finished send has queued for the GUI thread. A result still aimed at the
    // deleted dialog would do its damage here.
    QCoreApplication::processEvents();
    QVERIFY(guard.isNull());
  }

  void presets_save_rename_and_delete() {
    WebhookDialog dlg(nullptr, prompts_);
    auto* preset = find<QComboBox>(&dlg, "wh_preset");
    find<QPlainTextEdit>(&dlg, "wh_message")->setPlainText("{name} 알림");
    // The spaces around the name are there on purpose: the preset has to be stored and listed
    // without them.
    prompts_.texts.push_back(QStringLiteral("  내 문구 "));
    click(&dlg, "wh_preset_save");
    QCOMPARE(prompts_.of("info").back().text, QStringLiteral("프리셋을 저장했습니다: 내 문구"));
    QCOMPARE(preset->currentText(), QStringLiteral("내 문구"));

    // Renaming to the name of a built-in preset is refused, since the list could not tell the two
    // apart. The preset keeps its old name, and the next rename starts from it.
    prompts_.texts.push_back(QStringLiteral("기본"));
    click(&dlg, "wh_preset_rename");
    QCOMPARE(prompts_.of("warning").back().text,
             QStringLiteral("해당 이름은 기본 프리셋 이름과 겹칩니다.\n다른 이름을 입력해주세요."));
    QCOMPARE(prompts_.of("text").back().text, QStringLiteral("새 이름을 입력하세요:\n(기존: 내 문구)"));
    prompts_.texts.push_back(QStringLiteral("새 문구"));
    click(&dlg, "wh_preset_rename");
    QCOMPARE(preset->currentText(), QStringLiteral("새 문구"));

    // Built-in presets cannot be deleted. The dialog says so without asking for confirmation.
    preset->setCurrentText(QStringLiteral("간단"));
    click(&dlg, "wh_preset_delete");
    QCOMPARE(prompts_.of("info").back().text,
             QStringLiteral("기본 제공 프리셋은 삭제할 수 없습니다.\n(사용자 프리셋만 삭제 가능)"));

    find<QLineEdit>(&dlg, "wh_url")->setText("http://127.0.0.1:1/x");
    click(&dlg, "wh_save");
    QVERIFY(dlg.result());
    // Only the user's preset is stored, under its situation and its final name. The built-in ones
    // never reach the saved entry.
    QVERIFY(dlg.result()->template_library == (Json{{"default", {{"새 문구", "{name} 알림"}}}}));

    // The dialog object still works after saving, so the same instance is used to delete the
    // preset. This time a confirmation is asked, and the yes must be queued first.
    preset->setCurrentText(QStringLiteral("새 문구"));
    prompts_.yes_no.push_back(true);
    click(&dlg, "wh_preset_delete");
    QCOMPARE(prompts_.of("yes_no").back().text, QStringLiteral("프리셋을 삭제할까요?\n\n- 새 문구"));
    QCOMPARE(preset->findText(QStringLiteral("새 문구")), -1);
  }

  // The list offers the variables of the selected situation, five for "crash", until the checkbox
  // switches it to the union of all situations, which has nineteen.
  void variables_insert_and_the_union() {
    WebhookDialog dlg(nullptr, prompts_);
    choose(find<QComboBox>(&dlg, "wh_situation"), "crash");
    auto* vars = find<QComboBox>(&dlg, "wh_variable");
    QCOMPARE(vars->count(), 5);
    find<QCheckBox>(&dlg, "wh_all_vars")->setChecked(true);
    QCOMPARE(vars->count(), 19);
    QCOMPARE(vars->itemData(0).toString(), QStringLiteral("attempts"));
    auto* msg = find<QPlainTextEdit>(&dlg, "wh_message");
    msg->clear();
    // Looked up by the bare variable name, because the visible item also carries the braces and an
    // example value.
    vars->setCurrentIndex(vars->findData("near_pct"));
    click(&dlg, "wh_insert");
    QCOMPARE(msg->toPlainText(), QStringLiteral("{near_pct}"));
    // The insertion must reach the editor's stored text for "crash" immediately, not only on save.
    QCOMPARE(dlg.editor().messages().at("crash"), std::string("{near_pct}"));
  }

  void pretty_print_and_its_failure() {
    WebhookDialog dlg(nullptr, prompts_);
    auto* payload = find<QPlainTextEdit>(&dlg, "wh_payload");
    payload->setPlainText("{\"a\":\"한 {{MSG}}\",\"b\":[1,2]}");
    click(&dlg, "wh_pretty");
    QCOMPARE(payload->toPlainText(),
             QStringLiteral("{\n  \"a\": \"한 {{MSG}}\",\n  \"b\": [\n    1,\n    2\n  ]\n}"));
    // The reformatted text must also replace the editor's own copy, or saving would write the old
    // layout.
    QCOMPARE(QString::fromStdString(dlg.editor().payloads().at("default")), payload->toPlainText());
    payload->setPlainText("{oops");
    click(&dlg, "wh_pretty");
    QCOMPARE(prompts_.of("warning").back().title, QStringLiteral("JSON 정렬 실패"));
    QV_TRY_VERIFY(find<QLabel>(&dlg, "wh_json_status")->text().startsWith(QStringLiteral("JSON 오류: ")));
  }

  // A QDialog normally passes Enter in a line edit on to its default button, which here could save
  // or send. Return and the keypad's Enter are separate keys in Qt, so both are tried.
  void enter_in_an_entry_presses_no_button() {
    WebhookDialog dlg(nullptr, prompts_);
    // The dialog has to be shown, as the check that Enter did not close it depends on isVisible().
    dlg.show();
    auto* url = find<QLineEdit>(&dlg, "wh_url");
    url->setText(QString::fromStdString(chat_.url("/enter")));
    url->setFocus();
    QTest::keyClick(url, Qt::Key_Return);
    QTest::keyClick(find<QLineEdit>(&dlg, "wh_name"), Qt::Key_Enter);
    QVERIFY(dlg.isVisible());
    QVERIFY(!dlg.result());
    QVERIFY(prompts_.calls.empty());
    QCOMPARE(chat_.count(), size_t(0));
  }

  // The email type's own fields appear for it alone, the password masked, and are saved with it.
  void email_fields_show_for_the_email_type_only_and_are_saved() {
    WebhookDialog dlg(nullptr, prompts_);
    QWidget* mail = find<QWidget>(&dlg, "wh_mail_box");
    // isHidden() is used because this dialog is never shown. isVisible() would be false for every
    // child, whatever the type, and prove nothing.
    QVERIFY(mail->isHidden());
    QVERIFY(!find<QWidget>(&dlg, "wh_payload_part")->isHidden());
    QVERIFY(find<QLabel>(&dlg, "wh_no_payload_note")->isHidden());

    choose(find<QComboBox>(&dlg, "wh_type"), "email");
    QCOMPARE(find<QComboBox>(&dlg, "wh_type")->currentText(), QStringLiteral("📧 이메일 (Email)"));
    QVERIFY(!mail->isHidden());
    // An email has no JSON body, so the payload part gives way to a note that says so.
    QVERIFY(find<QWidget>(&dlg, "wh_payload_part")->isHidden());
    QVERIFY(!find<QLabel>(&dlg, "wh_no_payload_note")->isHidden());
    QCOMPARE(find<QLabel>(&dlg, "wh_url_label")->text(), QStringLiteral("SMTP 서버 URL *"));
    QVERIFY(find<QLabel>(&dlg, "wh_hint")->text().contains(QStringLiteral("smtps://")));
    QCOMPARE(find<QLabel>(&dlg, "wh_guide_title")->text(), QStringLiteral("📌  이메일(SMTP) 알림 설정 방법"));
    auto* password = find<QLineEdit>(&dlg, "wh_smtp_password");
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QCOMPARE(password->accessibleName(), QStringLiteral("비밀번호"));

    find<QLineEdit>(&dlg, "wh_url")->setText(QStringLiteral("smtps://smtp.example.com:465"));
    // The spaces around the user name have to be gone in the saved entry, while those inside the
    // password below have to stay, since they may be part of it.
    find<QLineEdit>(&dlg, "wh_smtp_user")->setText(QStringLiteral(" me@example.com "));
    password->setText(QStringLiteral("app pass 1234"));
    find<QLineEdit>(&dlg, "wh_mail_to")->setText(QStringLiteral("a@example.com, b@example.com"));
    // No sender yet: refused with a message, the dialog stays open.
    click(&dlg, "wh_save");
    QVERIFY(!dlg.result());
    // Exactly one message. The sender is the only field still missing, and nothing else may be
    // complained about.
    QCOMPARE(prompts_.calls.size(), size_t(1));
    QCOMPARE(prompts_.calls[0].kind, std::string("warning"));
    QCOMPARE(prompts_.calls[0].title, QStringLiteral("입력 오류"));
    QCOMPARE(prompts_.calls[0].text, QStringLiteral("보내는 주소를 입력하세요."));

    find<QLineEdit>(&dlg, "wh_mail_from")->setText(QStringLiteral("Quorvane <me@example.com>"));
    click(&dlg, "wh_save");
    QVERIFY(dlg.result());
    const Json saved = dlg.result()->to_json();
    QCOMPARE(saved["type"].get<std::string>(), std::string("email"));
    QCOMPARE(saved["name"].get<std::string>(), std::string("📧 이메일 (Email)"));
    QCOMPARE(saved["smtp_user"].get<std::string>(), std::string("me@example.com"));
    QCOMPARE(saved["smtp_password"].get<std::string>(), std::string("app pass 1234"));
    QCOMPARE(saved["mail_from"].get<std::string>(), std::string("Quorvane <me@example.com>"));
    QCOMPARE(saved["mail_to"].get<std::string>(), std::string("a@example.com, b@example.com"));
    // The payload box is hidden for this type, and its contents must not slip into the saved
    // entry.
    QVERIFY(!saved.contains("custom_payloads"));
    QVERIFY(!saved.contains("custom_payload"));
  }

  // Starts from a complete email entry and changes its type. The mail fields, the password among
  // them, must not stay behind in a Slack channel's configuration.
  void mail_fields_are_not_saved_for_another_type() {
    WebhookEntry e = *WebhookEntry::from_json({{"type", "email"},
                                               {"url", "smtp://127.0.0.1:2525"},
                                               {"smtp_user", "u"},
                                               {"smtp_password", "p"},
                                               {"mail_from", "f@example.com"},
                                               {"mail_to", "t@example.com"}});
    WebhookDialog dlg(nullptr, prompts_, e);
    QVERIFY(!find<QWidget>(&dlg, "wh_mail_box")->isHidden());
    QCOMPARE(find<QLineEdit>(&dlg, "wh_smtp_user")->text(), QStringLiteral("u"));
    QCOMPARE(find<QLineEdit>(&dlg, "wh_smtp_password")->text(), QStringLiteral("p"));
    QCOMPARE(find<QLineEdit>(&dlg, "wh_mail_from")->text(), QStringLiteral("f@example.com"));
    QCOMPARE(find<QLineEdit>(&dlg, "wh_mail_to")->text(), QStringLiteral("t@example.com"));
    choose(find<QComboBox>(&dlg, "wh_type"), "slack");
    QVERIFY(find<QWidget>(&dlg, "wh_mail_box")->isHidden());
    // The email entry had no payload of its own, so the new type's default appears.
    QCOMPARE(find<QPlainTextEdit>(&dlg, "wh_payload")->toPlainText().toStdString(),
             std::string(webhook_default_payload("slack")));
    find<QLineEdit>(&dlg, "wh_url")->setText(QString::fromStdString(chat_.url("/s")));
    click(&dlg, "wh_save");
    QVERIFY(dlg.result());
    const Json saved = dlg.result()->to_json();
    // The keys must be absent, not merely empty.
    for (const char* key : {"smtp_user", "smtp_password", "mail_from", "mail_to"})
      QVERIFY(!saved.contains(key));
  }

  void email_test_send_reaches_the_smtp_server() {
    test::SmtpFake smtp;
    WebhookEntry e = *WebhookEntry::from_json({{"type", "email"},
                                               {"url", smtp.url()},
                                               {"smtp_user", "bot"},
                                               {"smtp_password", "secret-pw"},
                                               {"mail_from", "bot@example.com"},
                                               {"mail_to", "me@example.com"}});
    WebhookDialog dlg(nullptr, prompts_, e);
    // Fields that cannot make a mail are named at once, without contacting the server.
    find<QLineEdit>(&dlg, "wh_mail_to")->setText(QStringLiteral("me@example.com, oops"));
    click(&dlg, "wh_test_btn");
    QCOMPARE(find<QLabel>(&dlg, "wh_test_result")->text(),
             QStringLiteral("❌ 받는 주소가 올바른 메일 주소가 아닙니다: oops"));
    // No SMTP command at all shows that the addresses are checked before a connection is used.
    QVERIFY(smtp.commands().empty());
    find<QLineEdit>(&dlg, "wh_mail_to")->setText(QStringLiteral("me@example.com"));
    choose(find<QComboBox>(&dlg, "wh_test_situation"), "crash");
    click(&dlg, "wh_test_btn");
    QV_TRY_COMPARE(find<QLabel>(&dlg, "wh_test_result")->text(),
                   QStringLiteral("✅ 전송 성공! [급락 경보 (crash)]"));
    const auto msgs = smtp.messages();
    QCOMPARE(msgs.size(), size_t(1));
    QCOMPARE(msgs[0].rcpt_to, std::vector<std::string>{"me@example.com"});
    // Mail lines end in CRLF, so each newline of the template arrives as \r\n, and the body ends
    // with one too.
    QCOMPARE(msgs[0].body(), std::string("🚨 급락 경보\r\n삼성전자 82,500\r\n변동 -1.79%\r\n"));

    smtp.reject_auth(true);
    click(&dlg, "wh_test_btn");
    // 535 is the SMTP reply for failed authentication. The label shows the server's code, and the
    // next check makes sure the password is not repeated with it.
    QV_TRY_VERIFY(find<QLabel>(&dlg, "wh_test_result")->text().startsWith(QStringLiteral("❌ SMTP 535")));
    QVERIFY(!find<QLabel>(&dlg, "wh_test_result")->text().contains(QStringLiteral("secret-pw")));
  }

  void ntfy_test_send_carries_the_situations_priority() {
    WebhookDialog dlg(nullptr, prompts_);
    choose(find<QComboBox>(&dlg, "wh_type"), "ntfy");
    QVERIFY(find<QWidget>(&dlg, "wh_mail_box")->isHidden());
    QVERIFY(find<QWidget>(&dlg, "wh_payload_part")->isHidden());
    QCOMPARE(find<QLabel>(&dlg, "wh_url_label")->text(), QStringLiteral("ntfy 주제 URL *"));
    QCOMPARE(find<QLabel>(&dlg, "wh_guide_title")->text(), QStringLiteral("📌  ntfy 푸시 알림 설정 방법"));
    find<QLineEdit>(&dlg, "wh_url")->setText(QString::fromStdString(chat_.url("/topic")));
    choose(find<QComboBox>(&dlg, "wh_test_situation"), "trail_trigger");
    click(&dlg, "wh_test_btn");
    QV_TRY_VERIFY(find<QLabel>(&dlg, "wh_test_result")->text().startsWith(QStringLiteral("✅")));
    const auto reqs = chat_.requests_to("/topic");
    QCOMPARE(reqs.size(), size_t(1));
    // The priority and tags travel as HTTP headers, both derived from the situation under test: a
    // sell signal is sent as "high" and tagged with its key.
    QCOMPARE(reqs[0].header("Priority"), std::string("high"));
    QCOMPARE(reqs[0].header("Tags"), std::string("rotating_light,trail_trigger"));
    // The body is the plain message and not JSON, so it is compared directly without text_of().
    QVERIFY(reqs[0].body.rfind("📉 트레일 매도 신호\n", 0) == 0);
    click(&dlg, "wh_save");
    QVERIFY(dlg.result());
    // As with email, a type without a JSON payload must not save one.
    QVERIFY(!dlg.result()->to_json().contains("custom_payloads"));
  }

  // Not a check: writes the dialog for the email and ntfy types, scrolled from top to bottom, when asked.
  void screenshot() {
    const QByteArray out = qgetenv("QV_SCREENSHOT_OUT");
    if (out.isEmpty()) QSKIP("QV_SCREENSHOT_OUT not set");
    // An unset or non-numeric variable reads as 0, which the next line turns into a scale of 1.
    const int scale = qEnvironmentVariableIntValue("QV_SCREENSHOT_SCALE");
    _rebuild_fonts(scale ? scale : 1);
    setup_styles();
    const std::vector<WebhookEntry> entries = {
        *WebhookEntry::from_json({{"type", "email"},
                                  {"name", "내 메일"},
                                  {"url", "smtps://smtp.gmail.com:465"},
                                  {"smtp_user", "me@gmail.com"},
                                  {"smtp_password", "abcd efgh ijkl mnop"},
                                  {"mail_from", "Quorvane <me@gmail.com>"},
                                  {"mail_to", "me@gmail.com, family@example.com"}}),
        *WebhookEntry::from_json(
            {{"type", "ntfy"}, {"name", "휴대폰"}, {"url", "https://ntfy.sh/quorvane-k7x92p"}}),
    };
    const QString base = QString::fromLocal8Bit(out);
    for (const WebhookEntry& e : entries) {
      WebhookDialog dlg(nullptr, prompts_, e);
      dlg.show();
      // The smallest allowed size is the hardest case for the layout and makes the body scroll.
      dlg.resize(dlg.minimumSize());
      QTest::qWait(300);
      auto* area = find<QScrollArea>(&dlg, "wh_body");
      for (int i = 0;; ++i) {
        QTest::qWait(100);
        // The suffix takes the place of ".png" in the given path, so the path has to contain it:
        // "out.png" becomes "out-email-0.png", then "out-email-1.png".
        dlg.grab().save(
            QString(base).replace(".png", QString("-%1-%2.png").arg(QString::fromStdString(e.type)).arg(i)));
        QScrollBar* bar = area->verticalScrollBar();
        // Stops at the bottom of the scroll range. The counter caps it at ten pictures, numbered 0
        // to 9, should the bottom not be reached sooner.
        if (bar->value() >= bar->maximum() || i > 8) break;
        // Moves on by one visible height less 40 pixels, so neighbouring pictures overlap. The
        // scroll bar limits the value to its maximum, which makes the last step land on the
        // bottom.
        bar->setValue(bar->value() + area->viewport()->height() - 40);
      }
    }
  }

  // A name holding tags must come back character for character in the edit field. The guide label
  // is set to plain text because a QLabel otherwise guesses the format and would render such tags.
  void names_with_markup_show_as_plain_text() {
    WebhookEntry e =
        *WebhookEntry::from_json({{"type", "slack"}, {"name", "<b>A&B</b>"}, {"url", "http://x"}});
    WebhookDialog dlg(nullptr, prompts_, e);
    QCOMPARE(find<QLineEdit>(&dlg, "wh_name")->text(), QStringLiteral("<b>A&B</b>"));
    QCOMPARE(find<QLabel>(&dlg, "wh_guide_body")->textFormat(), Qt::PlainText);
  }

 private:
  // The dialogs work on this very object, which is why answers pushed after a dialog was opened
  // still reach it.
  test::ScriptedPrompts prompts_;
  ChatFake chat_;
};

QTEST_MAIN(WebhookDialogTest)
#include "webhook_dialog_test.moc"
