// Seeds an alert history and writes screenshots of the alert history page, the channel editor and
// the message template editor (scripts/screenshot_alerts).
//   alerts_shot OUT_PREFIX [--scale N] [--size WxH]
// Files: OUT_PREFIX-page.png, -page-filtered.png, -page-failed.png (the 전송 실패 filter with a partly
// refused entry's delivery log), -webhook-top/-middle/-bottom.png, -templates.png.
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <cstdio>
#include <string>

#include "core/alerts/alert_history_view.h"
#include "core/storage/config.h"
#include "core/storage/paths.h"
#include "core/storage/state.h"
#include "fakes/chat_fake.h"
#include "ui/kit/prompts.h"
#include "ui/pages/alerts/alerts_page.h"
#include "ui/pages/channels/message_template_dialog.h"
#include "ui/pages/channels/webhook_dialog.h"
#include "ui/shell/app.h"

using namespace qv;

namespace {

// Seeds fifteen sample alerts, opens the application window and two dialogs on top of them, and
// saves what they show as PNG files. The order matters: the paths are resolved and the font scale
// is stored first, then the history is written, and only then is the App built. Each picture
// follows the same steps of setting filters, selection or scroll position, letting the event loop
// run, and grabbing the widget. The channel editor also sends one test message, which goes to a
// local fake server, so its picture can show the outcome of a send.
struct Row {
  const char* ts;
  const char* type;
  const char* code;
  const char* name;
  const char* level;
  const char* message;
};

// Listed oldest first. The set mixes alert types with odd cases: entries without a stock code, one
// name holding HTML markup, and one entry with an English type and text.
const Row ROWS[] = {
    {"2026-01-02 09:40:00", "1시간요약", "", "포트폴리오", "SUMMARY",
     "📊 1시간 요약 (2026-01-02 09:40)\n리스크: LOW | 손익: +412,000원 (+2.31%)"},
    {"2026-01-02 15:40:00", "일일요약", "005930", "포트폴리오", "SUMMARY",
     "📋 일일 요약 (2026-01-02)\n총매수: 17,800,000 | 총평가: 18,212,000 | 손익: +412,000원 (+2.31%)"},
    {"2026-01-03 10:10:00", "트레일근접경고", "000660", "SK하이닉스", "NEAR",
     "⚠️ 트레일 근접 경고\n종목: SK하이닉스 (000660)\n현재가: 181,000 | Trail선: "
     "178,200\n거리: "
     "1.55%"},
    {"2026-01-03 13:20:00", "급락경고", "035720", "카카오", "NEAR",
     "📉 급락 경고\n카카오 (035720.KS)\n현재가: 41,250\n기준가: 44,100\n변동률: -6.46%"},
    {"2026-01-05 09:05:00", "손절근접경고", "035720", "카카오", "NEAR",
     "⚠️ 손절 근접 경고\n종목: 카카오 (035720)\n현재가: 40,900 | 손절선: "
     "40,480\n거리: "
     "1.03%"},
    {"2026-01-05 10:30:00", "매도알림", "000660", "SK하이닉스", "TRIGGER",
     "🚨 매도 알림 (Trailing Stop TRIGGER)\n종목: SK하이닉스 (000660)\n시각: 2026-01-05 10:30:00\n"
     "현재가: 176,500 | 피크가: 198,000 | Trail선: 178,200\n피크 대비 하락: 10.86%"},
    {"2026-01-05 11:00:00", "목표가도달", "005930", "삼성전자", "SUMMARY",
     "🎯 [목표가 도달] 삼성전자 (005930.KS)\n현재가  : 82,500원\n목표가  : 82,000원"},
    {"2026-01-06 09:30:00", "부분익절제안", "005930", "삼성전자", "SUMMARY",
     "💰 부분 익절 제안\n삼성전자 (005930.KS)\n수익률: 10.00% (기준 10%)\n제안: 30% 물량 익절"},
    {"2026-01-06 14:00:00", "리밸런싱경고", "", "포트폴리오", "SUMMARY",
     "⚖️ 리밸런싱 경고\n삼성전자 비중 42.1% (목표 30.0%, +12.1%p)"},
    {"2026-01-07 10:00:00", "손절알림", "035720", "카카오", "TRIGGER",
     "🛑 손절 알림 (Stop Loss TRIGGER)\n종목: 카카오 (035720)\n현재가: 40,100 | 손절선: "
     "40,480"},
    {"2026-01-08 09:10:00", "가격조회실패", "091990", "셀트리온헬스케어", "SUMMARY",
     "❓ 가격 조회 실패\n종목: 셀트리온헬스케어 (091990) [091990.KQ]\n사유: Timeout"},
    {"2026-01-08 16:05:00", "16시리포트", "", "포트폴리오", "SUMMARY",
     "📋 장마감 리포트 (2026-01-08 16:05)\n리스크: MEDIUM | 손익: -120,000원 (-0.67%)"},
    {"2026-01-10 11:00:00", "매도알림", "033780", "<b>KT&G</b>", "TRIGGER",
     "🚨 매도 알림 (Trailing Stop TRIGGER)\n종목: <b>KT&G</b> (033780)\n현재가: 98,000 | Trail선: 99,000"},
    {"2026-01-11 10:00:00", "TrailStopNear", "AAPL", "Apple", "NEAR",
     "⚠️ Trail Stop Near\nStock: Apple (AAPL)\nPrice: 187 | Trail: 185"},
    {"2026-01-12 10:15:00", "매도알림", "005930", "삼성전자", "TRIGGER",
     "🚨 매도 알림 (Trailing Stop TRIGGER)\n종목: 삼성전자 (005930)\n현재가: 81,000 | 피크가: 90,000 | "
     "Trail선: 81,900"},
};

// Delivery logs by entry time: the newer entries carry one, two of them with a refusing channel.
DeliveryLog log_of(const std::string& ts) {
  const ChannelDelivery discord_ok{"내 디스코드", "discord", true, ""};
  const ChannelDelivery telegram_ok{"", "telegram", true, ""};
  // The stamps are matched exactly, so changing the time of one of these two entries in ROWS gives
  // it the all-accepted log at the end. This one is refused by a single channel, the next by both.
  if (ts == "2026-01-12 10:15:00")
    return {{"내 디스코드", "discord", false, "HTTP 404: Unknown Webhook"}, telegram_ok};
  if (ts == "2026-01-10 11:00:00")
    return {{"내 디스코드", "discord", false, "timed out after 10 s"},
            {"", "telegram", false, "HTTP 401: Unauthorized"}};
  return {discord_ok, telegram_ok};
}

void seed() {
  std::vector<AlertEvent> list;
  for (const Row& r : ROWS) {
    AlertEvent e;
    e.ts = r.ts;
    e.type = r.type;
    e.code = r.code;
    e.name = r.name;
    e.level = r.level;
    e.message = r.message;
    // Plain text comparison orders these stamps by time because they are fixed width and run from
    // year to second. A stamp of the named day is longer than the bare date and so compares
    // greater, which puts that day inside the range: the last six rows get a log and the first
    // nine have none.
    if (std::string(r.ts) >= "2026-01-07") e.deliveries = log_of(r.ts);
    list.push_back(e);
  }
  Config cfg = load_config();
  save_history(list, &cfg);
}

// Dialog answers are never needed for a picture; every question is answered "no".
class SilentPrompts : public Prompts {
 public:
  // The message calls return at once, so no modal box can hold up an unattended run.
  void info(const QString&, const QString&) override {}
  void warning(const QString&, const QString&) override {}
  void error(const QString&, const QString&) override {}
  bool ask_yes_no(const QString&, const QString&) override { return false; }
  std::string ask_update(const QString&, const QString&, bool, bool) override { return "cancel"; }
  bool open_url(const std::string&) override { return false; }
  void dismiss() override {}
};

// Runs a nested event loop for the given time so that layout, painting, timers and queued signals
// are handled before a grab. Sleeping instead would block the GUI thread and leave the old picture
// in place.
void settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qa(argc, argv);
  std::string out = argc > 1 ? argv[1] : "alerts";
  int scale = 1, w = 1360, h = 860;
  // The first argument is taken as the output prefix whatever it holds, so options are read from
  // the second on. An option given last without its value is ignored.
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--scale" && i + 1 < argc) scale = std::stoi(argv[++i]);
    // Only the numbers that parse are stored: "800x600" sets both, while "800" changes the width
    // and leaves the height at 860.
    if (a == "--size" && i + 1 < argc) std::sscanf(argv[++i], "%dx%d", &w, &h);
  }

  reload_paths();
  Config cfg = load_config();
  // The scale reaches the window through the stored configuration, as the App options carry no
  // such value. This and the seeding write to whatever data directory the paths resolve to.
  cfg["font_scale"] = scale;
  save_config(cfg);
  seed();

  App::Options opts;
  opts.show_splash = false;
  opts.start_worker = false;
  opts.startup_jobs = false;
  App& app = *new App(opts);  // lives until the process ends, as in the real program
  // Replaced before any page is used, and handed to both dialogs below through app.prompts().
  app.set_prompts(std::make_unique<SilentPrompts>());
  // Qt does not resize a window below its minimum, so the minimum is lowered first. A request for
  // 800x600 sets it to 800x600, while the default 1360x860 gives 1100x700.
  app.setMinimumSize(std::min(w, 1100), std::min(h, 700));
  app.resize(w, h);
  app._switch_page("alerts");
  auto* page = static_cast<AlertsPage*>(app.page("alerts"));
  page->table()->selectRow(0);
  settle(400);
  app.grab().save(QString::fromStdString(out + "-page.png"));
  // Scrolled sideways to the end: 내용 is readable however narrow the window.
  page->table()->horizontalScrollBar()->setValue(page->table()->horizontalScrollBar()->maximum());
  settle(200);
  app.grab().save(QString::fromStdString(out + "-page-right.png"));
  // Back to the left edge, so the following pictures start with the first columns again.
  page->table()->horizontalScrollBar()->setValue(0);

  // Three seeded rows have this type, and only the newest of them mentions the searched name, so
  // the two filters together narrow the list to one kind of entry.
  page->set_type_filter(QStringLiteral("매도알림"));
  page->set_search(QStringLiteral("삼성"));
  page->table()->selectRow(0);
  settle(200);
  app.grab().save(QString::fromStdString(out + "-page-filtered.png"));

  // The search is cleared first because it would go on narrowing the list under the next filter.
  page->set_search({});
  // The length is passed along with the pointer, so the conversion does not depend on a
  // terminating zero.
  page->set_type_filter(QString::fromUtf8(FILTER_FAILED.data(), FILTER_FAILED.size()));
  page->table()->selectRow(0);  // partly refused: one channel took it, one did not
  settle(200);
  app.grab().save(QString::fromStdString(out + "-page-failed.png"));

  // Declared before the dialog and so destroyed after it, which keeps the server up while a test
  // send may still be running.
  test::ChatFake chat;
  WebhookEntry entry = *WebhookEntry::from_json(
      {{"type", "discord"},
       {"name", "내 디스코드"},
       {"url", chat.url("/api/webhooks/1234567890/abc")},
       {"message_templates", {{"default", "{name} {current_price} ({profit_pct:+.2f}%)"}}},
       {"template_library", {{"default", {{"내 문구", "{name}: {current_price}"}}}}}});
  WebhookDialog wd(&app, app.prompts(), entry);
  wd.show();
  wd.findChild<QComboBox*>("wh_test_situation")->setCurrentIndex(2);
  wd.send_test();
  // The button is disabled while the test is being sent. This polls up to 100 times at 50 ms,
  // about five seconds, and then carries on whether or not an answer came.
  for (int i = 0; i < 100 && wd.findChild<QPushButton*>("wh_test_btn")->isEnabled() == false; ++i) settle(50);
  settle(500);
  wd.grab().save(QString::fromStdString(out + "-webhook-top.png"));
  auto* area = wd.findChild<QScrollArea*>("wh_body");
  // The scroll range is known only once the dialog is laid out, so half and full positions are
  // taken from the bar's current maximum.
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum() / 2);
  settle(200);
  wd.grab().save(QString::fromStdString(out + "-webhook-middle.png"));
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  settle(200);
  wd.grab().save(QString::fromStdString(out + "-webhook-bottom.png"));
  wd.hide();

  MessageTemplateDialog td(&app, app.prompts());
  td.show();
  td.select_key(4);
  settle(300);
  td.grab().save(QString::fromStdString(out + "-templates.png"));
  td.hide();

  for (const char* f : {"-page", "-page-filtered", "-page-failed", "-webhook-top", "-webhook-middle",
                        "-webhook-bottom", "-templates"})
    std::printf("%s%s.png\n", out.c_str(), f);
  return 0;
}
