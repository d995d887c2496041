// The rebalance page: target rows and their sum, charts, table, Save and the test alert.
#include "ui/pages/rebalance/rebalance_page.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <memory>

#include "core/storage/config.h"
#include "core/storage/paths.h"
#include "fakes/chat_fake.h"
#include "support/test_support.h"
#include "ui/kit/theme.h"
#include "ui/shell/app.h"
#include "ui/ui_test_support.h"

using namespace qv;

namespace {

// Value and price are set independently and the quantity is left alone, so a test can choose
// weights directly. The ticker gets ".KS", which is why the entries below are looked up as
// "000001.KS" and the like.
PositionStatus holding(const std::string& code, double value, double price = 10000,
                       const std::string& name = "") {
  PositionStatus s;
  s.code = code;
  s.ticker = code + ".KS";
  s.market = "KS";
  s.name = name.empty() ? "종목" + code : name;
  s.current_value = value;
  s.current_price = price;
  return s;
}

// Fills in just the current total, the base the page's weights are measured against.
PortfolioSummary total_of(const std::vector<PositionStatus>& d) {
  PortfolioSummary p;
  for (const auto& s : d) p.total_current += s.current_value;
  return p;
}

// Sends real key events, so the field reports an edit as it would for a user; setText() would not
// emit textEdited. The old text is selected and erased first, so the new one replaces it.
void type_into(QLineEdit* e, const QString& text) {
  e->selectAll();
  QTest::keyClick(e, Qt::Key_Backspace);
  QTest::keyClicks(e, text);
}

// Reads the label's colour from its "qvFg" property. If that is not set, the result is an invalid
// colour, which equals none of the expected ones.
QColor fg(QLabel* l) { return l->property("qvFg").value<QColor>(); }

}  // namespace

// Each test starts with an empty temporary base folder and builds its own window. The usual order
// is edit_config() for what the file should hold at the start, make_app(), refresh() to create the
// target rows, then typing. A target entry can't be looked up before a refresh has made its row.
class RebalancePageTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::ScopedEnv> base_;
  // Owned by the fixture and deleted in cleanup(). A test that deletes the window itself must set
  // this to null.
  App* app_ = nullptr;
  // Not owned: the window holds the prompts, so this pointer is valid just as long as app_ lives.
  test::ScriptedPrompts* prompts_ = nullptr;

  RebalancePage* page() { return static_cast<RebalancePage*>(app_->page("rebalance")); }

  // Call it once per test, after the config edits the window should start with; a second call
  // would overwrite app_ without deleting the first window.
  void make_app(bool with_worker = false) {
    App::Options o;
    o.show_splash = false;
    o.startup_jobs = false;
    o.start_worker = with_worker;
    if (with_worker) {
      // The worker is real, but its cycle is replaced by one that fetches nothing and asks for the
      // next run in 600 seconds. That gives the test a live countdown without network access.
      o.make_worker = [](Worker::UpdateCallback u, Worker::AlertCallback a, Worker::LogCallback l) {
        auto w = std::make_shared<Worker>(std::move(u), std::move(a), std::move(l));
        w->set_cycle([](const CycleCallbacks&) { return 600; });
        return w;
      };
    }
    app_ = new App(o);
    app_->setAttribute(Qt::WA_DeleteOnClose, false);
    auto p = std::make_unique<test::ScriptedPrompts>();
    // The raw pointer is taken before the move, which leaves p empty.
    prompts_ = p.get();
    app_->set_prompts(std::move(p));
    app_->_switch_page("rebalance");
  }

  // Rewrites the file behind the open page's back, the way a save from another page would. The
  // page isn't told of the change.
  void edit_config(const std::function<void(Config&)>& f) {
    Config cfg = load_config();
    f(cfg);
    save_config(cfg);
  }

 private slots:
  void init() {
    dir_ = std::make_unique<test::TempDir>();
    base_ = std::make_unique<test::ScopedEnv>("QV_BASE", dir_->str());
    // The paths are reloaded after the variable is set, so config reads and writes go to the
    // temporary folder.
    reload_paths();
  }
  // Runs after each test, failed ones included. The window goes first, while its folder still
  // exists, then the variable is restored, and the folder is removed last. Deleting a null app_ is
  // harmless.
  void cleanup() {
    delete app_;
    app_ = nullptr;
    base_.reset();
    dir_.reset();
  }

  // The rows lie 0.3, 3 and 10 points away from 100, one for each colour the sum can take here.
  void sum_follows_typing_with_its_colours_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<QString>("sum");
    QTest::addColumn<QString>("colour");
    QTest::newRow("100.3 green") << "70"
                                 << "30.3"
                                 << "100.3%" << C.green.css();
    QTest::newRow("97 yellow") << "60"
                               << "37"
                               << "97.0%" << C.yellow.css();
    QTest::newRow("90 red") << "60"
                            << "30"
                            << "90.0%" << C.red.css();
    // The text "abc" adds nothing, so the sum is that of the other entry, 90.0%, and is coloured
    // accordingly.
    QTest::newRow("unreadable skipped") << "90"
                                        << "abc"
                                        << "90.0%" << C.red.css();
  }
  void sum_follows_typing_with_its_colours() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(QString, sum);
    QFETCH(QString, colour);
    make_app();
    const std::vector<PositionStatus> d = {holding("000001", 500), holding("000002", 500)};
    page()->refresh(d, total_of(d));
    // No targets are stored, so both rows start at zero.
    QCOMPARE(page()->sum_label()->text(), QString("0.0%"));
    type_into(page()->target_entry("000001.KS"), a);
    type_into(page()->target_entry("000002.KS"), b);
    QCOMPARE(page()->sum_label()->text(), sum);
    QCOMPARE(fg(page()->sum_label()), QColor(colour));
    // Typing alone leaves the table on the stored targets.
    QCOMPARE(page()->model()->rows().at(0).target, 0.0);
  }

  void table_lists_all_bars_show_twelve() {
    make_app();
    std::vector<PositionStatus> d;
    // Codes are padded with zeros to six digits, from "000000" to "000013", so all fourteen are
    // distinct.
    for (int i = 0; i < 14; ++i)
      d.push_back(holding(QString("%1").arg(i, 6, 10, QChar('0')).toStdString(), 100));
    page()->refresh(d, total_of(d));
    QCOMPARE(page()->model()->rowCount(), 14);
    // The bar chart stops at twelve bars, while the table, the target rows and the pie keep all
    // fourteen holdings.
    QCOMPARE(page()->bars()->layout_now().bars.size(), size_t(12));
    QCOMPARE(page()->row_keys().size(), size_t(14));
    QCOMPARE(page()->pie()->slices().size(), size_t(14));
  }

  void single_holding_pie_and_full_width_bar() {
    make_app();
    std::vector<PositionStatus> d = {holding("005930", 1000)};
    page()->refresh(d, total_of(d));
    QCOMPARE(page()->pie()->slices().size(), size_t(1));
    // A lone holding gets a slice just short of the full 360 degrees, yet its label still says
    // 100%.
    QCOMPARE(page()->pie()->slices()[0].span_deg, 359.9);
    QCOMPARE(page()->pie()->slices()[0].label, std::string("100%"));

    d = {holding("005930", 750), holding("000660", 250)};
    page()->refresh(d, total_of(d));
    const WeightBars g = page()->bars()->layout_now();
    // Bars are scaled to the largest weight, not to 100%: the 75% holding fills the whole length
    // and the 25% one is shorter.
    QCOMPARE(g.bars[0].current_len, g.full_len);
    QVERIFY(g.bars[1].current_len < g.full_len);
    QVERIFY(page()->bars()->accessibleDescription().contains("목표 미설정"));
  }

  // The total is 10,000,000, so 4,000,000 is 40.0% against a target of 30.0%, or +10.0%p. The
  // excess is 1,000,000, and at 70,000 a share that is 14.28, cut to 14 shares. The amount column
  // keeps the full 1,000,000 instead of the 980,000 that 14 shares would bring.
  void worked_example_in_the_table() {
    edit_config([](Config& c) { c["rebalance_targets"] = Json{{"005930", 0.3}}; });  // by code alone
    make_app();
    std::vector<PositionStatus> d = {holding("005930", 4'000'000, 70000, "삼성전자"),
                                     holding("000660", 6'000'000, 100000, "SK하이닉스")};
    page()->refresh(d, total_of(d));
    // The target stored under the bare code is found for the row keyed by ticker, and the fraction
    // 0.3 is shown as a percentage.
    QCOMPARE(page()->target_entry("005930.KS")->text(), QString("30.0"));
    auto* m = page()->model();
    QStringList row;
    for (int c = 0; c < 8; ++c) row << m->index(0, c).data().toString();
    QCOMPARE(row, (QStringList{"삼성전자", "005930", "40.0%", "30.0%", "+10.0%p", "🔴 매도 과다", "-14주",
                               "-1,000,000"}));
    QCOMPARE(m->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), C.red.q());
    // The second holding has no stored target, so it gets its own verdict and a muted colour
    // instead of being judged against zero.
    QCOMPARE(m->index(1, 5).data().toString(), QString("목표 없음"));
    QCOMPARE(m->index(1, 0).data(Qt::ForegroundRole).value<QColor>(), C.muted.q());
    QCOMPARE(m->index(0, 0).data(Qt::AccessibleTextRole).toString(), QString("삼성전자"));
    auto* status = page()->findChild<QLabel*>("rb_status");
    QCOMPARE(
        status->text(),
        QString("⚠️  리밸런싱 필요 — 임계값 5.0%p 이상 이탈 종목이 있습니다."));

    // An unreadable threshold judges with 5 %p.
    auto* thr = page()->findChild<QLineEdit*>("rb_threshold");
    type_into(thr, "abc");
    QCOMPARE(
        status->text(),
        QString("⚠️  리밸런싱 필요 — 임계값 5.0%p 이상 이탈 종목이 있습니다."));
    // A typed threshold is applied at once, without saving: the deviation of 10 is within 12, so
    // the verdict changes. Typed targets, by contrast, don't reach the table until they are
    // stored.
    type_into(thr, "12");
    QCOMPARE(m->index(0, 5).data().toString(), QString("✅ 적정"));
  }

  // Saving merges into the file instead of overwriting it: fields edited here are written, while
  // values the page doesn't show or hasn't touched keep what the file holds at that moment.
  void save_keeps_unshown_targets_and_settings_follow_the_file() {
    edit_config([](Config& c) {
      c["rebalance_targets"] = Json{{"005930", 0.3}, {"035720.KS", 0.2}};  // 035720 inactive: no row
      c["rebalance_cooldown_min"] = 360;
    });
    make_app();
    std::vector<PositionStatus> d = {holding("005930", 500), holding("000660", 500)};
    page()->refresh(d, total_of(d));
    // Percentages are typed and fractions stored: 40 becomes 0.4, and the threshold 7.5 becomes
    // 0.075.
    type_into(page()->target_entry("000660.KS"), "40");
    type_into(page()->findChild<QLineEdit*>("rb_threshold"), "7.5");
    // Meanwhile the settings page changes the cooldown; this page did not touch it.
    edit_config([](Config& c) { c["rebalance_cooldown_min"] = 90; });
    QTest::mouseClick(page()->findChild<QPushButton*>("rb_save"), Qt::LeftButton);
    QCOMPARE(prompts_->of("info").size(), size_t(1));
    QCOMPARE(prompts_->of("info")[0].title, QString("저장"));
    QCOMPARE(prompts_->of("info")[0].text, QString("리밸런싱 설정이 저장되었습니다."));
    Config cfg = load_config();
    // The bare key "005930" is now stored under its ticker, and the target without a row is still
    // there. Parsing the dump again as plain nlohmann::json sorts the keys, so the comparison
    // doesn't depend on the order in the file.
    QCOMPARE(QString::fromStdString(nlohmann::json::parse(cfg["rebalance_targets"].dump()).dump()),
             QString(R"({"000660.KS":0.4,"005930.KS":0.3,"035720.KS":0.2})"));
    QCOMPARE(cfg["rebalance_threshold_pct"].get<double>(), 0.075);
    QCOMPARE(cfg["rebalance_cooldown_min"].get<int>(), 90);
    // The test never wrote this setting, so it comes from the default.
    QCOMPARE(cfg["rebalance_enabled"].get<bool>(), true);

    // A decimal cooldown and an unreadable threshold leave the stored values, and say so.
    type_into(page()->findChild<QLineEdit*>("rb_cooldown"), "90.5");
    type_into(page()->findChild<QLineEdit*>("rb_threshold"), "x");
    // One click turns the setting off. It is saved even though the two fields next to it are
    // refused, so a bad field doesn't block the rest.
    page()->findChild<QCheckBox*>("rb_enabled")->click();
    page()->save_settings();
    cfg = load_config();
    QCOMPARE(cfg["rebalance_cooldown_min"].get<int>(), 90);
    QCOMPARE(cfg["rebalance_threshold_pct"].get<double>(), 0.075);
    QCOMPARE(cfg["rebalance_enabled"].get<bool>(), false);
    QVERIFY(prompts_->of("info").back().text.contains("쿨다운 '90.5'"));
    QVERIFY(prompts_->of("info").back().text.contains("임계값 'x'"));

    // Shown again, the page reads what the file holds for the fields it is not editing.
    edit_config([](Config& c) { c["rebalance_enabled"] = true; });
    // Hiding and showing makes the page read the file again. The checkbox was saved and so follows
    // the new value, while the refused "90.5" still counts as being edited and stays in its field.
    page()->hide();
    page()->show();
    QCOMPARE(page()->findChild<QCheckBox*>("rb_enabled")->isChecked(), true);
    QCOMPARE(page()->findChild<QLineEdit*>("rb_cooldown")->text(), QString("90.5"));
  }

  // Without a refresh there are no target rows, and saving must not take that for an empty set of
  // targets. The stored object comes back unchanged, even the value that is a string instead of a
  // number.
  void save_before_the_first_refresh_keeps_targets() {
    edit_config([](Config& c) { c["rebalance_targets"] = Json{{"A.KS", 0.5}, {"B", "0.5"}}; });
    make_app();
    page()->save_settings();
    Config cfg = load_config();
    QCOMPARE(QString::fromStdString(cfg["rebalance_targets"].dump()), QString(R"({"A.KS":0.5,"B":"0.5"})"));
  }

  void typed_targets_survive_refreshes() {
    make_app();
    std::vector<PositionStatus> d = {holding("000001", 500), holding("000002", 500)};
    page()->refresh(d, total_of(d));
    QLineEdit* e = page()->target_entry("000001.KS");
    e->setFocus();
    type_into(e, "55");
    // Same holdings, new prices: the entry itself stays.
    d[0].current_value = 700;
    page()->refresh(d, total_of(d));
    // Comparing the pointers shows that the widget was updated in place, so focus and cursor
    // aren't lost while someone is typing.
    QCOMPARE(page()->target_entry("000001.KS"), e);
    QCOMPARE(e->text(), QString("55"));
    // 700 of 1200 is 58.3%: the weight follows the new prices while the typed target stays.
    QCOMPARE(page()->findChild<QLabel*>("rb_row_weight_000001.KS")->text(), QString("58.3%"));
    // Another holding appears: rows are rebuilt with the typed value.
    d.push_back(holding("000003", 100));
    page()->refresh(d, total_of(d));
    // Rebuilding can replace the widgets, so the entry is looked up again instead of using e.
    QCOMPARE(page()->target_entry("000001.KS")->text(), QString("55"));
    QCOMPARE(page()->target_entry("000003.KS")->text(), QString("0.0"));
    // A cycle without prices, then the holding is back.
    page()->refresh({}, PortfolioSummary{});
    QVERIFY(page()->row_keys().empty());
    page()->refresh(d, total_of(d));
    QCOMPARE(page()->target_entry("000001.KS")->text(), QString("55"));
    // The sum also takes in the restored text: 55 plus two zeros.
    QCOMPARE(page()->sum_label()->text(), QString("55.0%"));
  }

  // Unlike a refresh, a change of portfolio throws away what was typed but not saved, since it
  // belonged to other holdings.
  void another_portfolio_starts_afresh() {
    make_app();
    std::vector<PositionStatus> d = {holding("000001", 500)};
    page()->refresh(d, total_of(d));
    type_into(page()->target_entry("000001.KS"), "55");
    type_into(page()->findChild<QLineEdit*>("rb_cooldown"), "45");
    // Written after the typing, so finding 120 below shows that the field was read from the file
    // again.
    edit_config([](Config& c) { c["rebalance_cooldown_min"] = 120; });
    app_->portfolio_changed();
    QVERIFY(page()->row_keys().empty());
    QCOMPARE(page()->findChild<QLineEdit*>("rb_cooldown")->text(), QString("120"));
    QCOMPARE(page()->findChild<QLabel*>("rb_banner")->text(), QString("데이터 대기 중..."));
    QCOMPARE(page()->findChild<QStackedWidget*>("rb_right_stack")->currentIndex(), 0);
    page()->refresh(d, total_of(d));
    QCOMPARE(page()->target_entry("000001.KS")->text(), QString("0.0"));
  }

  void empty_portfolio_shows_what_to_do() {
    make_app();
    auto* stack = page()->findChild<QStackedWidget*>("rb_right_stack");
    QCOMPARE(stack->currentIndex(), 0);  // before the first cycle: waiting texts
    QCOMPARE(page()->findChild<QLabel*>("rb_banner")->text(), QString("데이터 대기 중..."));
    // An empty refresh with no failures means there is nothing to plan, which differs from the
    // waiting state before the first refresh.
    page()->refresh({}, PortfolioSummary{});
    QCOMPARE(stack->currentWidget()->objectName(), QString("rb_empty"));
    QVERIFY(page()->findChild<QLabel*>("rb_banner")->text().startsWith("최종 갱신: "));
    QVERIFY(page()->findChild<QLabel*>("rb_banner")->text().endsWith("포트폴리오 평가: 0원"));
    QTest::mouseClick(page()->findChild<QPushButton*>("rb_empty_go"), Qt::LeftButton);
    // The button leads to the page named "stocks".
    QCOMPARE(app_->current_page(), std::string("stocks"));
    std::vector<PositionStatus> d = {holding("000001", 500)};
    page()->refresh(d, total_of(d));
    QCOMPARE(stack->currentWidget()->objectName(), QString("rb_content"));
  }

  // A cycle that priced none of the active holdings is a failure, not an empty portfolio: the page says
  // that the prices could not be fetched and that no plan can be made without them.
  void failed_prices_are_not_an_empty_portfolio() {
    make_app();
    auto* stack = page()->findChild<QStackedWidget*>("rb_right_stack");
    std::vector<UnpricedHolding> unpriced(2);
    unpriced[0].position.code = "005930";
    unpriced[1].position.code = "000660";
    // No priced holdings but two unpriced ones: the second list is what sets this case apart from
    // an empty portfolio. The time of the last success is shown down to the minute.
    page()->refresh({}, PortfolioSummary{}, unpriced, "2024-01-15 10:30:00");
    QCOMPARE(stack->currentWidget()->objectName(), QString("rb_failed"));
    auto* line = page()->findChild<QLabel*>("rb_failed_title");
    QVERIFY(line && line->isVisibleTo(page()));
    QCOMPARE(
        line->text(),
        QStringLiteral(
            "⚠️ 가격 조회 실패: 2종목 — 네트워크 또는 시세 서버를 확인하세요 "
            "(마지막 조회 성공: 2024-01-15 10:30)"));
    QVERIFY(page()
                ->findChild<QLabel*>("rb_failed_text")
                ->text()
                .contains(QStringLiteral("계획을 만들 수 없습니다")));
    // The value is shown as a dash because it is unknown; the empty portfolio shows 0원. For the
    // same reason the rows' waiting text must not say that there are no holdings.
    QVERIFY(page()->findChild<QLabel*>("rb_banner")->text().endsWith(QStringLiteral("포트폴리오 평가: —")));
    QVERIFY(!page()->findChild<QLabel*>("rb_rows_waiting")->text().contains(QStringLiteral("없습니다")));
    // Prices again: the plan.
    std::vector<PositionStatus> d = {holding("005930", 500)};
    page()->refresh(d, total_of(d));
    QCOMPARE(stack->currentWidget()->objectName(), QString("rb_content"));
    // Only some failed: the plan of the priced ones, and the status line names the others.
    page()->refresh(d, total_of(d), {unpriced[1]}, "2024-01-15 11:00:00");
    QCOMPARE(stack->currentWidget()->objectName(), QString("rb_content"));
    QVERIFY(page()->findChild<QLabel*>("rb_status")->text().contains(QStringLiteral("가격 조회 실패 1종목")));
  }

  void test_alert_runs_beside_the_window() {
    test::ChatFake chat;
    test::ChatReply slow;
    // The reply takes five seconds, long enough for the one-second countdown to change while the
    // send is still under way.
    slow.delay = std::chrono::milliseconds(5000);
    chat.reply("/slow", slow);
    edit_config([&](Config& c) {
      c["webhooks"] = Json::array({Json{{"type", "custom"}, {"url", chat.url("/slow")}, {"enabled", true}}});
    });
    make_app(true);
    // The cycle asked for 600 seconds, so the text drops from ten minutes to nine and some seconds
    // once the countdown runs.
    QV_TRY_VERIFY(app_->countdown_text_shown().startsWith("다음 체크: 09:"));
    auto* btn = page()->findChild<QPushButton*>("rb_test");
    QTest::mouseClick(btn, Qt::LeftButton);
    // The click returns before the reply arrives. Until then the button is disabled, which keeps a
    // second send from starting.
    QVERIFY(page()->sending());
    QVERIFY(!btn->isEnabled());
    QVERIFY(btn->text().startsWith("⏳  전송 중..."));
    const QString before = app_->countdown_text_shown();
    // The countdown keeps ticking while the channel takes its time.
    QV_TRY_VERIFY(app_->countdown_text_shown() != before);
    // Still sending after the countdown has moved: the tick really happened during the send and
    // not after it.
    QVERIFY(page()->sending());
    QV_TRY_VERIFY(!page()->sending());
    QCOMPARE(prompts_->of("info").size(), size_t(1));
    QCOMPARE(prompts_->of("info")[0].title, QString("테스트"));
    QCOMPARE(prompts_->of("info")[0].text, QString("테스트 알림을 1개 체널에 전송했습니다."));
    QCOMPARE(btn->text(), QString("🔔  지금 알림 테스트"));
    QVERIFY(btn->isEnabled());
    const auto reqs = chat.requests_to("/slow");
    QCOMPARE(reqs.size(), size_t(1));
    QVERIFY(reqs[0].body.find("리밸런싱 테스트 알림") != std::string::npos);
  }

  void test_alert_without_channels_warns() {
    make_app();
    page()->test_alert();
    // The outcome is waited for here too, even though no channel is configured. A send that
    // reached nobody is reported as a warning with a count of 0, not as information.
    QV_TRY_VERIFY(!page()->sending());
    QCOMPARE(prompts_->of("info").size(), size_t(0));
    QCOMPARE(prompts_->of("warning").size(), size_t(1));
    QVERIFY(prompts_->of("warning")[0].text.contains("0개"));
  }

  void a_send_outliving_the_page_is_dropped() {
    test::ChatFake chat;
    test::ChatReply slow;
    slow.delay = std::chrono::milliseconds(500);
    chat.reply("/slow", slow);
    // The entry has just a URL, and the request still goes out without a type or an enabled flag.
    edit_config([&](Config& c) { c["webhooks"] = Json::array({Json{{"url", chat.url("/slow")}}}); });
    make_app();
    page()->test_alert();
    // The window is deleted while the reply is pending for another half second, so the result has
    // no page to return to. The request still arrives, and the late result must not touch the
    // deleted page.
    delete app_;
    // Without this, cleanup() would delete the window a second time.
    app_ = nullptr;
    QV_TRY_VERIFY(chat.count() == 1);
  }
};

QTEST_MAIN(RebalancePageTest)
#include "rebalance_page_test.moc"
