// The alert history page over a seeded history, with every question answered by the test.
#include "ui/pages/alerts/alerts_page.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <filesystem>

#include "core/storage/config.h"
#include "core/storage/paths.h"
#include "core/storage/state.h"
#include "support/test_support.h"
#include "ui/kit/theme.h"
#include "ui/shell/app.h"
#include "ui/ui_test_support.h"

using namespace qv;
namespace fs = std::filesystem;

namespace {

// Drives the alert history page inside a real App that works in a temporary directory and whose
// dialogs are answered by a script. open() stores a configuration and a history, builds the App
// and returns its page; the tests then find widgets by object name, operate them and compare
// labels, table cells, written files and the stored history. Order matters: init() redirects the
// base directory before anything is saved, and cleanup() deletes the App before that directory
// goes. The App and its prompts are members that belong to a single test.
AlertEvent ev(std::string ts, std::string type, std::string code, std::string name, std::string message,
              std::string level = "SUMMARY") {
  AlertEvent e;
  e.ts = std::move(ts);
  e.type = std::move(type);
  e.code = std::move(code);
  e.name = std::move(name);
  e.message = std::move(message);
  e.level = std::move(level);
  return e;
}

// Oldest first, as the history is stored.
std::vector<AlertEvent> seed() {
  // The page lists the newest first, so entry n here is row 5 - n there. Three entries are 매도알림;
  // three belong to 005930, one of them a daily summary. The 2024-01-13 entry names 삼성 only in its
  // message, which lets a search by message be told from one by name.
  return {
      ev("2024-01-12 09:10:00", "일일요약", "005930", "삼성전자", "📋 일일 요약\n총 평가: 1,000,000"),
      ev("2024-01-12 10:00:00", "급락경고", "000660", "SK하이닉스", "📉 급락\nSK하이닉스 (000660.KS)", "NEAR"),
      ev("2024-01-13 10:00:00", "매도알림", "000660", "SK하이닉스", "🚨 매도\n삼성 계열 아님", "TRIGGER"),
      ev("2024-01-14 10:00:00", "매도알림", "005930", "삼성전자",
         "🚨 매도 알림\n종목: 삼성전자 (005930)\n현재가: 82,500", "TRIGGER"),
      ev("2024-01-15 10:00:00", "매도알림", "035420", "NAVER", "한 줄 메시지", "TRIGGER"),
      ev("2024-01-15 11:00:00", "손절알림", "005930", "삼성전자", "🛑 손절\n삼성전자 76,000",
         "TRIGGER"),
  };
}

// Reads through the model the table shows, so row means the visible row after filtering and
// sorting, not the place in the history.
QString cell(AlertsPage* p, int row, int col) {
  return p->table()->model()->index(row, col).data().toString();
}
// A missing name ends the whole run through qFatal, so callers may use the result without a null
// check. Renaming an object in the page therefore breaks these tests at run time, not when
// compiling.
template <class T>
T* w(QWidget* p, const char* name) {
  T* x = p->findChild<T*>(name);
  if (!x) qFatal("no widget %s", name);
  return x;
}
QString text(QWidget* p, const char* name) { return w<QLabel>(p, name)->text(); }

}  // namespace

class AlertsPageTest : public QObject {
  Q_OBJECT

  std::unique_ptr<test::TempDir> dir_;
  std::unique_ptr<test::ScopedEnv> base_;
  // Turns null by itself when the App is destroyed, so a stale pointer is not deleted a second
  // time.
  QPointer<App> app_;
  // Not owned: open() hands the object to the App, so it can be used only while that App lives.
  test::ScriptedPrompts* prompts_ = nullptr;

  // Entries in changes replace the defaults key by key. The history is saved under that same
  // configuration, because the configuration decides which store it goes to. Both must be saved
  // before the App is built, so that the page finds them when it opens.
  AlertsPage* open(const std::vector<AlertEvent>& history, const Json& changes = Json::object()) {
    Config cfg = default_config();
    for (auto it = changes.begin(); it != changes.end(); ++it) cfg[it.key()] = it.value();
    save_config(cfg);
    save_history(history, &cfg);
    App::Options o;
    o.show_splash = false;
    o.start_worker = false;
    o.startup_jobs = false;
    app_ = new App(o);
    auto p = std::make_unique<test::ScriptedPrompts>();
    // The raw pointer is taken before the move, which leaves p empty.
    prompts_ = p.get();
    app_->set_prompts(std::move(p));
    app_->_switch_page("alerts");
    // The cast is unchecked and relies on the name "alerts" standing for an AlertsPage.
    return static_cast<AlertsPage*>(app_->page("alerts"));
  }

 private slots:
  // Each test gets a new directory. reload_paths() has to come last, so that paths worked out for
  // an earlier directory are replaced by ones below the new QV_BASE.
  void init() {
    dir_ = std::make_unique<test::TempDir>();
    base_ = std::make_unique<test::ScopedEnv>("QV_BASE", dir_->str());
    reload_paths();
  }
  // Takes things down in the reverse order of their making: the App while its directory still
  // exists, then the variable, then the directory. Deleting is harmless if a test never called
  // open(), since the pointer is then null.
  void cleanup() {
    delete app_.data();
    base_.reset();
    dir_.reset();
  }

  void loads_newest_first_with_summary_lines_and_cards() {
    AlertsPage* p = open(seed());
    QCOMPARE(p->table()->model()->rowCount(), 6);
    QCOMPARE(cell(p, 0, 0), QStringLiteral("2024-01-15 11:00:00"));
    // The emoji is put in front by the page; the stored type is the bare word.
    QCOMPARE(cell(p, 0, 1), QStringLiteral("🛑 손절알림"));
    QCOMPARE(cell(p, 2, 4), QStringLiteral("종목: 삼성전자 (005930)"));  // the second line
    // A message with a single line has no second one to show, so that line itself is the summary.
    QCOMPARE(cell(p, 1, 4), QStringLiteral("한 줄 메시지"));
    QCOMPARE(text(p, "alerts_total"), QStringLiteral("6건"));
    QCOMPARE(text(p, "alerts_urgent"), QStringLiteral("5건"));  // 급락경고 (NEAR) counts as urgent
    // Days only, from the oldest entry to the newest, with the times cut off.
    QCOMPARE(text(p, "alerts_range"), QStringLiteral("2024-01-12  ~  2024-01-15"));
    QCOMPARE(text(p, "alerts_count"), QStringLiteral("6건 표시"));
    QCOMPARE(p->table()->model()->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), QColor(C.red));
    QCOMPARE(p->title_label()->text(), QStringLiteral("🔔  알림 히스토리 & 통계"));
  }

  void detail_box_shows_the_delivery_log_and_the_failed_filter_picks_refusals() {
    std::vector<AlertEvent> h = seed();
    // Three outcomes are set up: h[3] was refused by one channel and accepted by another, h[4] was
    // refused by its only channel, h[5] was accepted. The first three entries carry no log at all.
    h[3].deliveries = DeliveryLog{{"내 디스코드", "discord", false, "HTTP 404: Unknown Webhook"},
                                  {"", "telegram", true, ""}};
    h[4].deliveries = DeliveryLog{{"fake", "custom", false, "timed out"}};
    h[5].deliveries = DeliveryLog{{"fake", "custom", true, ""}};
    AlertsPage* p = open(h);
    // The filter buttons are numbered in their object names; the text check below makes sure that
    // 12 is still the one for failed deliveries.
    QPushButton* failed = w<QPushButton>(p, "alerts_filter_12");
    QCOMPARE(failed->text(), QStringLiteral("전송 실패"));
    failed->click();
    QCOMPARE(text(p, "alerts_count"), QStringLiteral("2건 표시"));  // the partly and the wholly refused
    QCOMPARE(cell(p, 0, 0), QStringLiteral("2024-01-15 10:00:00"));
    QCOMPARE(cell(p, 1, 0), QStringLiteral("2024-01-14 10:00:00"));

    auto* detail = w<QPlainTextEdit>(p, "alerts_detail");
    // Row 1 of the filtered view is h[3], the partly refused alert.
    p->table()->selectRow(1);
    QV_TRY_VERIFY(detail->toPlainText().contains(QStringLiteral("── 전송 기록 ──")));
    const QString partly = detail->toPlainText();
    QVERIFY2(partly.startsWith(QStringLiteral("🚨 매도 알림\n")), qPrintable(partly));
    QVERIFY2(partly.contains(QStringLiteral("❌ 내 디스코드 (discord): HTTP 404: Unknown Webhook")),
             qPrintable(partly));
    // This channel was stored with an empty name, so its kind stands in for it.
    QVERIFY2(partly.contains(QStringLiteral("✅ telegram (telegram)")), qPrintable(partly));
    // The warning that nothing was sent is kept for entries no channel accepted; here one of two
    // did.
    QVERIFY(!partly.contains(QStringLiteral("미전송")));
    // The box is tall enough for the message and its log: nothing to scroll to.
    const int short_box = QFontMetrics(detail->font()).lineSpacing() * 4 + 24;
    // Four text lines plus 24 pixels is the short box; the message and its log need more than
    // that.
    QVERIFY2(detail->height() > short_box, qPrintable(QString::number(detail->height())));
    QV_TRY_VERIFY(detail->verticalScrollBar()->maximum() == 0);
    const int logged_box = detail->height();

    p->table()->selectRow(0);
    QV_TRY_VERIFY(detail->toPlainText().contains(
        QStringLiteral("⚠️ 미전송: 어느 채널도 받지 않았습니다.")));
    QVERIFY(detail->toPlainText().contains(QStringLiteral("❌ fake (custom): timed out")));

    // An entry from before the log shows its message alone.
    w<QPushButton>(p, "alerts_filter_0")->click();
    QCOMPARE(text(p, "alerts_count"), QStringLiteral("6건 표시"));
    // With the filter back on everything, row 5 is h[0], the oldest entry.
    p->table()->selectRow(5);
    QV_TRY_VERIFY(!detail->toPlainText().isEmpty());
    QVERIFY(!detail->toPlainText().contains(QStringLiteral("전송 기록")));
    QVERIFY(detail->height() >= short_box);
    // The box shrinks again for a shorter text instead of keeping its largest height.
    QVERIFY(detail->height() < logged_box);
  }

  void holding_bars_leave_daily_summaries_out() {
    AlertsPage* p = open(seed());
    QCOMPARE(text(p, "alerts_hold_label_0"), QStringLiteral("삼성전자 (005930)"));
    QCOMPARE(text(p, "alerts_hold_count_0"), QStringLiteral("2"));  // not 3: the 일일요약 is left out
    // This holding has 2 alerts as well, so the check also fixes the order of a tie.
    QCOMPARE(text(p, "alerts_hold_label_1"), QStringLiteral("SK하이닉스 (000660)"));
    QCOMPARE(text(p, "alerts_type_label_0"), QStringLiteral("매도알림"));
    // The other types occur once each, so the most frequent one leads.
    QCOMPARE(text(p, "alerts_type_count_0"), QStringLiteral("3"));
  }

  void filter_and_search_count_only_what_is_shown() {
    AlertsPage* p = open(seed());
    w<QPushButton>(p, "alerts_filter_1")->click();  // 매도알림
    QCOMPARE(text(p, "alerts_count"), QStringLiteral("3건 표시"));
    w<QLineEdit>(p, "alerts_search")->setText(QStringLiteral(" 삼성 "));  // as pasted
    QCOMPARE(text(p, "alerts_count"), QStringLiteral("2건 표시"));        // by name, and by message
    // Of the three 매도알림 entries, the first is found by its name and the second, of another
    // company, by 삼성 in its message. NAVER has neither and drops out.
    QCOMPARE(cell(p, 0, 3), QStringLiteral("005930"));
    QCOMPARE(cell(p, 1, 3), QStringLiteral("000660"));
    QCOMPARE(text(p, "alerts_total"), QStringLiteral("6건"));  // statistics cover every entry
  }

  void add_entry_under_a_filter_and_search() {
    AlertsPage* p = open(seed());
    p->set_type_filter(QStringLiteral("매도알림"));
    p->set_search(QStringLiteral("삼성"));
    // Passes both the filter and the search, so the view grows from 2 to 3 and the entry appears
    // on top.
    p->add_entry(
        ev("2024-01-16 09:30:00", "매도알림", "005930", "삼성전자", "🚨 새 매도\n삼성전자 80,000", "TRIGGER"));
    QCOMPARE(text(p, "alerts_count"), QStringLiteral("3건 표시"));
    QCOMPARE(cell(p, 0, 0), QStringLiteral("2024-01-16 09:30:00"));
    p->add_entry(ev("2024-01-16 09:40:00", "손절알림", "005930", "삼성전자", "🛑", "TRIGGER"));
    QCOMPARE(text(p, "alerts_count"), QStringLiteral("3건 표시"));  // filtered out, but counted below
    QCOMPARE(text(p, "alerts_total"), QStringLiteral("8건"));
    // 5 urgent entries from the seed plus the two new ones; the second counts although the filter
    // hides it.
    QCOMPARE(text(p, "alerts_urgent"), QStringLiteral("7건"));
    QCOMPARE(text(p, "alerts_range"), QStringLiteral("2024-01-12  ~  2024-01-16"));
  }

  void export_writes_the_filtered_view_or_everything() {
    std::vector<AlertEvent> h = seed();
    // One entry with everything that is awkward in CSV: a comma, quotes, a line break and an empty
    // code.
    h.push_back(ev("2024-01-15 12:00:00", "리밸런싱경고", "", "포트폴리오", "비중, \"초과\"\n삼성전자 +5%p"));
    AlertsPage* p = open(h);
    const QString out = QString::fromStdString((dir_->path() / "out").string());

    p->set_type_filter(QStringLiteral("매도알림"));
    prompts_->files.push_back(out);  // no extension: .csv is added
    w<QPushButton>(p, "alerts_export")->click();
    QCOMPARE(prompts_->of("save_file").back().title, QStringLiteral("CSV 저장"));
    QVERIFY(prompts_->of("save_file").back().text.contains(QStringLiteral("Quorvane_alerts_")));
    QCOMPARE(prompts_->of("info").back().text, QStringLiteral("3건을 저장했습니다.\n") + out + ".csv");
    // The file starts with the UTF-8 byte order mark and its lines end in CR LF. Line breaks
    // within a message become blanks, and only fields that need it are quoted: the second row is,
    // for the comma in 82,500, while the others are written bare.
    QCOMPARE(test::read_file(dir_->path() / "out.csv"),
             std::string(
                 "\xEF\xBB\xBF시간,유형,레벨,종목코드,종목명,메시지\r\n"
                 "2024-01-15 10:00:00,매도알림,TRIGGER,035420,NAVER,한 줄 메시지\r\n"
                 "2024-01-14 10:00:00,매도알림,TRIGGER,005930,삼성전자,\"🚨 매도 알림 종목: 삼성전자 (005930) "
                 "현재가: 82,500\"\r\n"
                 "2024-01-13 10:00:00,매도알림,TRIGGER,000660,SK하이닉스,🚨 매도 삼성 계열 아님\r\n"));

    p->set_type_filter(QStringLiteral("월간통계"));  // shows nothing: everything is written
    prompts_->files.push_back(out + "_all.csv");
    w<QPushButton>(p, "alerts_export")->click();
    const std::string all = test::read_file(dir_->path() / "out_all.csv");
    // One heading and seven entries make 8 line ends. The count works only because no message
    // keeps a line break of its own.
    QCOMPARE(std::count(all.begin(), all.end(), '\n'), 8L);
    // The empty code leaves two commas side by side, and each quote inside the quoted message is
    // doubled.
    const std::string first =
        "\xEF\xBB\xBF시간,유형,레벨,종목코드,종목명,메시지\r\n"
        "2024-01-15 12:00:00,리밸런싱경고,SUMMARY,,포트폴리오,\"비중, \"\"초과\"\" 삼성전자 +5%p\"\r\n";
    QCOMPARE(all.substr(0, first.size()), first);

    prompts_->files.push_back(QString());  // cancelled: nothing written, nothing said
    // Counted before the click, so a message shown after cancelling would make the numbers differ.
    const size_t infos = prompts_->of("info").size();
    w<QPushButton>(p, "alerts_export")->click();
    QCOMPARE(prompts_->of("info").size(), infos);
  }

  void export_of_nothing_and_a_failed_write() {
    AlertsPage* p = open({});
    QCOMPARE(text(p, "alerts_range"), QStringLiteral("데이터 없음"));
    QVERIFY(w<QLabel>(p, "alerts_empty")->isVisible());
    w<QPushButton>(p, "alerts_export")->click();
    QCOMPARE(prompts_->of("info").back().text, QStringLiteral("내보낼 데이터가 없습니다."));
    // With no entries the page says so at once and does not ask for a file name first.
    QCOMPARE(prompts_->of("save_file").size(), size_t(0));

    p->add_entry(ev("2024-01-15 10:00:00", "매도알림", "005930", "삼성전자", "x"));
    QVERIFY(!w<QLabel>(p, "alerts_empty")->isVisible());
    fs::create_directories(dir_->path() / "taken.csv");  // a directory where the file should go
    prompts_->files.push_back(QString::fromStdString((dir_->path() / "taken.csv").string()));
    w<QPushButton>(p, "alerts_export")->click();
    // The failure is reported once, through an error box, and not as a success.
    QCOMPARE(prompts_->of("error").size(), size_t(1));
    QCOMPARE(prompts_->of("error")[0].title, QStringLiteral("오류"));
  }

  void a_saturday_only_history_fills_only_saturday() {
    // 2024-01-13 was a Saturday. Weekdays count from Monday as 0, so Saturday is 5 and Sunday 6.
    AlertsPage* p = open({ev("2024-01-13 09:00:00", "매도알림", "005930", "삼성전자", "a"),
                          ev("2024-01-13 10:00:00", "손절알림", "005930", "삼성전자", "b")});
    QCOMPARE(text(p, "alerts_wd_count_5"), QStringLiteral("2"));
    QCOMPARE(text(p, "alerts_wd_name_5"), QStringLiteral("토"));
    // A day without alerts shows a dash, not a zero.
    for (int d : {0, 1, 2, 3, 4, 6})
      QCOMPARE(text(p, qPrintable(QString("alerts_wd_count_%1").arg(d))), QStringLiteral("-"));
    QWidget* sat = p->findChild<QWidget*>("alerts_wd_bar_5");
    // The bar is only a coloured area, so its count is also given as its accessible name for
    // screen readers.
    QCOMPARE(sat->accessibleName(), QStringLiteral("2"));
    QCOMPARE(sat->height(), 36);
  }

  void a_row_keeps_its_own_entry_after_a_sort() {
    AlertsPage* p = open(seed());
    QHeaderView* head = p->table()->horizontalHeader();
    // Emits the header's signal directly, with no mouse involved, so this covers the page's
    // reaction to a heading and not the click itself.
    head->sectionClicked(4);  // 내용, descending by code points
    for (int r = 0; r < p->table()->model()->rowCount(); ++r) {
      p->table()->selectRow(r);
      const QString shown = cell(p, r, 4);
      const QString detail = w<QPlainTextEdit>(p, "alerts_detail")->toPlainText();
      // The summary worked out from the detail text must equal the summary in the selected row. If
      // the selection used the visible row as an index into the unsorted history, the two would
      // part here.
      QCOMPARE(QString::fromStdString(summary_line(detail.toStdString())), shown);
    }
    QVERIFY(cell(p, 0, 4) >= cell(p, 1, 4));
    head->sectionClicked(0);
    QCOMPARE(cell(p, 0, 0), QStringLiteral("2024-01-15 11:00:00"));
    // The second click on the same heading turns the order round, so the oldest entry comes first.
    head->sectionClicked(0);
    QCOMPARE(cell(p, 0, 0), QStringLiteral("2024-01-12 09:10:00"));
    p->table()->selectRow(0);
    QCOMPARE(w<QPlainTextEdit>(p, "alerts_detail")->toPlainText(),
             QStringLiteral("📋 일일 요약\n총 평가: 1,000,000"));
    // The third click drops the sorting; row 0 is again the newest entry in the history.
    head->sectionClicked(0);
    p->table()->selectRow(0);
    QCOMPARE(w<QPlainTextEdit>(p, "alerts_detail")->toPlainText(),
             QStringLiteral("🛑 손절\n삼성전자 76,000"));
  }

  void headings_sort_down_up_and_back_to_history_order_which_reloads_and_new_entries_keep() {
    AlertsPage* p = open(seed());
    QHeaderView* head = p->table()->horizontalHeader();
    auto click = [&](int c) {
      // The middle of the heading in viewport coordinates, so the point stays right when the
      // header is scrolled and keeps clear of the edges, where a press would start a resize.
      const QPoint at(head->sectionViewportPosition(c) + head->sectionSize(c) / 2, head->height() / 2);
      QTest::mouseClick(head->viewport(), Qt::LeftButton, {}, at);
    };
    auto codes = [&] {
      QStringList out;
      for (int r = 0; r < p->table()->model()->rowCount(); ++r) out << cell(p, r, 3);
      return out;
    };
    // The codes of the seed read backwards, newest entry first.
    const QStringList history = {"005930", "035420", "005930", "000660", "000660", "005930"};
    QCOMPARE(codes(), history);
    QVERIFY(!head->isSortIndicatorShown());

    // Loaded from what open() saved, so the add_history call below writes to the store the page
    // reads.
    const Config cfg = load_config();
    struct Step {
      const char* what;
      QStringList codes;  // equal cells keep the history's order
      bool indicator;
      // Compared only in steps that show the indicator; the value in the third step has no effect.
      Qt::SortOrder order;
    } steps[] = {
        {"first click: descending",
         {"035420", "005930", "005930", "005930", "000660", "000660"},
         true,
         Qt::DescendingOrder},
        {"second click: ascending",
         {"000660", "000660", "005930", "005930", "005930", "035420"},
         true,
         Qt::AscendingOrder},
        {"third click: the history's order", history, false, Qt::DescendingOrder},
    };
    // The steps build on one another: each is one more click on the same heading.
    for (const Step& s : steps) {
      click(3);
      QCOMPARE(codes(), s.codes);
      QCOMPARE(head->isSortIndicatorShown(), s.indicator);
      if (s.indicator) {
        QCOMPARE(head->sortIndicatorSection(), 3);
        QCOMPARE(head->sortIndicatorOrder(), s.order);
      }
    }

    // Sorted ascending by code: a new entry and a reload take their places in that order.
    click(3);
    // The sorting was off after the third step, so two more clicks lead through descending to
    // ascending.
    click(3);
    AlertEvent fresh =
        ev("2024-01-16 09:00:00", "목표가도달", "000100", "유한양행", "🎯 목표가\n유한양행", "INFO");
    p->add_entry(fresh);
    QCOMPARE(codes().front(), QStringLiteral("000100"));
    // This goes to the store and not to the page, so the table learns of it only through the
    // reload. The code is larger than the others and must land at the end.
    add_history("매도알림", "999999", "마지막", "🚨 매도\n마지막", "TRIGGER", &cfg);
    w<QPushButton>(p, "alerts_reload")->click();
    QCOMPARE(codes().back(), QStringLiteral("999999"));
    QCOMPARE(head->sortIndicatorOrder(), Qt::AscendingOrder);
    QVERIFY(head->isSortIndicatorShown());

    // Back in the history's order, the newest entry comes first.
    click(3);
    QVERIFY(!head->isSortIndicatorShown());
    QCOMPARE(codes().front(), QStringLiteral("999999"));
    p->add_entry(fresh);
    // Added last, so it comes first, in front of the entry that led a moment ago.
    QCOMPARE(codes().front(), QStringLiteral("000100"));
  }

  void every_column_is_reachable_at_the_minimum_size_and_font_scale_three() {
    AlertsPage* p = open(seed(), Json{{"font_scale", 3}});
    app_->resize(app_->minimumSize());
    app_->show();
    QVERIFY(QTest::qWaitForWindowExposed(app_.data()));
    QCOMPARE(test::unreachable_columns(p->table()), QStringList());
    // 내용 keeps a readable width; a cut summary is whole in its tool tip and accessible text.
    QVERIFY(p->table()->columnWidth(AlertHistoryModel::kSummary) >= 200);
    // Row 2 is the 2024-01-14 alert, whose summary is the second line of its message.
    const QModelIndex summary = p->table()->model()->index(2, AlertHistoryModel::kSummary);
    QCOMPARE(summary.data(Qt::AccessibleTextRole).toString(), QStringLiteral("종목: 삼성전자 (005930)"));
    QVERIFY(summary.data(Qt::ToolTipRole).toString().contains(QStringLiteral("종목: 삼성전자 (005930)")));
  }

  void reload_keeps_the_selected_entry() {
    AlertsPage* p = open(seed());
    p->table()->selectRow(2);  // the 2024-01-14 trailing-stop alert
    const Config cfg = load_config();
    add_history("손절알림", "035420", "NAVER", "새 알림", "TRIGGER", &cfg);
    w<QPushButton>(p, "alerts_reload")->click();
    // The new entry on top makes seven rows and pushes the selected one from row 2 to row 3. The
    // selection has to follow the entry, not the row number.
    QCOMPARE(p->table()->model()->rowCount(), 7);
    const QModelIndexList sel = p->table()->selectionModel()->selectedRows();
    QCOMPARE(sel.size(), 1);
    QCOMPARE(sel.front().row(), 3);
    QCOMPARE(cell(p, 3, 0), QStringLiteral("2024-01-14 10:00:00"));
    QVERIFY(w<QPlainTextEdit>(p, "alerts_detail")->toPlainText().startsWith(QStringLiteral("🚨 매도 알림")));
  }

  void clear_asks_first() {
    AlertsPage* p = open(seed());
    // No answer was queued, and the script then says no, so the rows must stay.
    w<QPushButton>(p, "alerts_clear")->click();  // answered no
    QCOMPARE(prompts_->of("yes_no").back().text, QStringLiteral("알림 히스토리를 모두 삭제하시겠습니까?"));
    QCOMPARE(p->table()->model()->rowCount(), 6);
    prompts_->yes_no.push_back(true);
    w<QPushButton>(p, "alerts_clear")->click();
    QCOMPARE(p->table()->model()->rowCount(), 0);
    QCOMPARE(text(p, "alerts_total"), QStringLiteral("0건"));
    QCOMPARE(text(p, "alerts_range"), QStringLiteral("데이터 없음"));
    // The store is read again as well, since an emptied table alone would not prove that the
    // history was deleted.
    const Config cfg = load_config();
    QCOMPARE(load_history(500, &cfg).size(), size_t(0));
  }

  // With the database off, the page reads and clears the history file, not the database.
  void history_follows_the_loaded_configuration() {
    Config db_on = default_config();
    // Without the legacy files this entry exists in the database alone, so a page that read the
    // wrong store would show it.
    db_on["db_keep_legacy_files"] = false;
    save_config(db_on);
    add_history("매도알림", "000660", "DB only", "in the database", "TRIGGER", &db_on);
    AlertsPage* p = open({ev("2024-01-15 10:00:00", "손절알림", "005930", "파일", "in the file")},
                         {{"db_enabled", false}});
    QCOMPARE(p->table()->model()->rowCount(), 1);
    QCOMPARE(cell(p, 0, 2), QStringLiteral("파일"));
    prompts_->yes_no.push_back(true);
    w<QPushButton>(p, "alerts_clear")->click();
    // Read back under the database configuration: the entry written at the start has survived the
    // clearing.
    QCOMPARE(load_history(500, &db_on).size(), size_t(1));  // the database was left alone
    w<QPushButton>(p, "alerts_reload")->click();
    QCOMPARE(p->table()->model()->rowCount(), 0);
  }

  void markup_in_names_and_messages_shows_as_text() {
    AlertsPage* p = open({ev("2024-01-15 10:00:00", "매도알림", "A&B", "<b>KT&G</b>", "<i>x</i> & <br>y")});
    QCOMPARE(cell(p, 0, 2), QStringLiteral("<b>KT&G</b>"));
    // The whole label would be "<b>KT&G</b> (A&B)", 17 characters long; the cut after 15 drops
    // "B)". Markup characters count like all others.
    QCOMPARE(text(p, "alerts_hold_label_0"), QStringLiteral("<b>KT&G</b> (A&"));  // the first 15 characters
    // By default a QLabel guesses whether its text is rich, and this name would then appear in
    // bold without its tags.
    QCOMPARE(w<QLabel>(p, "alerts_hold_label_0")->textFormat(), Qt::PlainText);
    // Tool tips are rich text whenever they look like markup, so they carry the text escaped.
    const QString tip = w<QLabel>(p, "alerts_hold_label_0")->toolTip();
    // The tip carries the whole label, including the two characters cut from the bar.
    QVERIFY(tip.contains(QStringLiteral("&lt;b&gt;KT&amp;G&lt;/b&gt; (A&amp;B)")));
    QCOMPARE(p->table()->model()->index(0, 2).data(Qt::ToolTipRole).toString(),
             plain_tooltip(QStringLiteral("<b>KT&G</b>")));
    p->table()->selectRow(0);
    // Had the message been set as HTML, the tags would be gone and <br> would have come back as a
    // line break.
    QCOMPARE(w<QPlainTextEdit>(p, "alerts_detail")->toPlainText(), QStringLiteral("<i>x</i> & <br>y"));
  }
};

QTEST_MAIN(AlertsPageTest)
#include "alerts_page_test.moc"
