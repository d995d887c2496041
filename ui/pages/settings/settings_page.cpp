/*
 * Builds the settings page out of cards and moves values between their widgets and the stored
 * config. load() fills the widgets, later changes by the user put a key into edited_, and _save()
 * applies just those fields to a freshly read config and writes it. Changes to the webhook list
 * are saved at once instead. Backup, restore, portfolio switch, state reset and channel test do
 * their slow part through _in_background, off the UI thread. busy_ shuts out operations that would
 * collide with a running job; switching and restoring also take the worker out of the app first
 * and restart it at the end.
 */
#include "ui/pages/settings/settings_page.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/alerts/settings_form.h"
#include "core/alerts/webhook.h"
#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/i18n.h"
#include "core/base/text.h"
#include "core/market/stock_master.h"
#include "core/monitor/state_edits.h"
#include "core/storage/backup.h"
#include "core/storage/config.h"
#include "core/storage/paths.h"
#include "core/storage/portfolio_lock.h"
#include "core/storage/state.h"
#include "core/storage/writers.h"
#include "ui/kit/config_save.h"
#include "ui/kit/prompts.h"
#include "ui/kit/widgets.h"
#include "ui/pages/channels/message_template_dialog.h"
#include "ui/pages/channels/webhook_dialog.h"
#include "ui/pages/settings/desktop_section.h"
#include "ui/pages/settings/settings_widgets.h"
#include "ui/shell/app.h"
#include "ui/shell/viewer_mode.h"

namespace qv {

namespace {

// The length is passed along because a string_view need not end in a zero byte.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
std::string ss(const QString& s) { return s.toStdString(); }

// How long a switch or restore waits for the old worker to finish, and then for the other writers
// of portfolio files.
constexpr auto WORKER_STOP_WAIT = std::chrono::milliseconds(4000);
constexpr auto WRITERS_WAIT = std::chrono::milliseconds(15000);

// A spin box whose arrows keep to the setting's range while typing is free, so that Save can
// refuse a typed value outside it with a message instead of clamping it silently.
class SettingSpin : public QSpinBox {
 public:
  // The range given to QSpinBox is wider than the setting's, because the base class would not let
  // a number outside its own range be typed. lo_ and hi_ bound the arrows alone; typed text is
  // judged when the page is saved.
  SettingSpin(QWidget* parent, int lo, int hi) : QSpinBox(parent), lo_(lo), hi_(hi) { setRange(0, 99999); }
  QLineEdit* editor() const { return lineEdit(); }
  // Steps from the text in the box, with unreadable text counting as lo_. For a setting of 5 to
  // 60, an emptied box steps up to 6, and down to 4, which the clamp makes 5. A typed 500 steps
  // down to 499 and is clamped to 60.
  void stepBy(int steps) override {
    bool ok = false;
    int v = cleanText().trimmed().toInt(&ok);
    if (!ok) v = lo_;
    setValue(std::clamp(v + steps, lo_, hi_));
    selectAll();
  }

 protected:
  // Keeps both arrows on for unreadable text, since stepBy() can recover from it. A typed number
  // above hi_ leaves the down arrow and one below lo_ the up arrow, so the available step leads
  // back into the range.
  StepEnabled stepEnabled() const override {
    bool ok = false;
    const int v = cleanText().trimmed().toInt(&ok);
    if (!ok) return StepUpEnabled | StepDownEnabled;
    StepEnabled e = StepNone;
    if (v < hi_) e |= StepUpEnabled;
    if (v > lo_) e |= StepDownEnabled;
    return e;
  }

 private:
  int lo_, hi_;
};

QRadioButton* mk_radio(QWidget* parent, const QString& text) {
  auto* r = new QRadioButton(text, parent);
  r->setFont(F.body);
  r->setCursor(Qt::PointingHandCursor);
  r->setStyleSheet(
      QString("QRadioButton { %1 padding: 6px 12px; }"
              "QRadioButton::indicator { background: %2; border: 1px solid %3; border-radius: 7px;"
              " width: 12px; height: 12px; }"
              "QRadioButton::indicator:checked { background: %4; }")
          .arg(css_colors(C.text, C.card), C.surface.css(), C.input_bd.css(), C.blue.css()));
  return r;
}

using settings_ui::mk_check;
using settings_ui::note;

int chars(const FontSpec& f, int n) { return chars_width(f, n); }

}  // namespace

SettingsPage::SettingsPage(QWidget* parent, App* app) : Page(parent, app, QStringLiteral("⚙️  설정")) {
  setObjectName("page_settings");
  // add_webhook() and edit_webhook() call the dialog through this function. An empty `item` means
  // a new channel, an empty result means that the user cancelled. An item that from_json cannot
  // read opens the dialog as a new channel would.
  webhook_editor_ = [this](QWidget* parent, const std::optional<Json>& item) -> std::optional<Json> {
    std::optional<WebhookEntry> existing;
    if (item) existing = WebhookEntry::from_json(*item);
    auto edited = WebhookDialog::edit(parent, app_->prompts(), existing);
    if (!edited) return std::nullopt;
    return edited->to_json();
  };
  template_editor_ = [this](QWidget* parent) { MessageTemplateDialog::edit(parent, app_->prompts()); };
  // The widgets must exist before load(), which looks them up with at() and would throw for a key
  // that has none.
  _build();
  load();
}

// `work` runs on a detached thread, so it must not touch widgets or the page, and it must catch
// its own exceptions: one that left the thread would end the program. `done` gets the result on
// the UI thread through a queued call. That call is posted to the application object, not to the
// page, and checks the QPointer on arrival, so the result is dropped if the page has been
// destroyed meanwhile.
template <class Work, class Done>
void SettingsPage::_in_background(Work work, Done done) {
  QPointer<SettingsPage> self(this);
  std::thread([self, work = std::move(work), done = std::move(done)]() mutable {
    auto result = work();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, result = std::move(result), done = std::move(done)]() mutable {
          if (self) done(result);
        },
        Qt::QueuedConnection);
  }).detach();
}

// ---- layout ----

void SettingsPage::_build() {
  QPushButton* save_btn = mk_btn(title_label()->parentWidget(), QStringLiteral("💾  저장"), [this] { save(); },
                                 {.bg = C.green, .fg = QColor("#000000")});
  save_btn->setObjectName("settings_save");
  busy_buttons_.push_back(save_btn);
  header_right()->addWidget(save_btn);

  Scrolled sc = scrolled_canvas(body());
  sc.outer->setObjectName("settings_scroll");
  body_layout()->addWidget(sc.outer, 1);
  // _section() appends to this widget's layout, so it must be set before the builders run; their
  // order is the order of the cards on the page.
  cards_ = sc.inner;
  _build_portfolio();
  _build_webhooks();
  _build_sliders();
  _build_spins();
  _build_checks();
  _build_desktop();
  _build_times();
  _build_update_note();
  _build_font();
  _build_language();
  _build_master();
  _build_data();
  _build_rebalance();
  _build_templates();
  auto* strip = mk_frame(cards_, C.bg);
  strip->setFixedHeight(20);
  sc.layout->addWidget(strip);
}

// A heading row and a card under it; returns the card, whose layout is a QVBoxLayout.
QWidget* SettingsPage::_section(const QString& icon, const QString& heading) {
  auto* lay = static_cast<QVBoxLayout*>(cards_->layout());
  auto* head = mk_frame(cards_, C.bg);
  auto* hrow = new QHBoxLayout(head);
  hrow->setContentsMargins(24, 14, 24, 4);
  hrow->setSpacing(8);
  QLabel* t =
      mk_label(head, icon + QStringLiteral("  ") + heading, {.fg = C.muted, .bg = C.bg, .font = F.xs});
  t->setObjectName("section_heading");
  hrow->addWidget(t);
  hrow->addWidget(mk_sep(head), 1);
  lay->addWidget(head);

  auto* wrap = mk_frame(cards_, C.bg);
  auto* wl = new QVBoxLayout(wrap);
  wl->setContentsMargins(24, 3, 24, 3);
  Card card = mk_card(wrap, C.card, 14, 10);
  card.layout->setSpacing(3);
  wl->addWidget(card.frame);
  lay->addWidget(wrap);
  return card.frame;
}

// The cast is unchecked, so pass cards made by _section().
static QVBoxLayout* vbox(QWidget* card) { return static_cast<QVBoxLayout*>(card->layout()); }

void SettingsPage::_build_portfolio() {
  QWidget* card = _section(QStringLiteral("🗂️"), QStringLiteral("포트폴리오 (계좌) & 백업/복원"));
  auto* row1 = new QHBoxLayout();
  row1->setSpacing(8);
  row1->addWidget(mk_label(card, QStringLiteral("활성 포트폴리오"), {.bg = C.card, .font = text_font(10)}));
  portfolio_combo_ = mk_combo(card);
  portfolio_combo_->setObjectName("portfolio_combo");
  portfolio_combo_->setMinimumWidth(chars(F.body, 18) + 30);
  row1->addWidget(portfolio_combo_);
  auto* sw = mk_btn(card, QStringLiteral("전환"), [this] { switch_portfolio(); },
                    {.bg = C.blue, .fg = QColor("#000000")});
  sw->setObjectName("btn_portfolio_switch");
  auto* cr = mk_btn(card, QStringLiteral("➕ 새로 만들기"), [this] { create_portfolio(); },
                    {.bg = C.card2, .fg = C.text});
  cr->setObjectName("btn_portfolio_create");
  row1->addWidget(sw);
  row1->addWidget(cr);
  row1->addStretch(1);
  vbox(card)->addLayout(row1);
  vbox(card)->addSpacing(6);

  auto* row2 = new QHBoxLayout();
  row2->setSpacing(8);
  row2->addWidget(mk_label(card, QStringLiteral("데이터 백업/복원"),
                           {.fg = C.muted, .bg = C.card, .font = text_font(10)}));
  auto* bk =
      mk_btn(card, QStringLiteral("📦 백업"), [this] { backup(); }, {.bg = C.green, .fg = QColor("#000000")});
  bk->setObjectName("btn_backup");
  auto* rs = mk_btn(card, QStringLiteral("📥 복원"), [this] { restore(); },
                    {.bg = C.orange, .fg = QColor("#000000")});
  rs->setObjectName("btn_restore");
  row2->addWidget(bk);
  row2->addWidget(rs);
  row2->addStretch(1);
  vbox(card)->addLayout(row2);
  // These buttons start work on the portfolio's files, so _set_busy() turns them off while a job
  // is running.
  busy_buttons_.insert(busy_buttons_.end(), {sw, cr, bk, rs});
}

void SettingsPage::_build_webhooks() {
  QWidget* card = _section(QStringLiteral("🔗"), QStringLiteral("알림 채널 (웹훅)"));
  // _load_webhooks() fills these columns by position (enabled, type, name, URL) and puts the
  // address tooltip on column 3, so a change of order has to be made there as well.
  webhook_table_ = mk_tree(card, {QStringLiteral("사용"), QStringLiteral("유형"), QStringLiteral("채널명"),
                                  QStringLiteral("URL")});
  webhook_table_->setObjectName("webhook_table");
  webhook_table_->header()->setSectionsClickable(false);
  webhook_table_->header()->setStretchLastSection(true);
  webhook_table_->setColumnWidth(0, 40);
  webhook_table_->setColumnWidth(1, 120);
  webhook_table_->setColumnWidth(2, 140);
  webhook_table_->setColumnWidth(3, 400);
  webhook_table_->setSelectionMode(QAbstractItemView::SingleSelection);
  webhook_table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  webhook_table_->setFixedHeight(tree_row_height() * 5 + 4);
  connect(webhook_table_, &QTreeWidget::itemDoubleClicked, this, [this] { edit_webhook(); });
  vbox(card)->addWidget(webhook_table_);
  webhook_empty_ = note(
      card,
      QStringLiteral("등록된 알림 채널이 없습니다. \"＋ 추가\"로 Discord, Slack, Telegram 등 채널을 등록하면 "
                     "알림이 전송됩니다."),
      C.yellow);
  webhook_empty_->setObjectName("webhook_empty_note");
  vbox(card)->addWidget(webhook_empty_);
  vbox(card)->addSpacing(6);

  auto* row = new QHBoxLayout();
  row->setSpacing(4);
  struct B {
    const char* name;
    QString text;
    BtnOpts opts;
    void (SettingsPage::*fn)();
  };
  const B buttons[] = {
      {"btn_wh_add",
       QStringLiteral("＋ 추가"),
       {.bg = C.green, .fg = QColor("#000000"), .font = F.sm},
       &SettingsPage::add_webhook},
      {"btn_wh_edit",
       QStringLiteral("✏️  수정"),
       {.bg = C.edit_btn, .font = F.sm},
       &SettingsPage::edit_webhook},
      {"btn_wh_delete",
       QStringLiteral("🗑  삭제"),
       {.bg = C.danger_btn, .font = F.sm},
       &SettingsPage::delete_webhook},
      {"btn_wh_test",
       QStringLiteral("📤  테스트"),
       {.bg = C.border2, .fg = C.blue, .font = F.sm},
       &SettingsPage::test_webhook},
  };
  for (const B& b : buttons) {
    // Copied because the click handler outlives the local array that `b` refers to.
    auto fn = b.fn;
    QPushButton* btn = mk_btn(
        card, b.text, [this, fn] { (this->*fn)(); }, b.opts);
    btn->setObjectName(b.name);
    // The channel test saves nothing and has no busy_ check, so its button stays usable during a
    // job.
    if (fn != &SettingsPage::test_webhook) busy_buttons_.push_back(btn);
    row->addWidget(btn);
  }
  row->addSpacing(8);
  webhook_result_ = mk_label(card, {}, {.bg = C.card, .font = F.sm});
  webhook_result_->setObjectName("webhook_test_result");
  row->addWidget(webhook_result_, 1);
  vbox(card)->addLayout(row);
  vbox(card)->addSpacing(8);

  QFrame* guide = mk_frame(card, C.card2);
  guide->setObjectName("webhook_guide");
  auto* gl = new QVBoxLayout(guide);
  gl->setContentsMargins(10, 8, 10, 8);
  gl->setSpacing(1);
  gl->addWidget(mk_label(guide, QStringLiteral("지원 채널"),
                         {.fg = C.blue, .bg = C.card2, .font = text_font(9, true)}));
  for (const auto& [type, label] : WEBHOOK_LABELS) {
    auto* line = new QHBoxLayout();
    QLabel* l = mk_label(guide, qs(label), {.bg = C.card2, .font = F.xs});
    l->setFixedWidth(chars(F.xs, 20));
    QLabel* hint = mk_label(guide, qs(webhook_hint(type)), {.fg = C.dim, .bg = C.card2, .font = F.xs});
    hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // With Ignored, the width of a long hint does not count, so it cannot force the card wider
    // than the window.
    hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(l);
    line->addWidget(hint, 1);
    gl->addLayout(line);
  }
  vbox(card)->addWidget(guide);
}

void SettingsPage::_build_sliders() {
  QWidget* card = _section(QStringLiteral("📊"), QStringLiteral("기본 설정값"));
  vbox(card)->setSpacing(5);
  // The settings::SLIDERS table drives this loop and the matching ones in load() and _save(). The
  // key ties them together: it names the widget, finds it in sliders_ and marks the edit. The
  // spins, checks and times work the same way from their own tables.
  for (const auto& s : settings::SLIDERS) {
    const std::string key(s.key);
    const QColor colour = C[s.colour];
    auto* top = new QHBoxLayout();
    top->addWidget(mk_label(card, qs(s.label), {.bg = C.card, .font = F.sm}));
    top->addStretch(1);
    QLabel* value = mk_label(card, QString::number(s.initial) + "%",
                             {.fg = colour,
                              .bg = C.card,
                              .font = mono_font(10, true),
                              .align = Qt::AlignRight | Qt::AlignVCenter});
    value->setObjectName(qs("slider_value_" + key));
    top->addWidget(value);
    vbox(card)->addLayout(top);
    QSlider* sl = mk_scale(card, s.lo, s.hi, s.initial);
    sl->setObjectName(qs("slider_" + key));
    sl->setAccessibleName(qs(s.label));
    connect(sl, &QSlider::valueChanged, this, [this, key, value](int v) {
      value->setText(QString::number(v) + "%");
      _mark(key);
    });
    sliders_[key] = sl;
    slider_labels_[key] = value;
    vbox(card)->addWidget(sl);
  }
}

void SettingsPage::_build_spins() {
  QWidget* card = _section(QStringLiteral("⏱️"), QStringLiteral("실행 주기 (분)"));
  for (const auto& s : settings::SPINS) {
    const std::string key(s.key);
    auto* row = new QHBoxLayout();
    QLabel* l = mk_label(card, qs(s.label), {.bg = C.card, .font = F.sm});
    l->setMinimumWidth(chars(F.sm, 20));
    row->addWidget(l);
    row->addStretch(1);
    // The kit's spin box gives the look; this one adds the free typing.
    QSpinBox* proto = mk_spin(card, s.lo, s.hi, s.initial, F.mono, 7);
    auto* sp = new SettingSpin(card, s.lo, s.hi);
    sp->setStyleSheet(proto->styleSheet());
    sp->setFont(proto->font());
    sp->setFixedWidth(proto->width());
    sp->setMinimumWidth(proto->minimumWidth());
    // Needed just for its style, font and width. As a child of the card it would otherwise stay
    // there as a stray widget.
    delete proto;
    // Set before the signals are connected, so the initial value is not marked as an edit.
    sp->setValue(s.initial);
    sp->setObjectName(qs("spin_" + key));
    sp->setAccessibleName(qs(s.label));
    l->setBuddy(sp);
    // The box's own signal misses text it cannot read (an emptied box); the editor's misses arrows.
    connect(sp, &QSpinBox::textChanged, this, [this, key] { _mark(key); });
    connect(sp->editor(), &QLineEdit::textEdited, this, [this, key] { _mark(key); });
    spins_[key] = sp;
    row->addWidget(sp);
    vbox(card)->addLayout(row);
  }
}

void SettingsPage::_build_checks() {
  QWidget* card = _section(QStringLiteral("🔔"), QStringLiteral("알림 ON/OFF"));
  for (const auto& s : settings::CHECKS) {
    const std::string key(s.key);
    auto* row = new QHBoxLayout();
    QLabel* l = mk_label(card, qs(s.label), {.bg = C.card, .font = F.sm});
    row->addWidget(l, 1);
    QCheckBox* c = mk_check(card);
    c->setChecked(true);
    c->setObjectName(qs("check_" + key));
    c->setAccessibleName(qs(s.label));
    l->setBuddy(c);
    connect(c, &QCheckBox::toggled, this, [this, key] { _mark(key); });
    checks_[key] = c;
    row->addWidget(c);
    vbox(card)->addLayout(row);
  }
}

void SettingsPage::_build_desktop() {
  QWidget* card = _section(QStringLiteral("🖥️"), QStringLiteral("데스크톱"));
  // The section keeps its own set of changed keys. The key "desktop" only makes the page count as
  // having unsaved edits; the values reach the config through desktop_->apply() in _save().
  desktop_ = new DesktopSection(card, app_, [this] { _mark("desktop"); });
}

void SettingsPage::_build_times() {
  QWidget* card = _section(QStringLiteral("🕐"), QStringLiteral("시장 시간 (HH:MM)"));
  for (const auto& s : settings::TIMES) {
    const std::string key(s.key);
    auto* row = new QHBoxLayout();
    QLabel* l = mk_label(card, qs(s.label), {.bg = C.card, .font = F.sm});
    l->setMinimumWidth(chars(F.sm, 16));
    row->addWidget(l);
    row->addStretch(1);
    QLineEdit* e = mk_entry(card);
    e->setText(qs(s.initial));
    e->setFixedWidth(chars(F.mono, 9) + 12);
    e->setObjectName(qs("time_" + key));
    e->setAccessibleName(qs(s.label));
    l->setBuddy(e);
    // textEdited fires for the user's typing and not for setText(), so filling the field in load()
    // does not reach this handler.
    connect(e, &QLineEdit::textEdited, this, [this, key] { _mark(key); });
    times_[key] = e;
    row->addWidget(e);
    vbox(card)->addLayout(row);
  }
}

void SettingsPage::_build_update_note() {
  QWidget* card = _section(QStringLiteral("⬆️"), QStringLiteral("업데이트"));
  vbox(card)->addWidget(mk_label(card,
                                 QStringLiteral("업데이트 설정/릴리즈 노트는 상단 메뉴에서 관리합니다."),
                                 {.bg = C.card, .font = F.sm, .wrap = true}));
  vbox(card)->addWidget(
      note(card, QStringLiteral("정보 → 업데이트 설정... / 업데이트 확인 / 릴리즈 노트 보기")));
}

void SettingsPage::_build_font() {
  QWidget* card = _section(QStringLiteral("🔠"), QStringLiteral("화면 글자 크기"));
  vbox(card)->addWidget(note(card, QStringLiteral("글자 크기를 변경하면 앱을 재시작해야 적용됩니다.")));
  font_group_ = new QButtonGroup(card);
  auto* row = new QHBoxLayout();
  const std::pair<int, QString> options[] = {
      {1, QStringLiteral("보통 (기본)")}, {2, QStringLiteral("크게")}, {3, QStringLiteral("매우 크게")}};
  for (const auto& [value, text] : options) {
    QRadioButton* r = mk_radio(card, text);
    r->setObjectName(QString("radio_font_%1").arg(value));
    // The button's id is the stored font scale itself, so load() can find the button by the value
    // and _save() can store checkedId() as it is.
    font_group_->addButton(r, value);
    row->addWidget(r);
  }
  row->addStretch(1);
  // button() gives null for a scale without a button, and then no choice is checked.
  if (auto* b = font_group_->button(font_scale())) b->setChecked(true);
  // One click toggles two buttons, the old one off and the new one on; only the second is taken as
  // the edit.
  connect(font_group_, &QButtonGroup::idToggled, this, [this](int, bool on) {
    if (on) _mark("font_scale");
  });
  vbox(card)->addLayout(row);
  vbox(card)->addWidget(
      note(card, QStringLiteral("※ 저장 후 앱을 종료하고 다시 실행하면 새 크기가 적용됩니다."), C.yellow));
}

void SettingsPage::_build_language() {
  QWidget* card = _section(QStringLiteral("🌐"), QStringLiteral("언어 설정 / Language"));
  vbox(card)->addWidget(note(card, QStringLiteral("UI 및 알림 메시지 언어를 선택합니다.")));
  lang_group_ = new QButtonGroup(card);
  auto* row = new QHBoxLayout();
  QRadioButton* ko = mk_radio(card, QStringLiteral("한국어 (Korean)"));
  ko->setObjectName("radio_lang_ko");
  QRadioButton* en = mk_radio(card, QStringLiteral("English"));
  en->setObjectName("radio_lang_en");
  // Id 0 stands for "ko" and 1 for "en"; load() and _save() translate by these numbers.
  lang_group_->addButton(ko, 0);
  lang_group_->addButton(en, 1);
  ko->setChecked(true);
  row->addWidget(ko);
  row->addWidget(en);
  row->addStretch(1);
  connect(lang_group_, &QButtonGroup::idToggled, this, [this](int, bool on) {
    if (on) _mark("language");
  });
  vbox(card)->addLayout(row);
  vbox(card)->addWidget(
      note(card,
           QStringLiteral("※ 알림 메시지는 저장 즉시 변경됩니다. UI 텍스트는 앱 재시작 후 반영됩니다.\n"
                          "   Alert messages change immediately. UI text requires an app restart."),
           C.yellow));
}

void SettingsPage::_build_master() {
  QWidget* card = _section(QStringLiteral("📋"), QStringLiteral("종목 마스터"));
  MasterStats stats;
  // A failure to read the statistics must not keep the page from opening; the labels are then made
  // from a default MasterStats.
  try {
    stats = get_stats();
  } catch (...) {
  }
  master_summary_ =
      mk_label(card, qs(settings::master_summary_text(stats)), {.bg = C.card, .font = mono_font(10, true)});
  master_summary_->setObjectName("master_summary");
  vbox(card)->addWidget(master_summary_);
  master_source_ = note(card, qs(settings::master_source_text(stats)));
  master_source_->setObjectName("master_source");
  vbox(card)->addWidget(master_source_);
  vbox(card)->addSpacing(4);
  auto* row = new QHBoxLayout();
  row->setSpacing(10);
  master_button_ =
      mk_btn(card, QStringLiteral("🔄  KRX에서 전체 갱신"), [this] { refresh_master(); }, {.bg = C.blue});
  master_button_->setObjectName("btn_master_refresh");
  row->addWidget(master_button_);
  master_status_ = mk_label(card, {}, {.fg = C.muted, .bg = C.card, .font = F.xs});
  master_status_->setObjectName("master_status");
  row->addWidget(master_status_, 1);
  vbox(card)->addLayout(row);
}

void SettingsPage::_build_data() {
  QWidget* card = _section(QStringLiteral("🔄"), QStringLiteral("데이터 관리"));
  vbox(card)->addWidget(
      note(card, QStringLiteral("state.json을 초기화하면 피크값과 알림 이력이 모두 리셋됩니다.")));
  vbox(card)->addSpacing(4);
  auto* brow = new QHBoxLayout();
  reset_button_ = mk_btn(card, QStringLiteral("📊  state.json 초기화 (피크값 리셋)"),
                         [this] { reset_state(); }, {.bg = C.danger_btn});
  reset_button_->setObjectName("btn_reset_state");
  brow->addWidget(reset_button_);
  brow->addStretch(1);
  vbox(card)->addLayout(brow);
  vbox(card)->addSpacing(8);
  chart_expanded_ = mk_check(card, QStringLiteral("대시보드 수익률 차트 기본 펼침"));
  chart_expanded_->setObjectName("check_dashboard_chart_expanded");
  connect(chart_expanded_, &QCheckBox::toggled, this, [this] { _mark("dashboard_chart_expanded"); });
  vbox(card)->addWidget(chart_expanded_);
  vbox(card)->addSpacing(10);
  auto* row = new QHBoxLayout();
  row->setSpacing(6);
  QLabel* l = note(card, QStringLiteral("수익률 차트 데이터 보관 기간"));
  l->setWordWrap(false);
  row->addWidget(l);
  keep_days_ = mk_entry(card);
  keep_days_->setObjectName("entry_price_history_keep_days");
  keep_days_->setAccessibleName(QStringLiteral("수익률 차트 데이터 보관 기간"));
  keep_days_->setFixedWidth(chars(F.mono, 6) + 12);
  // The field accepts any text while typing. _save() hands it over as typed, and apply_edits
  // decides whether it is acceptable.
  connect(keep_days_, &QLineEdit::textEdited, this, [this] { _mark("price_history_keep_days"); });
  row->addWidget(keep_days_);
  QLabel* unit = mk_label(card, QStringLiteral("일 (기본 365, 앱 실행 시 자동 정리)"),
                          {.fg = C.dim, .bg = C.card, .font = F.xs});
  row->addWidget(unit);
  row->addStretch(1);
  vbox(card)->addLayout(row);
}

void SettingsPage::_build_rebalance() {
  QWidget* card = _section(QStringLiteral("⚖️"), QStringLiteral("리밸런싱 알림"));
  rebalance_enabled_ = mk_check(card, QStringLiteral("리밸런싱 알림 활성화"));
  rebalance_enabled_->setObjectName("check_rebalance_enabled");
  rebalance_enabled_->setChecked(true);
  // This box is built outside the settings::CHECKS loop, so load() and _save() deal with it by
  // name.
  connect(rebalance_enabled_, &QCheckBox::toggled, this, [this] { _mark("rebalance_enabled"); });
  vbox(card)->addWidget(rebalance_enabled_);
  vbox(card)->addSpacing(4);
  auto* row = new QHBoxLayout();
  row->setSpacing(6);
  row->addWidget(note(card, QStringLiteral("이탈 임계값 (%p)")));
  threshold_ = mk_entry(card);
  threshold_->setObjectName("entry_rebalance_threshold_pct");
  threshold_->setAccessibleName(QStringLiteral("이탈 임계값 (%p)"));
  threshold_->setFixedWidth(chars(F.mono, 8) + 12);
  connect(threshold_, &QLineEdit::textEdited, this, [this] { _mark("rebalance_threshold_pct"); });
  row->addWidget(threshold_);
  row->addSpacing(16);
  row->addWidget(note(card, QStringLiteral("쿨다운 (분)")));
  cooldown_ = mk_entry(card);
  cooldown_->setObjectName("entry_rebalance_cooldown_min");
  cooldown_->setAccessibleName(QStringLiteral("쿨다운 (분)"));
  cooldown_->setFixedWidth(chars(F.mono, 8) + 12);
  connect(cooldown_, &QLineEdit::textEdited, this, [this] { _mark("rebalance_cooldown_min"); });
  row->addWidget(cooldown_);
  row->addStretch(1);
  vbox(card)->addLayout(row);
  vbox(card)->addWidget(
      note(card, QStringLiteral("※ 목표 비중 설정은 리밸런싱 탭에서 종목별로 지정하세요."), C.dim));
}

void SettingsPage::_build_templates() {
  QWidget* card = _section(QStringLiteral("📝"), QStringLiteral("알림 내부 메시지 템플릿 설정"));
  vbox(card)->addWidget(
      note(card, QStringLiteral("알림 메시지 본문 구조를 변수로 자유롭게 조합할 수 있습니다.")));
  vbox(card)->addSpacing(4);
  auto* row = new QHBoxLayout();
  QPushButton* b =
      mk_btn(card, QStringLiteral("💬 내부 템플릿 편집기 열기"), [this] { open_templates(); }, {.bg = C.blue});
  b->setObjectName("btn_templates");
  row->addWidget(b);
  row->addStretch(1);
  vbox(card)->addLayout(row);
}

// ---- load and save ----

void SettingsPage::_mark(const std::string& key) {
  // Values that load() puts into the widgets are not edits. The first key added here also makes
  // unsaved_edits() report the page.
  if (!loading_) edited_.insert(key);
}

// load() clears edited_, so edits still open would be lost here. _switch_to() and restore()
// therefore settle them before the portfolio changes.
void SettingsPage::reload_for_portfolio() { load(); }

void SettingsPage::load() {
  const Config cfg = load_config();
  // setChecked and setValue emit the same signals as a change by the user; the flag keeps _mark()
  // from recording them.
  loading_ = true;
  _load_portfolios(current_portfolio());
  _load_webhooks();
  for (const auto& s : settings::SLIDERS) {
    const int v = settings::slider_value(cfg, s);
    QSlider* sl = sliders_.at(std::string(s.key));
    // setValue clamps to the slider's range and its handler writes the clamped number into the
    // label, so the label must be set afterwards. With a range up to 50 and a stored 70, the
    // slider stands at 50 and the label says 70%. The key is not marked, so saving leaves the 70
    // alone until the user moves the slider.
    sl->setValue(v);
    // The label shows the stored number even where the slider's range stops short of it.
    slider_labels_.at(std::string(s.key))->setText(QString::number(v) + "%");
  }
  // When spin_value gives nothing, the box keeps the number it shows. As that key is not marked, a
  // save does not write this number over the stored value.
  for (const auto& s : settings::SPINS)
    if (auto v = settings::spin_value(cfg, s)) spins_.at(std::string(s.key))->setValue(*v);
  for (const auto& s : settings::CHECKS)
    checks_.at(std::string(s.key))->setChecked(settings::check_value(cfg, s.key));
  for (const auto& s : settings::TIMES)
    times_.at(std::string(s.key))->setText(qs(settings::time_value(cfg, s.key)));
  chart_expanded_->setChecked(settings::chart_expanded_value(cfg));
  keep_days_->setText(qs(settings::keep_days_text(cfg)));
  rebalance_enabled_->setChecked(settings::check_value(cfg, "rebalance_enabled"));
  threshold_->setText(qs(settings::threshold_text(cfg)));
  cooldown_->setText(qs(settings::cooldown_text(cfg)));
  // A stored scale with no matching button leaves the current choice as it is. The language below
  // needs no such check, since its id is 0 or 1 and both buttons exist.
  if (auto* b = font_group_->button(settings::font_scale_value(cfg))) b->setChecked(true);
  lang_group_->button(settings::language_value(cfg) == "en" ? 1 : 0)->setChecked(true);
  // The section guards its boxes with its own loading flag and clears its own edits.
  desktop_->load(cfg);
  edited_.clear();
  loading_ = false;
}

void SettingsPage::save() { _save(true); }

// An empty string means that nothing is waiting to be saved. The webhook list does not count here,
// because its changes are written as soon as they are made.
QString SettingsPage::unsaved_edits() const { return edited_.empty() ? QString() : QStringLiteral("설정"); }

// The quiet way to save: no success message and no worker restart. Refused input still brings up
// its warning.
bool SettingsPage::save_edits() { return _save(false); }

// Returns false when a job is running, when apply_edits refuses a value or when the config is not
// written. In those cases edited_ stays as it was, so the user's input remains in the widgets and
// can be corrected or saved again. `announce` adds the success message and the worker restart.
bool SettingsPage::_save(bool announce) {
  if (busy_) return false;  // a restore or reset is replacing the portfolio's files
  settings::Edits ed;
  // Fields the user left alone do not enter `ed`, so the config keeps what it has for them, even a
  // value that its widget cannot show in full.
  auto touched = [&](std::string_view key) { return edited_.count(std::string(key)) > 0; };
  for (const auto& s : settings::SLIDERS)
    if (touched(s.key)) ed.sliders[std::string(s.key)] = sliders_.at(std::string(s.key))->value();
  // The text is taken rather than value(), because an emptied box has to reach apply_edits as
  // empty, while value() would still give the last valid number.
  for (const auto& s : settings::SPINS)
    if (touched(s.key)) ed.spins[std::string(s.key)] = ss(spins_.at(std::string(s.key))->cleanText());
  for (const auto& s : settings::CHECKS)
    if (touched(s.key)) ed.checks[std::string(s.key)] = checks_.at(std::string(s.key))->isChecked();
  if (touched("rebalance_enabled")) ed.checks["rebalance_enabled"] = rebalance_enabled_->isChecked();
  for (const auto& s : settings::TIMES)
    if (touched(s.key)) ed.times[std::string(s.key)] = ss(times_.at(std::string(s.key))->text());
  if (touched("dashboard_chart_expanded")) ed.chart_expanded = chart_expanded_->isChecked();
  if (touched("price_history_keep_days")) ed.keep_days = ss(keep_days_->text());
  if (touched("rebalance_threshold_pct")) ed.threshold = ss(threshold_->text());
  if (touched("rebalance_cooldown_min")) ed.cooldown = ss(cooldown_->text());
  if (touched("font_scale")) ed.font_scale = font_group_->checkedId();
  if (touched("language")) ed.language = lang_group_->checkedId() == 1 ? "en" : "ko";

  // Read afresh instead of being kept from load(), so that settings saved elsewhere since then are
  // not overwritten with old values.
  Config cfg = load_config();
  // cfg is a local copy, so returning here discards whatever was already applied to it.
  if (auto problem = settings::apply_edits(cfg, ed)) {
    app_->prompts().warning(QStringLiteral("입력 오류"),
                            qs(*problem) + QStringLiteral("\n\n저장하지 않았습니다."));
    return false;
  }
  cfg["webhooks"] = Json(webhooks_);
  desktop_->apply(cfg);
  if (!save_config_asking(app_->prompts(), cfg)) return false;
  // Done after the write, so a save that fails leaves the running language unchanged.
  if (ed.language) set_language(*ed.language);
  // The two sets belong together: edited_ decides whether the page reports unsaved edits, the
  // section's own set decides what its apply() writes next time.
  edited_.clear();
  desktop_->clear_edits();
  if (!announce) return true;
  app_->prompts().info(QStringLiteral("저장 완료"),
                       QStringLiteral("설정이 저장되었습니다.\n 재실행 하시면 적용됩니다."));
  app_->restart_worker();
  return true;
}

// ---- portfolios ----

std::string SettingsPage::_combo_name() const {
  return normalize_portfolio_name(ss(portfolio_combo_->currentText()));
}

// Selects `shown`, or the index's active portfolio when `shown` is empty. A name missing from the
// index is appended, so the combo does not fall back to another portfolio: with ISA and IRP listed
// and a third name wanted, the new entry gets index 2 and is selected.
void SettingsPage::_load_portfolios(const std::string& shown) {
  const PortfolioIndex index = load_portfolios_index();
  QSignalBlocker block(portfolio_combo_);
  portfolio_combo_->clear();
  for (const auto& name : index.items) portfolio_combo_->addItem(qs(name));
  const QString want = qs(shown.empty() ? index.active : shown);
  int at = portfolio_combo_->findText(want);
  if (at < 0) {
    portfolio_combo_->addItem(want);
    at = portfolio_combo_->count() - 1;
  }
  portfolio_combo_->setCurrentIndex(at);
}

// Call this once the new portfolio has been made current. The reload at the end selects
// current_portfolio() in the combo, so an earlier call would bring the old name back.
void SettingsPage::_after_portfolio_change(const std::string& name, const QString& title,
                                           const QString& text) {
  _load_portfolios(name);
  app_->prompts().info(title, text);
  app_->restart_worker();
  app_->portfolio_changed();  // reloads this page too
}

void SettingsPage::switch_portfolio() {
  if (busy_) return;
  const std::string name = _combo_name();
  _switch_to(
      name, QStringLiteral("포트폴리오 전환"), QStringLiteral("포트폴리오 전환"),
      QStringLiteral("활성 포트폴리오를 '%1'(으)로 전환했습니다.\n워커를 재시작합니다.").arg(qs(name)));
}

// A cycle that is still running writes into whatever portfolio is current when it saves, so the switch
// waits (off the UI thread) until the worker and every other writer have left the old one.
void SettingsPage::_switch_to(const std::string& name, const QString& title, const QString& done_title,
                              const QString& done_text) {
  // Checked before anything is touched, so a bad name leaves the worker running.
  if (auto rule = check_portfolio_name(name)) {
    app_->prompts().warning(QStringLiteral("포트폴리오 이름"), qs(portfolio_name_error_text(name, *rule)));
    return;
  }
  // The last point at which the switch can be called off with the worker still running. The edits
  // belong to the old portfolio and must be settled while it is current.
  if (!app_->settle_unsaved_edits()) return;
  // The worker moves out of the app's slot and into the job below, which keeps it alive while
  // waiting for it. The wait itself is left to the job, since it would freeze the window here.
  std::shared_ptr<Worker> old = std::move(app_->_worker);
  app_->_worker = nullptr;
  if (old) old->stop();
  _set_busy(true, QStringLiteral("🔄 포트폴리오 전환 중..."));
  _in_background(
      [name, old]() -> std::string {
        // Waits up to 4 seconds for the worker and then up to 15 for the writers. Running out of
        // the first wait does not end the attempt; the second one decides. Without the pause the
        // current portfolio is not changed and the returned text becomes the error message.
        if (old) old->wait(WORKER_STOP_WAIT);
        // `pause` stays in scope until set_current_portfolio() has returned, so the writers are
        // held back for the whole change.
        auto pause = pause_portfolio_writers(WRITERS_WAIT);
        if (!pause)
          return "실행 중인 작업(모니터링, 피크 계산, 종목 마스터 갱신 등)이 제때 끝나지 않아 전환을 "
                 "취소했습니다. 잠시 후 다시 시도하세요.";
        // Exceptions are turned into the returned text because none may leave the thread. An empty
        // string means success.
        try {
          set_current_portfolio(name);
        } catch (const InvalidPortfolioName& e) {
          return portfolio_name_error_text(e.name(), e.rule());
        } catch (const std::exception& e) {
          return e.what();
        }
        return {};
      },
      [this, name, title, done_title, done_text](const std::string& error) {
        _set_busy(false, error.empty() ? QStringLiteral("🔄 포트폴리오 전환 완료")
                                       : QStringLiteral("🔄 포트폴리오 전환 취소"));
        if (!error.empty()) {
          app_->prompts().error(title, qs(error));
          // The old worker was stopped before the attempt, so a cancelled switch also has to start
          // a new one.
          app_->restart_worker();
          return;
        }
        _after_portfolio_change(name, done_title, done_text);
      });
}

// Has no creating step of its own: a name that passes the checks goes to _switch_to() with titles
// and texts for a new portfolio. A cancelled prompt or a name of blanks ends it without a message.
void SettingsPage::create_portfolio() {
  if (busy_) return;
  auto text = app_->prompts().ask_text(QStringLiteral("새 포트폴리오"),
                                       QStringLiteral("새 포트폴리오 이름을 입력하세요 (예: ISA, IRP)"), {});
  if (!text) return;
  const std::string name = trim(ss(*text));
  if (name.empty()) return;
  // _switch_to() repeats this check under a general title; doing it here gives the warning the
  // title of this prompt.
  if (auto rule = check_portfolio_name(name)) {
    app_->prompts().warning(QStringLiteral("새 포트폴리오"), qs(portfolio_name_error_text(name, *rule)));
    return;
  }
  _switch_to(
      name, QStringLiteral("새 포트폴리오"), QStringLiteral("생성 완료"),
      QStringLiteral("'%1' 포트폴리오를 생성하고 활성화했습니다.\n워커를 재시작합니다.").arg(qs(name)));
}

// Called with true before a job starts and with false first thing when it ends, before any prompt
// is shown. Disabling the buttons is not enough by itself, since a double click on the webhook
// table also starts an action, so the methods test busy_ too. An empty status leaves the status
// bar as it is.
void SettingsPage::_set_busy(bool busy, const QString& status) {
  busy_ = busy;
  for (QPushButton* b : busy_buttons_) b->setEnabled(!busy);
  reset_button_->setEnabled(!busy);
  if (!status.isEmpty()) app_->set_status(status);
}

void SettingsPage::backup() {
  if (busy_) return;
  // The portfolio selected in the combo is backed up, which need not be the active one.
  const std::string name = _combo_name();
  std::string dir;
  try {
    dir = portfolio_dir(name);
  } catch (const InvalidPortfolioName& e) {
    app_->prompts().warning(QStringLiteral("백업"), qs(portfolio_name_error_text(e.name(), e.rule())));
    return;
  } catch (const std::exception& e) {
    app_->prompts().error(QStringLiteral("백업 실패"), qs(e.what()));
    return;
  }
  const LocalTime t = to_local(now());
  const std::string suggested = backup_file_name(name, t.year, t.month, t.day, t.hour, t.minute);
  // The Documents folder: a backup inside the data directory would be refused.
  const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // Falls back to the home folder when the system names no Documents folder or the named one does
  // not exist.
  const QDir folder = !docs.isEmpty() && QDir(docs).exists() ? QDir(docs) : QDir::home();
  QString path = app_->prompts().ask_save_file(QStringLiteral("백업 파일 저장"),
                                               folder.filePath(qs(suggested)), QStringLiteral("ZIP (*.zip)"));
  if (path.isEmpty()) return;
  // A typed name `isa` becomes `isa.zip`, while `isa.ZIP` is left as it is.
  if (!path.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive)) path += QStringLiteral(".zip");
  _set_busy(true, QStringLiteral("📦 백업 중..."));
  // The job gets plain copies of the paths, so the thread needs nothing from the page or its
  // widgets.
  const std::string target = ss(path);
  const std::string data = base_dir();
  _in_background([dir, target, data] { return create_backup(fs_path(dir), fs_path(target), fs_path(data)); },
                 [this, path](const ArchiveResult& r) {
                   _set_busy(false, r ? QStringLiteral("📦 백업 완료") : QStringLiteral("📦 백업 실패"));
                   if (r) {
                     app_->prompts().info(QStringLiteral("백업 완료"),
                                          QStringLiteral("백업을 저장했습니다:\n%1").arg(path));
                   } else {
                     app_->prompts().error(QStringLiteral("백업 실패"), qs(r.error));
                   }
                 });
}

void SettingsPage::restore() {
  // The steps below have a fixed order: ask for the archive and the name, refuse what cannot work,
  // ask about overwriting, settle edits, and only then stop the worker and replace files. Until
  // that last step a return leaves the worker running and the current portfolio unchanged.
  if (busy_ || app_->refuse_while_viewing(QStringLiteral("복원"))) return;
  const QString zip =
      app_->prompts().ask_open_file(QStringLiteral("복원할 백업 ZIP 선택"), QStringLiteral("ZIP (*.zip)"));
  if (zip.isEmpty()) return;
  auto text = app_->prompts().ask_text(QStringLiteral("복원 대상 포트폴리오"),
                                       QStringLiteral("복원할 포트폴리오 이름(기존 덮어쓰기 가능):"),
                                       portfolio_combo_->currentText());
  if (!text || text->isEmpty()) return;
  const std::string name = normalize_portfolio_name(ss(*text));
  if (auto rule = check_portfolio_name(name)) {
    app_->prompts().warning(QStringLiteral("복원 대상 포트폴리오"),
                            qs(portfolio_name_error_text(name, *rule)));
    return;
  }
  std::error_code ec;
  // Asked before portfolio_dir(), after which the folder may exist in either case. drop_new
  // depends on this earlier answer to tell a new folder from an old one.
  const bool existed = std::filesystem::exists(fs_path(portfolios_root_dir()) / fs_path(name), ec);
  std::string dir;
  try {
    dir = portfolio_dir(name);
  } catch (const std::exception& e) {
    app_->prompts().error(QStringLiteral("복원 실패"), qs(e.what()));
    return;
  }
  // A portfolio that a refused restore would have created is not left behind as an empty folder.
  auto drop_new = [existed, dir] {
    // The values are captured by copy because this also runs when the job has ended, long after
    // restore() has returned. Only a folder that was not there before and is still empty is
    // removed, so one that has received files stays.
    std::error_code e;
    if (!existed && std::filesystem::is_empty(fs_path(dir), e)) std::filesystem::remove(fs_path(dir), e);
  };
  // Refusals come before the overwrite question: an archive that is no backup, a portfolio another
  // process monitors (this window's own lock does not count: its worker is stopped below).
  if (const ArchiveResult look = inspect_backup(fs_path(ss(zip))); !look) {
    drop_new();
    app_->prompts().error(QStringLiteral("복원 실패"), qs(look.error));
    return;
  }
  // With no holder, the lock is taken here and kept through the restore. If this process is the
  // holder, nothing is acquired and the restore may go on.
  const auto holder = portfolio_lock_holder(name);
  std::optional<PortfolioLock> held;
  if (!holder) held = PortfolioLock::try_acquire(name);
  // Refuses when another process holds the portfolio, and also when no holder was found but the
  // lock could not be taken. In the second case the process is not known, so 0 is passed for the
  // notice.
  if ((holder && *holder != platform::process_id()) || (!holder && !held)) {
    drop_new();
    app_->prompts().error(QStringLiteral("복원 실패"), viewer_notice_text(holder ? *holder : 0));
    return;
  }
  // is_empty gives false when it fails, so the question is then asked rather than skipped.
  // Answering no needs no drop_new(), which would leave a folder with contents alone anyway.
  if (!std::filesystem::is_empty(fs_path(dir), ec) &&
      !app_->prompts().ask_yes_no(
          QStringLiteral("덮어쓰기 확인"),
          QStringLiteral("'%1' 포트폴리오에 데이터가 이미 있습니다.\n덮어쓰겠습니까?").arg(qs(name))))
    return;
  // Asked after the refusals and the overwrite question, so the user does not have to decide about
  // edits for a restore that will not happen.
  if (!app_->settle_unsaved_edits()) {
    drop_new();
    return;
  }

  // The worker leaves the window's slot now; a new one starts once the restore is over.
  std::shared_ptr<Worker> old = std::move(app_->_worker);
  app_->_worker = nullptr;
  if (old) old->stop();
  _set_busy(true, QStringLiteral("📥 복원 중..."));
  const std::string archive = ss(zip);
  // Held until the restore is over, so that no monitor starts on the portfolio meanwhile.
  auto lock = std::make_shared<std::optional<PortfolioLock>>(std::move(held));
  // The lock is reached through a shared pointer so that the job can release it at a chosen
  // moment, instead of when the lambda happens to be destroyed.
  _in_background(
      [archive, dir, old, lock] {
        RestoreOptions opts;
        opts.writers_timeout = WRITERS_WAIT;
        // Tells restore_backup whether the old worker is out of the way: true if there was none or
        // if it ended within 4 seconds.
        opts.stop_worker = [old] { return !old || old->wait(WORKER_STOP_WAIT); };
        ArchiveResult r = restore_backup(fs_path(archive), fs_path(dir), opts);
        lock->reset();  // before the new worker starts
        return r;
      },
      [this, name, drop_new](const ArchiveResult& r) {
        _set_busy(false, r ? QStringLiteral("📥 복원 완료") : QStringLiteral("📥 복원 실패"));
        // The worker was stopped for the attempt, so a failed restore has to start a new one, just
        // as a successful one does through _after_portfolio_change().
        if (!r) {
          drop_new();
          app_->prompts().error(QStringLiteral("복원 실패"), qs(r.error));
          app_->restart_worker();
          return;
        }
        // The files are already in place at this point, so a failure here is reported and the
        // worker restart and page reload still follow.
        try {
          set_current_portfolio(name);
        } catch (const std::exception& e) {
          app_->prompts().error(QStringLiteral("복원"), qs(e.what()));
        }
        // When the restore names a folder in `kept`, the message gets an extra line about it,
        // ended by its own line break. Otherwise %2 is replaced by nothing and the text stays at
        // two lines.
        const QString kept = r.kept.empty() ? QString()
                                            : qs(t("restore_kept_note", {{"folder", path_text(r.kept)}})) +
                                                  QStringLiteral("\n");
        _after_portfolio_change(
            name, QStringLiteral("복원 완료"),
            QStringLiteral("'%1' 포트폴리오로 복원했습니다.\n%2워커를 재시작합니다.").arg(qs(name), kept));
      });
}

// ---- channels ----

void SettingsPage::_load_webhooks() {
  webhooks_ = settings::webhook_items(load_config());
  // clear() deletes the items, so the selection is remembered by position. After deleting the
  // second of three channels, row 1 is selected again and now holds the former third; after
  // deleting the last one, its position no longer exists and no row is reselected.
  const QString selected_before =
      webhook_table_->currentItem()
          ? QString::number(webhook_table_->indexOfTopLevelItem(webhook_table_->currentItem()))
          : QString();
  webhook_table_->clear();
  // Rows are added in the order of webhooks_, so a row's position is also its index there.
  // _selected_webhook() relies on this.
  for (const Json& item : webhooks_) {
    const settings::WebhookRow r = settings::webhook_row(item);
    auto* row = new QTreeWidgetItem({qs(r.enabled), qs(r.type), qs(r.name), qs(r.url)});
    row->setTextAlignment(0, Qt::AlignCenter);
    row->setToolTip(3, qs(r.url));
    webhook_table_->addTopLevelItem(row);
  }
  webhook_empty_->setVisible(webhooks_.empty());
  if (!selected_before.isEmpty()) {
    const int at = selected_before.toInt();
    if (at < webhook_table_->topLevelItemCount())
      webhook_table_->setCurrentItem(webhook_table_->topLevelItem(at));
  }
}

// Gives an index into webhooks_ that has been checked against its size. Without a choice it tells
// the user to pick a channel and gives nothing, so callers can simply return.
std::optional<int> SettingsPage::_selected_webhook() {
  QTreeWidgetItem* it = webhook_table_->currentItem();
  // An item can be the current one without being selected, so both are required before an edit or
  // a deletion acts on it.
  const int at = it && it->isSelected() ? webhook_table_->indexOfTopLevelItem(it) : -1;
  if (at < 0 || at >= static_cast<int>(webhooks_.size())) {
    app_->prompts().info(QStringLiteral("선택 필요"), QStringLiteral("채널을 선택하세요."));
    return std::nullopt;
  }
  return at;
}

// Puts the list into a freshly read config, so edits still open in other fields are neither saved
// nor lost. The reload runs whether or not the write succeeded; after a failed one, webhooks_ and
// the table go back to what is stored.
void SettingsPage::_save_webhooks(bool clear_legacy) {
  Config cfg = load_config();
  cfg["webhooks"] = Json(webhooks_);
  if (clear_legacy) cfg["synology_chat_webhook_url"] = "";
  save_config_asking(app_->prompts(), cfg);
  _load_webhooks();
}

void SettingsPage::add_webhook() {
  if (busy_) return;
  if (!webhook_editor_) return;
  auto entry = webhook_editor_(this, std::nullopt);
  if (!entry) return;
  webhooks_.push_back(*entry);
  _save_webhooks(false);
}

void SettingsPage::edit_webhook() {
  // A double click on a row leads here too, and the table stays enabled while a job runs.
  if (busy_) return;
  auto at = _selected_webhook();
  if (!at || !webhook_editor_) return;
  auto entry = webhook_editor_(this, webhooks_[*at]);
  if (!entry) return;
  webhooks_[*at] = *entry;
  _save_webhooks(false);
}

void SettingsPage::delete_webhook() {
  if (busy_) return;
  auto at = _selected_webhook();
  if (!at) return;
  const Json item = webhooks_[*at];
  if (!app_->prompts().ask_yes_no(QStringLiteral("삭제 확인"), qs(settings::delete_question(item)))) return;
  // The channel made from the legacy address would come back from that address at the next load.
  const bool legacy = settings::is_legacy_item(load_config(), item);
  webhooks_.erase(webhooks_.begin() + *at);
  // For a legacy channel, the old address is emptied in the same write that stores the shortened
  // list.
  _save_webhooks(legacy);
}

void SettingsPage::test_webhook() {
  auto at = _selected_webhook();
  if (!at) return;
  // The entry is copied out of webhooks_, which the UI thread may change while the test is
  // running. An item that from_json cannot read is tested as an empty entry, so the result label
  // still gets an answer.
  const WebhookEntry entry = WebhookEntry::from_json(webhooks_[*at]).value_or(WebhookEntry{});
  webhook_result_->setText(QStringLiteral("⏳ 전송 중..."));
  _in_background([entry] { return test_webhook_entry(entry); },
                 [this](const std::pair<bool, std::string>& r) {
                   webhook_result_->setText(qs(settings::test_result_text(r.first, r.second)));
                 });
}

// ---- master, state, templates ----

void SettingsPage::refresh_master() {
  master_status_->setText(QStringLiteral("🔄 갱신 중..."));
  // Stays off until one of the two callbacks below reports back, so this button cannot start a
  // second update meanwhile.
  master_button_->setEnabled(false);
  QPointer<SettingsPage> self(this);
  // Brings a callback's job to the UI thread and drops it if the page is gone by then, as
  // _in_background does for its result. The callbacks must go through this, because they touch
  // labels and the button.
  auto post = [self](std::function<void(SettingsPage&)> job) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, job = std::move(job)] {
          if (self) job(*self);
        },
        Qt::QueuedConnection);
  };
  update_from_krx(
      [post](int count) {
        post([count](SettingsPage& p) {
          p.master_status_->setText(QStringLiteral("✅ %1종목 갱신 완료").arg(count));
          // If the new figures cannot be read, the old summary stays; the exception must not skip
          // the line that enables the button again.
          try {
            const MasterStats s = get_stats();
            p.master_summary_->setText(qs(settings::master_summary_text(s)));
          } catch (...) {
          }
          p.master_button_->setEnabled(true);
        });
      },
      [post](const std::string& message) {
        post([message](SettingsPage& p) {
          p.master_status_->setText(qs(settings::master_failed_text(message)));
          p.master_button_->setEnabled(true);
        });
      });
}

void SettingsPage::reset_state() {
  if (busy_ || app_->refuse_while_viewing(QStringLiteral("초기화"))) return;
  if (!app_->prompts().ask_yes_no(
          QStringLiteral("초기화 확인"),
          QStringLiteral("state.json을 초기화하면 피크값이 모두 리셋됩니다.\n계속하시겠습니까?")))
    return;
  // Through the state edits, so that a cycle running now cannot save its copy of the old peaks
  // over the reset; off the UI thread, since the database may be busy for a moment.
  _set_busy(true, QStringLiteral("📊 초기화 중..."));
  _in_background(
      []() -> std::string {
        // qv:: is needed because the plain name would find this method. A false result from
        // rewrite_state becomes the error text, and an empty string means success.
        if (!rewrite_state([] { qv::reset_state(); })) return "state.json을 초기화하지 못했습니다.";
        return {};
      },
      [this](const std::string& error) {
        _set_busy(false, error.empty() ? QStringLiteral("📊 초기화 완료") : QStringLiteral("📊 초기화 실패"));
        if (error.empty()) {
          app_->prompts().info(QStringLiteral("완료"), QStringLiteral("state.json이 초기화되었습니다."));
        } else {
          app_->prompts().error(QStringLiteral("초기화 실패"), qs(error));
        }
        // The restart follows success and failure alike, after the message.
        app_->restart_worker();
      });
}

void SettingsPage::open_templates() {
  // The editor is a replaceable function; with none set, the button does nothing.
  if (template_editor_) template_editor_(this);
}

}  // namespace qv
