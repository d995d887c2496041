/*
 * Builds a scrolled page of three cards: version and actions, the feature list, and a summary of
 * the current settings. The constructor makes the widgets once and leaves the summary empty;
 * showEvent() fills it through refresh_summary(), which reads the configuration afresh. The text
 * itself comes from settings_summary_lines(), which works on the values passed in and needs no
 * page.
 */
#include "ui/shell/about_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

#include "core/storage/config.h"
#include "core/storage/paths.h"
#include "ui/kit/widgets.h"
#include "ui/shell/app.h"
#include "ui/shell/app_version.h"
#include "ui/shell/donation_dialog.h"
#include "ui/update/update_dialogs.h"

namespace qv {

namespace {

// UTF-8 text, so it has to be read with fromUtf8(). The page loops over the array; a new entry
// appears without further changes.
const char* const FEATURES[] = {
    "보유 종목의 피크를 추적하고 트레일링 스탑·손절선을 자동 계산",
    "SAFE / NEAR / TRIGGER 상태와 포트폴리오 리스크 점수",
    "Synology Chat, Discord, Slack, Teams, Telegram, JSON 웹훅 알림",
    "정기·일일·장마감·월간 요약 리포트",
    "포트폴리오 수익률 차트, 종목 차트, 비교 차트",
    "리밸런싱 계획, 매매일지, 알림 히스토리와 CSV 내보내기",
    "여러 포트폴리오, 백업과 복원, SHA-256으로 검증하는 자동 업데이트",
};

// Returns the card's layout for the caller to fill. The page creates its labels and buttons with
// the scrolled inner widget as parent; adding them to a layout hands them to the widget that owns
// it.
QVBoxLayout* add_card(QWidget* parent, QVBoxLayout* into) {
  Card c = mk_card(parent, C.card, 16, 12);
  c.layout->setSpacing(4);
  into->addWidget(c.frame);
  return c.layout;
}

QString on_off(bool v) { return v ? QStringLiteral("켜짐") : QStringLiteral("꺼짐"); }

}  // namespace

QStringList settings_summary_lines(const Json& cfg, const std::string& portfolio) {
  auto b = [&](const char* k) { return cfg_bool(cfg, k); };
  auto i = [&](const char* k) { return QString::number(cfg_int(cfg, k)); };
  auto s = [&](const char* k) { return QString::fromStdString(cfg_str(cfg, k)); };
  int hooks = 0, enabled = 0;
  // An entry counts as a webhook whatever its type, but as enabled only if it is an object whose
  // "enabled" is true or absent. For example, [{}, {"enabled": false}, "x"] gives 3 webhooks, 1 of
  // them enabled.
  for (const auto& w : cfg_array(cfg, "webhooks")) {
    ++hooks;
    if (w.is_object() && w.value("enabled", true) == true) ++enabled;
  }
  // Stored as fractions, shown as percent with one decimal: 0.125 becomes 12.5.
  const double trail = cfg_double(cfg, "default_trailing_pct") * 100.0;
  const double sl = cfg_double(cfg, "default_stop_loss_pct") * 100.0;
  // The last line reads 켜짐 only if updates are enabled and the automatic check is on too; with
  // either off it reads 꺼짐.
  return {
      "포트폴리오: " + QString::fromStdString(portfolio),
      "언어: " + s("language") + "   ·   글자 크기: " + i("font_scale"),
      "장 시간: " + s("market_open") + " ~ " + s("market_close") +
          "   ·   알림 시간: " + s("notify_time_start") + " ~ " + s("notify_time_end"),
      "체크 간격: 장중 " + i("interval_minutes_market") + "분 / 고위험 " + i("interval_minutes_high_risk") +
          "분 / 장외 " + i("interval_minutes_off_market") + "분",
      QString("기본 트레일링 %1% · 기본 손절 %2%").arg(trail, 0, 'f', 1).arg(sl, 0, 'f', 1),
      QString("웹훅: %1개 (사용 %2개)").arg(hooks).arg(enabled),
      "근접 경고: " + on_off(b("near_alert_enabled")) +
          "   ·   리밸런싱 알림: " + on_off(b("rebalance_enabled")),
      "자동 업데이트 확인: " + on_off(b("update_enabled") && b("update_auto_check")),
  };
}

AboutPage::AboutPage(QWidget* parent, App* app) : Page(parent, app, QStringLiteral("ℹ️  정보")) {
  setObjectName("page_about");
  Scrolled sc = scrolled_canvas(body(), C.bg);
  sc.outer->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);  // the page mostly fits
  body_layout()->addWidget(sc.outer);
  auto* wrap = new QVBoxLayout();
  wrap->setContentsMargins(20, 16, 20, 20);
  wrap->setSpacing(10);
  sc.layout->addLayout(wrap);

  QVBoxLayout* in = add_card(sc.inner, wrap);
  in->addWidget(mk_label(sc.inner, "📈 Quorvane " + QString::fromUtf8(APP_VERSION),
                         {.fg = C.blue, .bg = C.card, .font = F.h1}));
  in->addWidget(mk_label(sc.inner, QStringLiteral("트레일링 스탑으로 내 포트폴리오를 지키는 데스크톱 모니터"),
                         {.fg = C.muted, .bg = C.card, .font = F.sm}));
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 8, 0, 0);
  row->setSpacing(8);
  QPushButton* upd = mk_btn(sc.inner, QStringLiteral("🔍  업데이트 확인"),
                            [app] {
                              // Without an app the button does nothing; the release notes button
                              // below follows the same rule.
                              if (app) app->check_for_updates(true);
                            },
                            {.bg = C.border2, .fg = C.blue, .font = F.sm});
  upd->setObjectName("about_check_updates");
  row->addWidget(upd);
  row->addWidget(mk_btn(sc.inner, QStringLiteral("📝  릴리즈 노트"),
                        [app] {
                          if (app) app->open_release_notes();
                        },
                        {.bg = C.border2, .fg = C.blue, .font = F.sm}));
  // window() is asked for at the click, because during construction the page may not yet sit in
  // its final top-level window. The dialog lives on the stack, which works because exec() returns
  // only once it is closed.
  row->addWidget(mk_btn(sc.inner, QStringLiteral("⚙️  업데이트 설정..."),
                        [this] {
                          UpdateSettingsDialog dlg(app_, window());
                          dlg.exec();
                        },
                        {.bg = C.border2, .fg = C.text, .font = F.sm}));
  // Pushes the donation button to the right edge, apart from the update buttons.
  row->addStretch(1);
  row->addWidget(mk_btn(sc.inner, QStringLiteral("☕  후원하기"), [this] { show_donation_dialog(window()); },
                        {.bg = C.surface,
                         .fg = C.yellow,
                         .font = text_font(9, true),
                         .active_bg = C.border,
                         .active_fg = C.yellow}));
  in->addLayout(row);

  QVBoxLayout* fin = add_card(sc.inner, wrap);
  fin->addWidget(mk_label(sc.inner, QStringLiteral("주요 기능"), {.fg = C.text, .bg = C.card, .font = F.h2}));
  for (const char* f : FEATURES)
    fin->addWidget(
        mk_label(sc.inner, "•  " + QString::fromUtf8(f), {.fg = C.text, .bg = C.card, .font = F.body}));

  QVBoxLayout* sin = add_card(sc.inner, wrap);
  sin->addWidget(
      mk_label(sc.inner, QStringLiteral("현재 설정 요약"), {.fg = C.text, .bg = C.card, .font = F.h2}));
  summary_ = mk_label(sc.inner, {}, {.fg = C.muted, .bg = C.card, .font = F.sm});
  summary_->setObjectName("about_summary");
  sin->addWidget(summary_);
}

void AboutPage::refresh_summary() {
  QStringList lines;
  // Covers both the reading and the formatting. If either throws, `lines` is still empty, so the
  // error stands alone instead of following half a summary.
  try {
    lines = settings_summary_lines(load_config(), current_portfolio());
  } catch (const std::exception& e) {
    lines << QStringLiteral("설정을 읽을 수 없습니다: ") + QString::fromUtf8(e.what());
  }
  summary_->setText(lines.join('\n'));
}

// Refreshing on each show picks up settings changed on other pages meanwhile. A change made while
// this page stays visible appears at the next show or the next direct call of refresh_summary().
void AboutPage::showEvent(QShowEvent* ev) {
  Page::showEvent(ev);
  refresh_summary();
}

}  // namespace qv
