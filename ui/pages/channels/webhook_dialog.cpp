/*
 * Edits one notification channel: its type, address, mail account and message texts, with a test
 * send of the values on screen. Changes to the type, mail fields and texts go straight to editor_,
 * and the widgets are refilled from it when the type or situation changes; loading_ is raised
 * during a refill so that it is not taken for typing. A test runs on its own thread and reports
 * back through a Relay, which may outlive the dialog. save() fills result_ only after its checks
 * have passed, and edit() hands the outcome to the caller.
 */
#include "ui/pages/channels/webhook_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "core/base/text.h"
#include "ui/kit/prompts.h"
#include "ui/kit/widgets.h"
#include "ui/pages/channels/channel_widgets.h"

namespace qv {

namespace {

// Text is UTF-8 in the core and QString in the widgets; q() and s() convert at that border.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
std::string s(const QString& t) { return t.toStdString(); }

// Counts the test sends still running, over all dialogs of the process. Atomic because the GUI
// thread raises it and the sending threads lower it.
std::atomic<int> g_in_flight{0};

}  // namespace

// Hands a test result from the sending thread to the dialog; after the dialog is gone, to nobody.
struct WebhookDialog::Relay {
  // Guards target. The dialog's destructor waits here while a post is in progress, so the receiver
  // cannot disappear in the middle of invokeMethod().
  std::mutex mu;
  // Not owned. Null once the dialog has detached, and results that arrive later are dropped.
  QObject* target = nullptr;

  // Called on the sending thread. The queued connection runs the job later on the dialog's own
  // thread. It must stay queued: the job locks mu itself, so running it directly under this lock
  // would deadlock.
  void post(std::function<void()> job) {
    std::lock_guard lk(mu);
    // A queued call to a receiver that is destroyed before it runs is discarded by Qt.
    if (target) QMetaObject::invokeMethod(target, std::move(job), Qt::QueuedConnection);
  }
  void detach() {
    std::lock_guard lk(mu);
    target = nullptr;
  }
};

// Centres a 620 pixel wide dialog on the parent and places its top 330 above the centre. A parent
// centred at (960, 540) gives (650, 210); one centred at (200, 300) gives (0, 0), as neither
// coordinate goes below zero.
QPoint webhook_dialog_origin(const QRect& parent) {
  const QPoint c = parent.center();
  return {std::max(0, c.x() - 310), std::max(0, c.y() - 330)};
}

WebhookDialog::WebhookDialog(QWidget* parent, Prompts& prompts, const std::optional<WebhookEntry>& existing)
    : QDialog(parent), prompts_(prompts), editor_(existing), relay_(std::make_shared<Relay>()) {
  // Needs no lock yet, because no sending thread has been given the relay.
  relay_->target = this;
  setObjectName("webhook_dialog");
  setWindowTitle(existing ? QStringLiteral("알림 채널 수정") : QStringLiteral("알림 채널 추가"));
  setModal(true);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, C.bg);
  setPalette(p);
  resize(620, 720);
  setMinimumSize(580, 660);
  if (parent) move(webhook_dialog_origin(parent->frameGeometry()));

  json_timer_ = new QTimer(this);
  // Each start() restarts the 350 ms, so the payload is checked once typing pauses and not at
  // every key.
  json_timer_->setSingleShot(true);
  json_timer_->setInterval(350);
  connect(json_timer_, &QTimer::timeout, this, &WebhookDialog::check_json_now);

  build();
  // Enter in an entry must not press a button (it would save or delete a preset unasked).
  for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(false);
  // Larger fonts need a wider window: the scrolling body only scrolls up and down.
  const int need = body_inner_->minimumSizeHint().width() + 16;
  // The dialog grows to the needed width and moves left by half of the growth, which keeps it
  // centred. With a need of 700 the extra is 80 and x moves by 40, though not below zero; the row
  // from the first move is kept.
  if (need > 620) {
    setMinimumWidth(std::max(580, need));
    resize(need, 720 + (font_scale() - 1) * 40);
    if (parent) move(std::max(0, webhook_dialog_origin(parent->frameGeometry()).x() - (need - 620) / 2), y());
  }

  // The mail fields are already connected to store_mail_fields(), which stores all four at once.
  // Without the flag the first setText() would store the user name together with three fields that
  // are still empty.
  loading_ = true;
  if (existing) {
    name_->setText(q(existing->name));
    url_->setText(q(existing->url));
    enabled_->setChecked(existing->enabled);
  }
  const MailFields mail = editor_.mail();
  smtp_user_->setText(q(mail.user));
  smtp_password_->setText(q(mail.password));
  mail_from_->setText(q(mail.from));
  mail_to_->setText(q(mail.to));
  loading_ = false;
  // build() connects the handlers after filling the combos, so nothing has been shown for the type
  // and situation yet. These calls make that first pass.
  show_type_info();
  refresh_lists();
  show_boxes();
}

// The destructor's body runs before the members and child widgets are destroyed, so no result can
// reach a half-destroyed dialog. A test still running is not waited for; it ends by itself and its
// result is discarded.
WebhookDialog::~WebhookDialog() { relay_->detach(); }

int WebhookDialog::tests_in_flight() { return g_in_flight.load(); }

// Runs modally and blocks until the window closes. Pass no entry to add a channel, or an entry to
// edit it.
std::optional<WebhookEntry> WebhookDialog::edit(QWidget* parent, Prompts& prompts,
                                                const std::optional<WebhookEntry>& existing) {
  WebhookDialog dlg(parent, prompts, existing);
  dlg.exec();
  return dlg.result();
}

void WebhookDialog::build() {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  HeaderBar h = mk_header(this, windowTitle(), 12);
  h.title->setObjectName("wh_title");
  col->addWidget(h.bar);
  col->addWidget(mk_sep(this));

  Scrolled body = scrolled_canvas(this, C.bg);
  body.outer->setObjectName("wh_body");
  auto* inner = new QVBoxLayout();
  inner->setContentsMargins(16, 6, 16, 12);
  inner->setSpacing(4);
  body.layout->addLayout(inner);
  QWidget* in = body.inner;

  // Channel
  add_section(in, inner, QStringLiteral("🔗  채널 설정"));
  QStringList labels;
  for (auto [key, label] : WEBHOOK_LABELS) labels << q(label);
  type_ = mk_combo(in, labels);
  type_->setObjectName("wh_type");
  // Item i shows label i and carries type i as its data, so WEBHOOK_LABELS and WEBHOOK_TYPES must
  // keep the same order. The rest of the dialog reads the data and not the label.
  for (int i = 0; i < static_cast<int>(WEBHOOK_TYPES.size()); ++i) type_->setItemData(i, q(WEBHOOK_TYPES[i]));
  // A type outside the table gets an item of its own. Otherwise the lookup below would fall back
  // to the first item and show a type that the entry does not have.
  if (!editor_.type_known()) type_->addItem(q(editor_.type()), q(editor_.type()));
  type_->setCurrentIndex(std::max(0, type_->findData(q(editor_.type()))));
  set_width_chars(type_, 28);
  inner->addLayout(form_row(in, QStringLiteral("채널 유형"), {type_}));
  name_ = mk_entry(in);
  name_->setObjectName("wh_name");
  QLabel* name_note = mk_label(in, QStringLiteral("(표시용 이름)"), {.fg = C.dim, .bg = C.bg, .font = F.xs});
  inner->addLayout(form_row(in, QStringLiteral("채널명"), {name_, name_note}, 1));

  // Address
  add_section(in, inner, QStringLiteral("🌐  웹훅 URL"));
  Card url_card = mk_card(in, C.card, 12, 10);
  url_card.layout->setSpacing(4);
  url_label_ = mk_label(url_card.frame, QStringLiteral("웹훅 URL *"),
                        {.fg = C.text, .bg = C.card, .font = text_font(10, true)});
  url_label_->setObjectName("wh_url_label");
  url_card.layout->addWidget(url_label_);
  url_ = new QLineEdit(url_card.frame);
  url_->setObjectName("wh_url");
  url_->setFont(F.mono);
  url_->setStyleSheet(
      QString("QLineEdit { background: %1; color: %2; border: 2px solid %3; padding: 3px 4px; }"
              "QLineEdit:focus { border: 2px solid %4; }")
          .arg(C.input_bg.css(), C.text.css(), C.blue.css(), C.green.css()));
  url_card.layout->addWidget(url_);
  hint_ = mk_label(url_card.frame, {}, {.fg = C.dim, .bg = C.card, .font = F.xs, .wrap = true});
  hint_->setObjectName("wh_hint");
  url_card.layout->addWidget(hint_);
  mail_box_ = mk_frame(url_card.frame, C.card);
  mail_box_->setObjectName("wh_mail_box");
  auto* mail_rows = new QVBoxLayout(mail_box_);
  mail_rows->setContentsMargins(0, 4, 0, 0);
  mail_rows->setSpacing(4);
  struct MailRow {
    // Points at the dialog's member, so that the loop can create each entry and store it where the
    // other methods look for it.
    QLineEdit** field;
    const char* name;
    QString label, note;
  };
  for (const MailRow& r :
       {MailRow{&smtp_user_, "wh_smtp_user", QStringLiteral("SMTP 계정"), QStringLiteral("(보통 메일 주소)")},
        MailRow{&smtp_password_, "wh_smtp_password", QStringLiteral("비밀번호"),
                QStringLiteral("(앱 비밀번호)")},
        MailRow{&mail_from_, "wh_mail_from", QStringLiteral("보내는 주소"), {}},
        MailRow{&mail_to_, "wh_mail_to", QStringLiteral("받는 주소"), QStringLiteral("(쉼표로 여러 개)")}}) {
    QLineEdit* e = mk_entry(mail_box_);
    e->setObjectName(r.name);
    e->setAccessibleName(r.label);
    *r.field = e;
    QLabel* note =
        r.note.isEmpty() ? nullptr : mk_label(mail_box_, r.note, {.fg = C.dim, .bg = C.card, .font = F.xs});
    if (note)
      mail_rows->addLayout(form_row(mail_box_, r.label, {e, note}, 0, C.card));
    else
      mail_rows->addLayout(form_row(mail_box_, r.label, {e}, 0, C.card));
    // The handler reads all four members, and some are still null until the loop ends. Nothing may
    // change the text of an entry before then.
    connect(e, &QLineEdit::textChanged, this, [this] { store_mail_fields(); });
  }
  // Masked while typed, and never offered to the clipboard.
  smtp_password_->setEchoMode(QLineEdit::Password);
  url_card.layout->addWidget(mail_box_);
  enabled_ = mk_check(url_card.frame, {}, C.card);
  enabled_->setObjectName("wh_enabled");
  enabled_->setChecked(true);
  enabled_->setAccessibleName(QStringLiteral("이 채널 사용"));
  auto* en_row = new QHBoxLayout();
  en_row->setSpacing(8);
  en_row->addWidget(
      mk_label(url_card.frame, QStringLiteral("이 채널 사용"), {.fg = C.muted, .bg = C.card, .font = F.xs}));
  en_row->addWidget(enabled_);
  en_row->addStretch(1);
  url_card.layout->addLayout(en_row);

  inner->addWidget(url_card.frame);

  // Formats
  add_section(in, inner, QStringLiteral("⚙️  고급 포맷 설정"));
  Card fmt = mk_card(in, C.card, 12, 10);
  fmt.layout->setSpacing(4);
  QWidget* f = fmt.frame;
  QStringList situations;
  for (const auto& sit : webhook_situations()) situations << q(sit.label);
  situation_ = mk_combo(f, situations);
  situation_->setObjectName("wh_situation");
  // Items carry the situation's key as data, taken by index from the same list as the labels. The
  // test combo below is filled the same way but is independent: a test can use another situation
  // than the one being edited.
  for (int i = 0; i < situations.size(); ++i) situation_->setItemData(i, q(webhook_situations()[i].key));
  set_width_chars(situation_, 20);
  auto* sit_row = new QHBoxLayout();
  sit_row->setSpacing(8);
  sit_row->addWidget(
      mk_label(f, QStringLiteral("페이로드 적용 상황"), {.fg = C.muted, .bg = C.card, .font = F.xs}));
  sit_row->addWidget(situation_);
  sit_row->addStretch(1);
  fmt.layout->addLayout(sit_row);

  fmt.layout->addWidget(mk_label(f, QStringLiteral("메시지 본문 템플릿 ({MSG} 내용)"),
                                 {.fg = C.text, .bg = C.card, .font = text_font(9, true)}));
  message_ = mk_textbox(f, 3);
  message_->setObjectName("wh_message");
  message_->setAccessibleName(QStringLiteral("메시지 본문 템플릿"));
  fmt.layout->addWidget(message_);

  auto* tools = new QHBoxLayout();
  tools->setSpacing(4);
  tools->addWidget(mk_label(f, QStringLiteral("변수"), {.fg = C.muted, .bg = C.card, .font = F.xs}));
  variable_ = mk_combo(f);
  variable_->setObjectName("wh_variable");
  variable_->setFont(F.sm);
  // Comes after setFont(), because the width is measured in the widget's current font.
  set_width_chars(variable_, 22);
  tools->addWidget(variable_);
  QPushButton* insert =
      mk_btn(f, QStringLiteral("삽입"), [this] { insert_variable(); }, {.font = F.xs, .padx = 8, .pady = 3});
  insert->setObjectName("wh_insert");
  tools->addWidget(insert);
  all_vars_ = mk_check(f, QStringLiteral("전체 변수"), C.card);
  all_vars_->setObjectName("wh_all_vars");
  tools->addWidget(all_vars_);
  tools->addStretch(1);
  fmt.layout->addLayout(tools);

  auto* presets = new QHBoxLayout();
  presets->setSpacing(4);
  presets->addWidget(mk_label(f, QStringLiteral("프리셋"), {.fg = C.muted, .bg = C.card, .font = F.xs}));
  preset_ = mk_combo(f);
  preset_->setObjectName("wh_preset");
  preset_->setFont(F.sm);
  set_width_chars(preset_, 18);
  presets->addWidget(preset_);
  struct B {
    const char* name;
    QString text;
    void (WebhookDialog::*act)();
  };
  for (const B& b : {B{"wh_preset_load", QStringLiteral("불러오기"), &WebhookDialog::load_preset},
                     B{"wh_preset_save", QStringLiteral("현재 저장"), &WebhookDialog::save_preset},
                     B{"wh_preset_rename", QStringLiteral("이름변경"), &WebhookDialog::rename_preset},
                     B{"wh_preset_delete", QStringLiteral("삭제"), &WebhookDialog::delete_preset}}) {
    // Copied out because b refers to a temporary list that is gone when the button is clicked; the
    // lambda keeps the member pointer by value.
    auto act = b.act;
    QPushButton* btn =
        mk_btn(f, b.text, [this, act] { (this->*act)(); }, {.font = F.xs, .padx = 8, .pady = 3});
    btn->setObjectName(b.name);
    presets->addWidget(btn);
  }
  presets->addStretch(1);
  fmt.layout->addLayout(presets);

  var_hint_ = mk_label(f, {}, {.fg = C.dim, .bg = C.card, .font = F.xs, .wrap = true});
  var_hint_->setObjectName("wh_var_hint");
  fmt.layout->addWidget(var_hint_);

  no_payload_note_ =
      mk_label(f,
               QStringLiteral(
                   "※ 이 채널 유형은 JSON 페이로드를 쓰지 않습니다. 메시지 본문 템플릿이 그대로 전송됩니다. "
                   "{name}, {current_price} 등의 변수를 사용할 수 있습니다."),
               {.fg = C.dim, .bg = C.card, .font = F.xs, .wrap = true});
  no_payload_note_->setObjectName("wh_no_payload_note");
  fmt.layout->addWidget(no_payload_note_);
  // Everything about the payload in one frame, so that it hides as one.
  payload_part_ = mk_frame(f, C.card);
  payload_part_->setObjectName("wh_payload_part");
  QWidget* pf = payload_part_;
  auto* pp = new QVBoxLayout(pf);
  pp->setContentsMargins(0, 0, 0, 0);
  pp->setSpacing(4);
  pp->addWidget(mk_label(pf, QStringLiteral("Custom JSON Payload (선택사항)"),
                         {.fg = C.text, .bg = C.card, .font = text_font(9, true)}));
  payload_ = mk_textbox(pf, 5);
  payload_->setObjectName("wh_payload");
  payload_->setAccessibleName(QStringLiteral("Custom JSON Payload"));
  pp->addWidget(payload_);
  auto* json_row = new QHBoxLayout();
  json_status_ = mk_label(pf, {}, {.fg = C.dim, .bg = C.card, .font = F.xs});
  json_status_->setObjectName("wh_json_status");
  json_row->addWidget(json_status_, 1);
  QPushButton* pretty = mk_btn(pf, QStringLiteral("JSON 정렬(Pretty)"), [this] { pretty_print(); },
                               {.font = F.xs, .padx = 8, .pady = 3});
  pretty->setObjectName("wh_pretty");
  json_row->addWidget(pretty);
  pp->addLayout(json_row);
  for (const QString& note :
       {QStringLiteral("※ {MSG} 내용에는 {name}, {current_price} 등의 변수를 사용할 수 있습니다."),
        QStringLiteral(
            "※ JSON 내 알림 메시지가 들어갈 위치에 {{MSG}} 라고 적어주세요. (입력 시 해당 설정 우선 적용)")})
    pp->addWidget(mk_label(pf, note, {.fg = C.dim, .bg = C.card, .font = F.xs, .wrap = true}));
  fmt.layout->addWidget(payload_part_);
  inner->addWidget(fmt.frame);

  // Guide
  add_section(in, inner, QStringLiteral("📖  설정 가이드"));
  Card guide = mk_card(in, C.card2, 12, 10);
  guide.layout->setSpacing(6);
  guide_title_ = mk_label(guide.frame, {}, {.fg = C.yellow, .bg = C.card2, .font = text_font(10, true)});
  guide_title_->setObjectName("wh_guide_title");
  guide_body_ = mk_label(guide.frame, {}, {.fg = C.text, .bg = C.card2, .font = F.sm, .wrap = true});
  guide_body_->setObjectName("wh_guide_body");
  guide_body_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  guide.layout->addWidget(guide_title_);
  guide.layout->addWidget(guide_body_);
  inner->addWidget(guide.frame);
  inner->addStretch(1);
  col->addWidget(body.outer, 1);
  // Kept so that the constructor can measure how wide the scrolled content needs to be.
  body_inner_ = body.inner;

  // Test panel, always visible
  Card test = mk_card(this, C.card, 0, 0);
  QLabel* strip = mk_label(test.frame, QStringLiteral("  📤  현재 설정으로 테스트 전송"),
                           {.fg = C.blue, .bg = C.blue_bg, .font = text_font(9, true)});
  strip->setContentsMargins(0, 4, 0, 4);
  test.layout->addWidget(strip);
  auto* tpad = new QVBoxLayout();
  tpad->setContentsMargins(12, 6, 12, 8);
  tpad->setSpacing(6);
  test_situation_ = mk_combo(test.frame, situations);
  test_situation_->setObjectName("wh_test_situation");
  for (int i = 0; i < situations.size(); ++i) test_situation_->setItemData(i, q(webhook_situations()[i].key));
  set_width_chars(test_situation_, 24);
  auto* trow = new QHBoxLayout();
  trow->setSpacing(8);
  trow->addWidget(
      mk_label(test.frame, QStringLiteral("전송 상황:"), {.fg = C.muted, .bg = C.card, .font = F.xs}));
  trow->addWidget(test_situation_);
  // The hint wraps rather than squeezing the combo's arrow away at large font scales.
  trow->addWidget(mk_label(test.frame, QStringLiteral("← 보내고 싶은 상황을 선택 후 전송"),
                           {.fg = C.dim, .bg = C.card, .font = F.xs, .wrap = true}),
                  1);
  tpad->addLayout(trow);
  auto* brow = new QHBoxLayout();
  brow->setSpacing(10);
  test_btn_ = mk_btn(test.frame, QStringLiteral("📤  선택 상황으로 테스트 전송"), [this] { send_test(); },
                     {.bg = C.blue, .fg = Qt::white, .font = text_font(9, true)});
  test_btn_->setObjectName("wh_test_btn");
  brow->addWidget(test_btn_);
  test_result_ = mk_label(test.frame, {}, {.fg = C.muted, .bg = C.card, .font = F.sm});
  test_result_->setObjectName("wh_test_result");
  // Ignores the text's own width, so a long error message does not force the window wider.
  test_result_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  brow->addWidget(test_result_, 1);
  tpad->addLayout(brow);
  test.layout->addLayout(tpad);
  col->addWidget(test.frame);

  // Buttons
  QFrame* bar = mk_frame(this, C.surface);
  auto* bl = new QHBoxLayout(bar);
  bl->setContentsMargins(16, 10, 16, 10);
  bl->setSpacing(8);
  QPushButton* save_btn = mk_btn(bar, QStringLiteral("💾  저장"), [this] { save(); },
                                 {.bg = C.green, .fg = Qt::black, .font = text_font(10, true)});
  save_btn->setObjectName("wh_save");
  QPushButton* cancel =
      mk_btn(bar, QStringLiteral("취소"), [this] { reject(); }, {.bg = C.border2, .fg = C.muted});
  cancel->setObjectName("wh_cancel");
  bl->addWidget(save_btn);
  bl->addWidget(cancel);
  bl->addStretch(1);
  col->addWidget(bar);

  // Connected after the combos are filled. Earlier, adding the first item would already change the
  // current index and run these handlers while later widgets do not exist.
  connect(type_, &QComboBox::currentIndexChanged, this, [this] { on_type_changed(); });
  connect(situation_, &QComboBox::currentIndexChanged, this, [this] { on_situation_changed(); });
  // Only the variable list depends on this box, but refresh_lists() rebuilds the presets too, so
  // the current name is passed along to stay selected.
  connect(all_vars_, &QCheckBox::toggled, this, [this] { refresh_lists(current_preset()); });
  // Stored on every change, so a paste with the mouse counts as much as typing.
  connect(message_, &QPlainTextEdit::textChanged, this, [this] {
    if (!loading_) editor_.edit_message(s(message_->toPlainText()));
  });
  connect(payload_, &QPlainTextEdit::textChanged, this, [this] {
    // A refill by code starts the check itself where it needs one, so it can be skipped here
    // altogether.
    if (loading_) return;
    editor_.edit_payload(s(payload_->toPlainText()));
    json_timer_->start();
  });
}

// Passes the four fields as one set, since the editor takes them together. Also called before a
// test and before saving, so that both check what the fields hold at that moment.
void WebhookDialog::store_mail_fields() {
  if (loading_) return;
  editor_.set_mail(
      {s(smtp_user_->text()), s(smtp_password_->text()), s(mail_from_->text()), s(mail_to_->text())});
}

// Brings everything that depends on the type in line with editor_, so the editor must have the new
// type before this is called. The payload frame and the note that replaces it are shown in turn,
// never both.
void WebhookDialog::show_type_info() {
  const std::string type = editor_.type();
  url_label_->setText(q(url_field_label(type)));
  mail_box_->setVisible(editor_.is_email());
  payload_part_->setVisible(editor_.uses_payload());
  no_payload_note_->setVisible(!editor_.uses_payload());
  hint_->setText(q(webhook_hint(type)));
  WebhookGuide g = webhook_guide(type);
  guide_title_->setText(q(g.title));
  guide_body_->setText(q(g.body));
}

// Reloads both texts from the editor after a change of situation. The handlers are muted
// meanwhile, so the JSON check has to be started here by hand.
void WebhookDialog::show_boxes() {
  loading_ = true;
  message_->setPlainText(q(editor_.message_box()));
  payload_->setPlainText(q(editor_.payload_box()));
  loading_ = false;
  json_timer_->start();
}

// The type goes to the editor first, because the labels and the payload text are then read back
// from it.
void WebhookDialog::on_type_changed() {
  editor_.set_type(s(type_->currentData().toString()));
  show_type_info();
  // Replaced only when it differs: setPlainText() resets the cursor and the undo history, which
  // would be lost for nothing.
  if (payload_->toPlainText() != q(editor_.payload_box())) {
    loading_ = true;
    payload_->setPlainText(q(editor_.payload_box()));
    loading_ = false;
    json_timer_->start();
  }
}

void WebhookDialog::on_situation_changed() {
  // Must come first: the variables, the hint and both texts below are asked for the situation
  // selected here.
  editor_.select_situation(s(situation_->currentData().toString()));
  refresh_lists();
  show_boxes();
}

QString WebhookDialog::current_preset() const { return preset_->currentText(); }

// Rebuilds the variable and preset combos from the editor. Selects the preset named in
// select_preset, or the first one when the name is empty or no longer listed.
void WebhookDialog::refresh_lists(const QString& select_preset) {
  const std::vector<std::string> vars = situation_variables(editor_.situation(), all_vars_->isChecked());
  variable_->clear();
  // Shows a readable entry but carries the bare field name as data, which insert_variable() puts
  // into the braces.
  for (const auto& v : vars) variable_->addItem(q(variable_entry(v)), q(v));
  if (!vars.empty()) variable_->setCurrentIndex(0);
  var_hint_->setText(q(variable_hint(vars)));

  preset_->clear();
  for (const auto& n : editor_.preset_names()) preset_->addItem(q(n));
  const int at = select_preset.isEmpty() ? 0 : preset_->findText(select_preset);
  // findText() returns -1 for an unknown name, and max() turns that into the first item. On an
  // empty list the combo simply stays without a selection.
  preset_->setCurrentIndex(std::max(0, at));
}

void WebhookDialog::insert_variable() {
  const QString field = variable_->currentData().toString();
  // Empty when the combo has no current item, as when the situation offers no variables.
  if (field.isEmpty()) return;
  // Goes in at the cursor and replaces a selection; the field name becomes {name}.
  message_->insertPlainText("{" + field + "}");  // stored through textChanged like typing
  message_->setFocus();
}

// Asks before replacing a text that is not empty, and changes nothing when the user declines. The
// editor takes the preset over first, then the box is filled from it.
void WebhookDialog::load_preset() {
  const std::string name = s(current_preset());
  if (name.empty()) return;
  if (!message_->toPlainText().isEmpty() &&
      !prompts_.ask_yes_no(QStringLiteral("프리셋 불러오기"),
                           QStringLiteral("현재 작성한 내용이 있습니다.\n프리셋으로 덮어쓸까요?")))
    return;
  if (!editor_.load_preset(name)) return;
  // The editor already holds this text, so it is not to be stored a second time as an edit.
  loading_ = true;
  message_->setPlainText(q(editor_.message_box()));
  loading_ = false;
}

// Stores the message under a name the user enters. A message of nothing but blanks is refused
// before the name is asked for, and a cancelled or blank name ends without saving.
void WebhookDialog::save_preset() {
  if (trim(s(message_->toPlainText())).empty()) {
    prompts_.info(QStringLiteral("프리셋 저장"),
                  QStringLiteral("저장할 메시지 본문 템플릿이 비어 있습니다."));
    return;
  }
  std::optional<QString> name = prompts_.ask_text(
      QStringLiteral("프리셋 이름"), QStringLiteral("프리셋 이름을 입력하세요 (예: 내 기본문구):"), {});
  if (!name || name->trimmed().isEmpty()) return;
  if (!editor_.save_preset(s(*name))) return;
  // Trimmed for the lookup in the combo and for the notice, so " A " is selected and reported as
  // "A".
  const QString n = q(trim(s(*name)));
  refresh_lists(n);
  prompts_.info(QStringLiteral("프리셋 저장"), QStringLiteral("프리셋을 저장했습니다: ") + n);
}

// Works on user presets alone. The checks on the old name come before the prompt, so the user is
// not asked for a name that could not be used; the checks on the new name follow it.
void WebhookDialog::rename_preset() {
  const std::string old = s(current_preset());
  if (old.empty()) return;
  if (is_builtin_preset_name(old)) {
    prompts_.info(
        QStringLiteral("이름변경"),
        QStringLiteral("기본 제공 프리셋은 이름을 변경할 수 없습니다.\n(사용자 프리셋만 변경 가능)"));
    return;
  }
  if (!editor_.is_user_preset(old)) {
    prompts_.info(QStringLiteral("이름변경"), QStringLiteral("선택한 프리셋은 사용자 프리셋이 아닙니다."));
    return;
  }
  std::optional<QString> answer =
      prompts_.ask_text(QStringLiteral("프리셋 이름변경"),
                        QStringLiteral("새 이름을 입력하세요:\n(기존: ") + q(old) + ")", q(old));
  if (!answer) return;
  const std::string name = trim(s(*answer));
  if (name.empty()) return;
  // A user preset may not take a built-in name: the name alone tells the two kinds apart here and
  // in delete_preset().
  if (is_builtin_preset_name(name)) {
    prompts_.warning(QStringLiteral("이름변경"),
                     QStringLiteral("해당 이름은 기본 프리셋 이름과 겹칩니다.\n다른 이름을 입력해주세요."));
    return;
  }
  // Confirming with the old name unchanged is not a clash, so the overwrite question is left out
  // in that case.
  if (name != old && editor_.is_user_preset(name) &&
      !prompts_.ask_yes_no(QStringLiteral("이름변경"),
                           QStringLiteral("같은 이름의 사용자 프리셋이 이미 있습니다.\n덮어쓸까요?")))
    return;
  // The new name is passed on so that the renamed preset stays selected.
  if (editor_.rename_preset(old, name)) refresh_lists(q(name));
}

void WebhookDialog::delete_preset() {
  const std::string name = s(current_preset());
  if (name.empty()) return;
  if (is_builtin_preset_name(name)) {
    prompts_.info(QStringLiteral("삭제"),
                  QStringLiteral("기본 제공 프리셋은 삭제할 수 없습니다.\n(사용자 프리셋만 삭제 가능)"));
    return;
  }
  if (!editor_.is_user_preset(name)) return;
  if (!prompts_.ask_yes_no(QStringLiteral("프리셋 삭제"),
                           QStringLiteral("프리셋을 삭제할까요?\n\n- ") + q(name)))
    return;
  // The deleted name cannot be selected again, so the list goes back to its first preset.
  if (editor_.delete_preset(name)) refresh_lists();
}

void WebhookDialog::check_json_now() {
  // When called directly, as from pretty_print(), this cancels the delayed check that would only
  // repeat the same work.
  json_timer_->stop();
  JsonCheck c = check_payload_json(s(payload_->toPlainText()));
  json_status_->setText(q(c.text));
  // Green for valid JSON, yellow when it is valid but lacks the marker, red for an error, and dim
  // for whatever is left.
  QColor colour = c.kind == JsonCheck::Kind::ok             ? QColor(C.green)
                  : c.kind == JsonCheck::Kind::ok_no_marker ? QColor(C.yellow)
                  : c.kind == JsonCheck::Kind::error        ? QColor(C.red)
                                                            : QColor(C.dim);
  set_label_colors(json_status_, colour);
}

// Leaves the box as it is when the text is blank or does not parse; in the second case the
// parser's message is shown.
void WebhookDialog::pretty_print() {
  const std::string text = s(payload_->toPlainText());
  if (trim(text).empty()) return;
  std::string error;
  std::optional<std::string> pretty = pretty_json(text, &error);
  if (!pretty) {
    prompts_.warning(QStringLiteral("JSON 정렬 실패"),
                     QStringLiteral("JSON 파싱에 실패했습니다.\n\n") + q(error));
    return;
  }
  // loading_ stays off on purpose, so the new layout reaches the editor. The handler also starts
  // the timer, which the immediate check below stops again.
  payload_->setPlainText(q(*pretty));  // stored through textChanged
  check_json_now();
}

// Checks the input here on the GUI thread, then sends on a separate one. Refused input is reported
// in the result label, and the button stays enabled for another try.
void WebhookDialog::send_test() {
  const QString url = url_->text().trimmed();
  if (url.isEmpty()) {
    show_test_result(QStringLiteral("❌ URL을 먼저 입력하세요"), false);
    return;
  }
  if (editor_.is_email()) {
    store_mail_fields();
    if (auto problem = email_field_problem(s(url), editor_.mail())) {
      show_test_result(QStringLiteral("❌ ") + q(*problem), false);
      return;
    }
  }
  const std::string situation = s(test_situation_->currentData().toString());
  // Gathers what the sending needs before the thread starts, so edits made during the test do not
  // affect it.
  WebhookEditor::TestSend t = editor_.test_send(situation, s(url));
  // Stays disabled until the result arrives, which keeps a second test from starting in this
  // dialog. show_test_result() also reads this state to tell a finished test from refused input.
  test_btn_->setEnabled(false);
  test_btn_->setText(QStringLiteral("⏳ 전송 중..."));
  test_result_->setText(QStringLiteral("⏳ 전송 중..."));
  set_label_colors(test_result_, C.muted);
  // The thread gets its own share of the relay and not the dialog's this pointer, because the
  // dialog may be closed while the test runs.
  std::shared_ptr<Relay> relay = relay_;
  // Raised before the thread starts, so that tests_in_flight() cannot miss a test that has just
  // been launched.
  ++g_in_flight;
  std::thread([relay, t = std::move(t), situation] {
    // Runs off the GUI thread, so the window keeps responding while the other side takes its time.
    auto [ok, error] = run_test_send(t);
    const QString text = QString::fromStdString(test_result_text(ok, error, situation));
    relay->post([relay, text, ok = ok] {
      // Now on the GUI thread. The target is looked at again under the lock, as it may have been
      // cleared since the job was queued.
      std::lock_guard lk(relay->mu);
      if (auto* dlg = static_cast<WebhookDialog*>(relay->target)) dlg->show_test_result(text, ok);
    });
    // Lowered after post(), so a count of zero means that the results have been handed over,
    // though perhaps not shown yet.
    --g_in_flight;
  }).detach();
}

// Shows both finished tests and input refused before sending.
void WebhookDialog::show_test_result(const QString& text, bool ok) {
  test_result_->setText(text);
  set_label_colors(test_result_, ok ? C.green : C.red);
  // A disabled button means that a test was running. Only then are the button restored and tested_
  // set; refused input leaves both alone.
  if (!test_btn_->isEnabled()) {
    test_btn_->setEnabled(true);
    test_btn_->setText(QStringLiteral("📤  현재 적용된 설정으로 테스트 전송"));
    style_btn(test_btn_, {.bg = C.blue_bg, .fg = C.blue, .font = text_font(9, true)});
    tested_ = true;
  }
  emit test_finished(text, ok);
}

// Checks from the simple to the involved: address, mail fields, JSON errors, then the missing
// marker. Each failed check returns with the dialog open and the edits kept.
void WebhookDialog::save() {
  const std::string url = trim(s(url_->text()));
  if (url.empty()) {
    prompts_.warning(QStringLiteral("입력 오류"), QStringLiteral("웹훅 URL을 입력하세요."));
    return;
  }
  if (editor_.is_email()) {
    store_mail_fields();
    if (auto problem = email_field_problem(url, editor_.mail())) {
      prompts_.warning(QStringLiteral("입력 오류"), q(*problem));
      return;
    }
  }
  const WebhookEditor::SaveCheck check = editor_.check_for_save();
  // Invalid JSON blocks saving outright, while a missing marker is just a question, since the
  // payload can still be sent without the message in it.
  if (!check.parse_errors.empty()) {
    prompts_.error(QStringLiteral("JSON 오류"), q(WebhookEditor::parse_error_text(check)));
    return;
  }
  if (!check.missing_marker.empty() &&
      !prompts_.ask_yes_no(QStringLiteral("{{MSG}} 누락 경고"), q(WebhookEditor::missing_marker_text(check))))
    return;
  // The name, the trimmed address and the switch are read only now; the other values have been in
  // the editor all along. Set before accept(), so the result is ready when exec() returns.
  result_ = editor_.result(s(name_->text()), url, enabled_->isChecked());
  accept();
}

}  // namespace qv
