// The trade journal: the form, the list with filter, sort, detail and delete, and the statistics.
#include "ui/pages/journal/journal_dialog.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <memory>

#include "core/rules/engine.h"
#include "core/storage/db.h"
#include "core/storage/paths.h"
#include "support/test_support.h"
#include "ui/kit/planning_colours.h"
#include "ui/shell/app.h"
#include "ui/ui_test_support.h"

using namespace qv;

namespace {

// Writes an entry straight to the database, past the form. The name is the same whatever the code,
// and the percentage is stored as 0, so tests that check a percentage save through the dialog
// instead. The DB object is gone on return, before any dialog reads.
void add(const std::string& ts, const std::string& action, double price, double qty, double profit,
         const std::string& memo = "", const std::string& code = "005930", const std::string& market = "KS") {
  DB db;
  db.add_journal(ts, code, "삼성전자", market, action, price, qty, memo, "", profit, 0);
}

// Reads the model the view shows, so the result is in display order, after filter and sort.
QStringList column(QTableView* t, int col) {
  QStringList out;
  for (int r = 0; r < t->model()->rowCount(); ++r) out << t->model()->index(r, col).data().toString();
  return out;
}

// Clicks the middle of the heading with the mouse instead of calling a sort method, so the
// toggling of the direction is tested too. The column must lie within the visible part of the
// header.
void click_heading(QTableView* t, int col) {
  QHeaderView* h = t->horizontalHeader();
  QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                    QPoint(h->sectionViewportPosition(col) + h->sectionSize(col) / 2, h->height() / 2));
}

QString text_of(QWidget* root, const char* name) {
  auto* l = root->findChild<QLabel*>(name);
  return l ? l->text() : QString("<none>");
}

}  // namespace

// Every test gets a new directory, database and App, and opens the journal through the App as the
// program does. Entries added before open() appear in the list; ones saved through the dialog are
// read back with a fresh DB object.
class JournalDialogTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::ScopedEnv> base_;
  App* app_ = nullptr;
  // Owned by app_ once it is handed over in init(), so it must not be used after cleanup() deletes
  // the App. It records the prompts shown and supplies the scripted answers.
  test::ScriptedPrompts* prompts_ = nullptr;

  // A status without a code is replaced by a default won holding; one with a code is passed on as
  // it is.
  JournalDialog* open(PositionStatus d = {}) {
    if (d.code.empty()) {
      d.code = "005930";
      d.name = "삼성전자";
      d.current_price = 71500.7;
      d.qty = 10;
    }
    app_->open_journal(d);
    // A dialog closed earlier in the test may still be a child of the window, so the last one, the
    // newest, is returned.
    auto dlgs = app_->findChildren<JournalDialog*>();
    return dlgs.isEmpty() ? nullptr : dlgs.last();
  }

 private slots:
  void init() {
    dir_ = std::make_unique<test::TempDir>();
    base_ = std::make_unique<test::ScopedEnv>("QV_BASE", dir_->str());
    reload_paths();
    App::Options o;
    // Splash, startup jobs and worker are all off, so nothing but the test acts on the window and
    // the database.
    o.show_splash = false;
    o.startup_jobs = false;
    o.start_worker = false;
    app_ = new App(o);
    // cleanup() deletes the App itself; deletion on close as well could free it twice.
    app_->setAttribute(Qt::WA_DeleteOnClose, false);
    auto p = std::make_unique<test::ScriptedPrompts>();
    // The plain pointer has to be taken before the move, which leaves p empty.
    prompts_ = p.get();
    app_->set_prompts(std::move(p));
  }
  void cleanup() {
    // The App goes first, while its base directory still exists, then the override of QV_BASE,
    // then the directory.
    delete app_;
    app_ = nullptr;
    base_.reset();
    dir_.reset();
  }

  void form_proposes_price_and_quantity() {
    JournalDialog* dlg = open();
    // The current price 71500.7 is cut to whole won, not rounded, which would give 71501.
    QCOMPARE(dlg->findChild<QLineEdit*>("journal_price")->text(), QString("71500"));
    QCOMPARE(dlg->findChild<QLineEdit*>("journal_qty")->text(), QString("10"));
    QCOMPARE(dlg->findChild<QLineEdit*>("journal_profit")->text(), QString("0"));
    // Sixteen characters is the length of a date and time to the minute, such as 2025-01-02 10:30.
    // The text itself depends on the clock and cannot be compared.
    QCOMPARE(dlg->findChild<QLineEdit*>("journal_date")->text().size(), 16);
    QCOMPARE(dlg->chosen_action(), QString("매수"));
    auto* buy = dlg->findChild<QPushButton*>("journal_action_0");
    QCOMPARE(buy->property("qvBg").value<QColor>(), JOURNAL_ACTION_COLOURS[0].q());
    dlg->close();

    // Only the code is set. Without a price the field stays empty instead of proposing 0, and the
    // quantity falls back to 1.
    PositionStatus bare;
    bare.code = "AAPL";
    JournalDialog* second = open(bare);
    QCOMPARE(second->findChild<QLineEdit*>("journal_price")->text(), QString(""));
    QCOMPARE(second->findChild<QLineEdit*>("journal_qty")->text(), QString("1"));
  }

  void save_stores_the_entry_and_resets_the_form() {
    JournalDialog* dlg = open();
    auto* price = dlg->findChild<QLineEdit*>("journal_price");
    auto* qty = dlg->findChild<QLineEdit*>("journal_qty");
    auto* profit = dlg->findChild<QLineEdit*>("journal_profit");
    auto* date = dlg->findChild<QLineEdit*>("journal_date");
    auto* memo = dlg->findChild<QPlainTextEdit*>("journal_memo");
    QTest::mouseClick(dlg->findChild<QPushButton*>("journal_action_1"), Qt::LeftButton);  // 매도
    QCOMPARE(dlg->chosen_action(), QString("매도"));
    // Typed with a thousands separator, as is the profit below; both have to be read as plain
    // numbers.
    price->setText("50,000");
    qty->setText("10");
    profit->setText("25,000");
    date->setText("2025-01-02 10:30");
    memo->setPlainText("  1차 익절  ");
    QTest::mouseClick(dlg->findChild<QPushButton*>("journal_save"), Qt::LeftButton);
    // A successful save shows no prompt at all.
    QVERIFY(prompts_->calls.empty());
    auto rows = DB().list_journal("005930");
    QCOMPARE(rows.size(), size_t(1));
    QCOMPARE(rows[0].ts, std::string("2025-01-02 10:30"));
    QCOMPARE(rows[0].action, std::string("매도"));
    QCOMPARE(rows[0].price, 50000.0);
    QCOMPARE(rows[0].profit, 25000.0);
    // Derived on saving: 25,000 / (50,000 × 10) = 5%.
    QCOMPARE(rows[0].profit_pct, 5.0);
    // The blanks around the memo are trimmed.
    QCOMPARE(rows[0].memo, std::string("1차 익절"));
    QCOMPARE(rows[0].market, std::string("KS"));
    QCOMPARE(rows[0].tags, std::string(""));
    // Price, quantity and action stay; the date, profit and memo start afresh.
    QCOMPARE(price->text(), QString("50,000"));
    QCOMPARE(dlg->chosen_action(), QString("매도"));
    QCOMPARE(profit->text(), QString("0"));
    QCOMPARE(memo->toPlainText(), QString(""));
    QCOMPARE(date->text().size(), 16);
    // The list and the total follow the save without the dialog being opened again.
    QCOMPARE(dlg->table()->model()->rowCount(), 1);
    QCOMPARE(text_of(dlg, "journal_total"), QString("+25,000원"));

    // A memo-only observation.
    dlg->choose_action("관찰");
    // Empty price and quantity are accepted and stored as 0. The amount is then 0 too, so the
    // percentage has to be 0 and not the result of a division by it.
    price->clear();
    qty->clear();
    memo->setPlainText("거래량 급증");
    dlg->save_entry();
    rows = DB().list_journal("005930");
    QCOMPARE(rows.size(), size_t(2));
    // Looked up by action, so the check does not depend on the order of the rows.
    auto obs =
        std::find_if(rows.begin(), rows.end(), [](const JournalEntry& e) { return e.action == "관찰"; });
    QCOMPARE(obs->price, 0.0);
    QCOMPARE(obs->qty, 0.0);
    QCOMPARE(obs->profit_pct, 0.0);
    QCOMPARE(text_of(dlg, "journal_count"), QString("2건"));
  }

  void bad_input_warns_and_writes_nothing_data() {
    QTest::addColumn<QString>("price");
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("text");
    QTest::newRow("price") << "칠만"
                           << "2025-01-02 10:30"
                           << "가격·수량·손익은 숫자로 입력하세요.";
    // A date of blanks counts as missing. The price in this row is valid, so the warning can only
    // come from the date.
    QTest::newRow("date") << "70000"
                          << "   "
                          << "날짜·시각을 입력하세요.";
  }
  void bad_input_warns_and_writes_nothing() {
    QFETCH(QString, price);
    QFETCH(QString, date);
    QFETCH(QString, text);
    JournalDialog* dlg = open();
    dlg->findChild<QLineEdit*>("journal_price")->setText(price);
    dlg->findChild<QLineEdit*>("journal_date")->setText(date);
    // Shows after the warning that the form was not reset and the user's text is still there.
    dlg->findChild<QPlainTextEdit*>("journal_memo")->setPlainText("keep me");
    dlg->save_entry();
    QCOMPARE(prompts_->of("warning").size(), size_t(1));
    QCOMPARE(prompts_->of("warning")[0].title, QString("입력 오류"));
    QCOMPARE(prompts_->of("warning")[0].text, text);
    QVERIFY(DB().list_journal("005930").empty());
    QCOMPARE(dlg->findChild<QPlainTextEdit*>("journal_memo")->toPlainText(), QString("keep me"));
  }

  void list_filter_other_action_and_same_code_from_any_market() {
    add("2025-01-03 09:00", "매수", 70000, 10, 0);
    add("2025-01-04 09:00", "기타", 0, 0, 0, "배당 입금");
    // Same code under another market: it belongs in this list. The entry below has another code
    // and must stay out.
    add("2025-01-05 09:00", "매도", 72000, 10, 20000, "", "005930", "ET");
    add("2025-01-06 09:00", "매수", 1, 1, 0, "", "000660");
    JournalDialog* dlg = open();
    QTableView* t = dlg->table();
    // Newest first, the order before any heading is clicked.
    QCOMPARE(column(t, 1), (QStringList{"매도", "기타", "매수"}));
    // The two entries with a profit of 0, the buy and the other one, show a dash instead of a
    // number.
    QCOMPARE(column(t, 4), (QStringList{"+20,000", "—", "—"}));
    QCOMPARE(column(t, 3), (QStringList{"10.0", "0.0", "10.0"}));
    QCOMPARE(t->model()->index(1, 0).data(Qt::ForegroundRole).value<QColor>(), JOURNAL_ACTION_COLOURS[3].q());
    // Filter 1 is 매수, while the form's action button for it is number 0.
    QTest::mouseClick(dlg->findChild<QPushButton*>("journal_filter_1"), Qt::LeftButton);  // 매수
    QCOMPARE(column(t, 1), (QStringList{"매수"}));
    QCOMPARE(text_of(dlg, "journal_count"), QString("1건"));
    // The total covers the filtered rows only: the 20,000 of the sale is no longer in it.
    QCOMPARE(text_of(dlg, "journal_total"), QString("+0원"));
    dlg->set_filter("관찰");
    QCOMPARE(t->model()->rowCount(), 0);
    dlg->set_filter("전체");
    QCOMPARE(t->model()->rowCount(), 3);
  }

  void headings_sort_by_value_then_text() {
    // These prices tell the two ways of sorting apart: compared as text, "9,000" would come before
    // "70,000" and "123,456" in descending order, the reverse of what is expected.
    add("2025-01-03 09:00", "매수", 9000, 1, 0);
    add("2025-01-05 09:00", "매수", 70000, 1, 0);
    add("2025-01-04 09:00", "매도", 123456, 1, -5000);
    JournalDialog* dlg = open();
    QTableView* t = dlg->table();
    click_heading(t, 2);  // 가격: by value, descending first
    QCOMPARE(column(t, 2), (QStringList{"123,456", "70,000", "9,000"}));
    click_heading(t, 2);
    QCOMPARE(column(t, 2), (QStringList{"9,000", "70,000", "123,456"}));
    click_heading(t, 4);  // 실현손익: "—" reads as 0
    // Descending, with the dashes as 0, so the loss comes last.
    QCOMPARE(column(t, 4), (QStringList{"—", "—", "-5,000"}));
    click_heading(t, 0);  // 날짜·시각: by text, descending
    QCOMPARE(column(t, 0), (QStringList{"2025-01-05 09:00", "2025-01-04 09:00", "2025-01-03 09:00"}));
    click_heading(t, 0);
    QCOMPARE(column(t, 0), (QStringList{"2025-01-03 09:00", "2025-01-04 09:00", "2025-01-05 09:00"}));
    // The sort stays through a save.
    dlg->findChild<QLineEdit*>("journal_date")->setText("2025-01-01 08:00");
    // The new entry is the oldest. It comes first only if the ascending order is still in force;
    // the initial newest-first order would put it last.
    dlg->save_entry();
    QCOMPARE(column(t, 0).first(), QString("2025-01-01 08:00"));
  }

  void delete_asks_first() {
    add("2025-01-03 09:00", "매수", 70000, 10, 0);
    add("2025-01-04 09:00", "관찰", 0, 0, 0);
    JournalDialog* dlg = open();
    QTableView* t = dlg->table();
    // Nothing is selected yet, so an info prompt appears and no question is asked.
    QTest::mouseClick(dlg->findChild<QPushButton*>("journal_delete"), Qt::LeftButton);
    QCOMPARE(prompts_->of("info").size(), size_t(1));
    QCOMPARE(prompts_->of("info")[0].title, QString("선택 없음"));
    QCOMPARE(prompts_->of("info")[0].text, QString("삭제할 항목을 선택하세요."));
    // The list is newest first, so row 1 is the purchase of 3 January and row 0 the observation.
    t->selectRow(1);
    // The answer to the coming question: no first, which must leave both entries stored.
    prompts_->yes_no = {false};
    dlg->delete_selected();
    QCOMPARE(prompts_->of("yes_no").size(), size_t(1));
    QCOMPARE(prompts_->of("yes_no")[0].title, QString("삭제 확인"));
    QCOMPARE(prompts_->of("yes_no")[0].text, QString("선택한 기록을 삭제하시겠습니까?"));
    QCOMPARE(DB().list_journal("005930").size(), size_t(2));
    // Selected again, so the second attempt does not rely on the selection outliving the refused
    // one.
    t->selectRow(1);
    prompts_->yes_no = {true};
    dlg->delete_selected();
    const auto left = DB().list_journal("005930");
    QCOMPARE(left.size(), size_t(1));
    QCOMPARE(left[0].action, std::string("관찰"));  // the selected row went, not another
    QCOMPARE(t->model()->rowCount(), 1);
  }

  void double_click_shows_the_entry() {
    // The only timestamp here with seconds; the detail header below shows it to the minute.
    add("2025-01-05 09:00:30", "매도", 72000, 10, -3000);
    add("2025-01-04 09:00", "관찰", 0, 0, 0, "메모 본문");
    JournalDialog* dlg = open();
    QTableView* t = dlg->table();
    const QRect r = t->visualRect(t->model()->index(0, 1));
    // A view takes a double click only on the row it was pressed on.
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, r.center());
    // The detail dialog is waited for, as it need not be there when the double click returns.
    QV_TRY_VERIFY(dlg->entry_dialog() != nullptr);
    JournalEntryDialog* e = dlg->entry_dialog();
    QCOMPARE(e->windowTitle(), QString("기록 상세"));
    QCOMPARE(e->header_label()->text(), QString("  매도  |  2025-01-05 09:00  |  72,000원  ×  10.0주"));
    QCOMPARE(e->profit_label()->text(), QString("  손익 -3,000원"));
    QCOMPARE(e->profit_label()->property("qvFg").value<QColor>(), C.red.q());
    // An entry without a memo shows a placeholder text, not an empty box.
    QCOMPARE(e->memo()->toPlainText(), QString("（메모 없음）"));
    e->close();
    dlg->show_entry(t->model()->index(1, 0));
    // Waits for a dialog other than the first, since entry_dialog() could still return the closed
    // one.
    QV_TRY_VERIFY(dlg->entry_dialog() && dlg->entry_dialog() != e);
    QCOMPARE(dlg->entry_dialog()->memo()->toPlainText(), QString("메모 본문"));
    // The observation has no profit, so its dialog has no profit label at all.
    QVERIFY(dlg->entry_dialog()->profit_label() == nullptr);
  }

  void statistics_tab_cards_summary_and_charts() {
    // The four sales bring +30,000, -10,000, 0 and -4,500. The one at 0 counts as a sale but
    // neither as a win nor as a loss.
    add("2025-03-01 10:00", "매도", 50000, 10, 30000);
    add("2025-02-01 10:00", "매도", 40000, 5, -10000);
    add("2025-02-15 10:00", "매도", 1000, 1, 0);
    add("2025-01-05 09:00", "매수", 45000, 15, 0);
    add("2025-01-06 09:00", "기타", 0, 0, 0);
    add("2025-04-01 09:00", "매도", 1000, 1, -4500);
    JournalDialog* dlg = open();
    QTest::mouseClick(dlg->findChild<QPushButton*>("journal_tab_stats"), Qt::LeftButton);
    QWidget* s = dlg->stats_page();
    QVERIFY(s);
    // One win in four sales; leaving out the sale at 0 would give 33.3%.
    QCOMPARE(text_of(s, "journal_card_value_1"), QString("25.0%"));
    QCOMPARE(text_of(s, "journal_card_sub_1"), QString("승 1 / 패 2"));
    QCOMPARE(text_of(s, "journal_card_value_2"), QString("+30,000원"));
    // The mean over the two losing sales, -14,500 / 2.
    QCOMPARE(text_of(s, "journal_card_sub_2"), QString("평균 손실: -7,250원"));
    QCOMPARE(text_of(s, "journal_card_value_3"), QString("2.07"));  // 30,000 ÷ 14,500
    QCOMPARE(text_of(s, "journal_card_value_4"), QString("6건"));
    // Best and worst are months, not single trades: February sums its two sales, -10,000 and 0.
    QCOMPARE(text_of(s, "journal_sum_best"), QString("2025-03  +30,000원"));
    QCOMPARE(text_of(s, "journal_sum_worst"), QString("2025-02  -10,000원"));
    // The newest and oldest dates cover all actions: the oldest is that of a purchase.
    QCOMPARE(text_of(s, "journal_sum_newest"), QString("2025-04-01"));
    QCOMPARE(text_of(s, "journal_sum_oldest"), QString("2025-01-05"));
    // One label for each month with a sale, in date order; January, with none, is left out.
    // April's -4,500 is less than half of 만 (10,000), so it reads 0 without a sign.
    QCOMPARE(dlg->monthly_chart()->labels(), (QStringList{"-1만", "+3만", "0만"}));
    // One of six entries, 16.7%, rounded to 17.
    QCOMPARE(dlg->action_chart()->bars()[3].text, std::string("1건 (17%)"));
    QVERIFY(dlg->action_chart()->accessibleDescription().contains("기타 1건"));
    // Back to the list and in again: the tab is rebuilt with what was saved meanwhile.
    dlg->show_tab(0);
    dlg->findChild<QLineEdit*>("journal_date")->setText("2025-05-01 09:00");
    dlg->save_entry();
    dlg->show_tab(1);
    // stats_page() is asked again because the page seen before was replaced when the tab was
    // rebuilt.
    QCOMPARE(text_of(dlg->stats_page(), "journal_card_value_4"), QString("7건"));
  }

  void dollar_holding_journal_is_in_dollars() {
    add("2025-02-03 10:00", "매수", 150.5, 6, 0, "", "AAPL", "US");
    add("2025-04-01 10:00", "매도", 150, 2, -40, "", "AAPL", "US");
    PositionStatus d;
    d.code = "AAPL";
    d.name = "Apple";
    d.market = "US";
    // Has a third decimal, so the form is seen to shorten a dollar price to cents and not to whole
    // units.
    d.current_price = 189.254;
    d.qty = 4;
    JournalDialog* dlg = open(d);
    auto* price = dlg->findChild<QLineEdit*>("journal_price");
    QCOMPARE(price->text(), QString("189.25"));  // the cents are kept
    QCOMPARE(price->accessibleName(), QString("체결가 ($)"));
    QCOMPARE(dlg->findChild<QLineEdit*>("journal_profit")->accessibleName(), QString("실현손익 ($)"));
    dlg->choose_action("매도");
    dlg->findChild<QLineEdit*>("journal_profit")->setText("123.4");
    dlg->findChild<QLineEdit*>("journal_date")->setText("2025-03-02 10:30");
    dlg->save_entry();
    QVERIFY(prompts_->calls.empty());
    const auto rows = DB().list_journal("AAPL");
    QCOMPARE(rows.size(), size_t(3));
    const auto sold =
        std::find_if(rows.begin(), rows.end(), [](const JournalEntry& e) { return e.profit > 0; });
    QCOMPARE(sold->price, 189.25);
    QCOMPARE(sold->market, std::string("US"));
    QVERIFY(std::fabs(sold->profit_pct - 123.4 / (189.25 * 4) * 100) < 1e-9);  // dollars over dollars
    QVERIFY(column(dlg->table(), 2).contains("$189.25"));
    QVERIFY(column(dlg->table(), 4).contains("+$123.40"));
    // 123.40 - 40, the cents kept in the sum.
    QCOMPARE(text_of(dlg, "journal_total"), QString("+$83.40"));

    dlg->show_tab(1);
    QCOMPARE(text_of(dlg->stats_page(), "journal_card_value_0"), QString("+$83.40"));
    // Purchases are 150.5 × 6 = 903; sales are 189.25 × 4 + 150 × 2 = 757 + 300 = 1,057.
    QCOMPARE(text_of(dlg->stats_page(), "journal_sum_buy"), QString("$903.00"));
    QCOMPARE(text_of(dlg->stats_page(), "journal_sum_sell"), QString("$1,057.00"));
    // March before April, though April's sale was stored first. The bar labels show whole dollars;
    // the description below keeps the cents.
    QCOMPARE(dlg->monthly_chart()->labels(), (QStringList{"+$123", "-$40"}));
    QVERIFY(dlg->monthly_chart()->accessibleDescription().contains("2025-03 +$123.40"));
  }

  void statistics_without_losses_or_entries() {
    JournalDialog* dlg = open();
    dlg->show_tab(1);
    QCOMPARE(text_of(dlg->stats_page(), "journal_stats_empty"),
             QString("기록이 없습니다. 먼저 매매 기록을 추가하세요."));
    // Closed and opened again because the next entry is written past the dialog, which would not
    // learn of it.
    dlg->close();
    add("2025-03-01 10:00", "매도", 50000, 10, 30000);
    dlg = open();
    dlg->show_tab(1);
    // With no losses the ratio of gains to losses has no divisor, so a dash stands in its place.
    QCOMPARE(text_of(dlg->stats_page(), "journal_card_value_3"), QString("—"));
    QCOMPARE(dlg->stats_page()->findChild<QLabel*>("journal_card_value_3")->property("qvFg").value<QColor>(),
             C.red.q());
    // The line with the average loss is not created when there is none.
    QCOMPARE(text_of(dlg->stats_page(), "journal_card_sub_2"), QString("<none>"));
  }

  void statistics_count_beyond_the_list_limit() {
    {
      // One DB object serves all 250 rows, where add() would open one for each. Months run from 1
      // to 12 and days from 1 to 28, so every date exists.
      DB db;
      for (int i = 0; i < 250; ++i)
        db.add_journal(QString("2024-%1-%2 10:00")
                           .arg(i % 12 + 1, 2, 10, QChar('0'))
                           .arg(i % 28 + 1, 2, 10, QChar('0'))
                           .toStdString(),
                       "005930", "삼성전자", "KS", "매도", 1000, 1, "", "", 100, 10);
    }
    JournalDialog* dlg = open();
    // The list stops at 200 rows, and the note beside it gives both numbers.
    QCOMPARE(dlg->table()->model()->rowCount(), 200);
    QCOMPARE(text_of(dlg, "journal_limit_note"), QString("최근 200건 표시 (전체 250건, 통계는 전체 기준)"));
    dlg->show_tab(1);
    QCOMPARE(text_of(dlg->stats_page(), "journal_card_value_4"), QString("250건"));
    // 250 × 100. Statistics computed from the visible list would give +20,000.
    QCOMPARE(text_of(dlg->stats_page(), "journal_card_value_0"), QString("+25,000원"));
  }
};

QTEST_MAIN(JournalDialogTest)
#include "journal_dialog_test.moc"
