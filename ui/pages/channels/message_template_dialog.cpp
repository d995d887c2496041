/*
 * Lets the user edit message templates one at a time, with a list of keys on the left and the text
 * of the selected one on the right. The edits collect in editor_, a working copy made from the
 * configuration at opening; the box shows what editor_ holds for the current key and passes each
 * change back to it. loading_ marks the moments when the code itself fills the box, so that
 * showing a text is not recorded as an edit. Only save() writes to the configuration, and
 * cancelling drops the working copy with the dialog.
 */
#include "ui/pages/channels/message_template_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "core/storage/config.h"
#include "ui/kit/config_save.h"
#include "ui/kit/prompts.h"
#include "ui/kit/widgets.h"
#include "ui/pages/channels/channel_widgets.h"

namespace qv {

namespace {
// The length is passed along because a string_view need not end in a null byte.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
}  // namespace

MessageTemplateDialog::MessageTemplateDialog(QWidget* parent, Prompts& prompts)
    : QDialog(parent), prompts_(prompts), editor_(std::make_unique<MessageTemplateEditor>(load_config())) {
  setObjectName("template_dialog");
  setWindowTitle(QStringLiteral("내부 메시지 양식(템플릿) 설정"));
  setModal(true);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, C.bg);
  setPalette(p);

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  HeaderBar h = mk_header(this, QStringLiteral("💬 알림 내부 메시지 포맷 편집"), 20);
  h.title->setObjectName("tpl_title");
  h.right->addWidget(mk_label(h.bar, QStringLiteral("템플릿 커스텀 기능 사용"),
                              {.fg = C.green, .bg = C.surface, .font = F.sm}));
  enabled_ = mk_check(h.bar, {}, C.surface);
  enabled_->setObjectName("tpl_enabled");
  enabled_->setAccessibleName(QStringLiteral("템플릿 커스텀 기능 사용"));
  // Set before toggled is connected below, so showing the stored state does not count as a change.
  enabled_->setChecked(editor_->enabled());
  h.right->addWidget(enabled_);
  col->addWidget(h.bar);
  col->addWidget(mk_sep(this));

  QFrame* body = mk_frame(this, C.bg);
  auto* row = new QHBoxLayout(body);
  row->setContentsMargins(20, 15, 20, 15);
  row->setSpacing(16);
  auto* left = new QVBoxLayout();
  left->setSpacing(6);
  left->addWidget(mk_label(body, QStringLiteral("템플릿 선택"), {.fg = C.muted, .bg = C.bg, .font = F.sm}));
  keys_ = new QListWidget(body);
  keys_->setObjectName("tpl_keys");
  keys_->setFont(F.mono);
  keys_->setStyleSheet(QString("QListWidget { background: %1; color: %2; border: 1px solid %3; outline: 0; }"
                               "QListWidget::item { padding: 3px 4px; }"
                               "QListWidget::item:selected { background: %4; color: %2; }")
                           .arg(C.input_bg.css(), C.text.css(), C.border.css(), C.blue.css()));
  // Added in the order of TEMPLATE_KEYS and left unsorted, because selected_key() uses the row
  // number as the index into that table.
  for (std::string_view key : TEMPLATE_KEYS) keys_->addItem(q(key));
  set_width_chars(keys_, 20);
  keys_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  left->addWidget(keys_, 1);
  row->addLayout(left);

  auto* right = new QVBoxLayout();
  right->setSpacing(6);
  right->addWidget(
      mk_label(body, QStringLiteral("메시지 내용 수정"), {.fg = C.muted, .bg = C.bg, .font = F.sm}));
  text_ = mk_textbox(body, 6, true);
  text_->setObjectName("tpl_text");
  text_->setAccessibleName(QStringLiteral("메시지 내용"));
  right->addWidget(text_, 1);
  QLabel* guide = mk_label(
      body,
      QStringLiteral("사용 가능 변수: {name} (종목명), {code} (종목코드), {current_price} (현재가), \n"
                     "{trail_price} (트레일가), {to_trailing:.2f} (갭%), {stop_price} (손절가), \n"
                     "{total_value} (총자산), {total_profit} (수익금), {total_profit_pct:.2f} (수익률)"),
      {.fg = C.dim, .bg = C.bg, .font = F.xs, .wrap = true});
  guide->setObjectName("tpl_guide");
  right->addWidget(guide);
  row->addLayout(right, 1);
  col->addWidget(body, 1);

  col->addWidget(mk_sep(this));
  QFrame* bar = mk_frame(this, C.surface);
  auto* bl = new QHBoxLayout(bar);
  bl->setContentsMargins(20, 10, 20, 10);
  bl->setSpacing(8);
  QPushButton* reset = mk_btn(bar, QStringLiteral("초기화"), [this] { reset_selected(); },
                              {.bg = C.border2, .fg = C.yellow, .font = F.sm});
  reset->setObjectName("tpl_reset");
  bl->addWidget(reset);
  bl->addStretch(1);
  QPushButton* cancel = mk_btn(bar, QStringLiteral("취소"), [this] { reject(); },
                               {.bg = C.border2, .fg = C.muted, .font = F.sm});
  cancel->setObjectName("tpl_cancel");
  QPushButton* save_btn = mk_btn(bar, QStringLiteral("저장"), [this] { save(); },
                                 {.bg = C.green, .fg = Qt::black, .font = text_font(9, true)});
  save_btn->setObjectName("tpl_save");
  bl->addWidget(cancel);
  bl->addWidget(save_btn);
  col->addWidget(bar);

  connect(keys_, &QListWidget::currentRowChanged, this, [this](int r) { select_key(r); });
  // Stored on every change (typing, pasting, undo), as the whole text of the box.
  connect(text_, &QPlainTextEdit::textChanged, this, [this] {
    // Skips the changes made by select_key() and reset_selected(), and a box that has no selected
    // key to store its text under.
    if (loading_ || keys_->currentRow() < 0) return;
    editor_->edit(selected_key(), text_->toPlainText().toStdString());
  });
  connect(enabled_, &QCheckBox::toggled, this, [this](bool on) { editor_->set_enabled(on); });

  // A dialog's push buttons are auto-default, so Enter pressed in the list could trigger one of
  // them, such as the reset. This runs after the buttons exist, since findChildren() sees just
  // those already created.
  for (QPushButton* b : findChildren<QPushButton*>()) b->setAutoDefault(false);
  // Must come after the connection to currentRowChanged: the move from no row to row 0 is what
  // loads the first template into the box.
  keys_->setCurrentRow(0);
  // The design size, but resizable and never smaller than the content, so large fonts do not clip.
  resize(700, 550);
  // The hint is taken once all the content is in place. A hint of 820 x 500 opens the dialog at
  // 820 x 550: each side is raised on its own.
  const QSize need = sizeHint();
  resize(std::max(700, need.width()), std::max(550, need.height()));
}

bool MessageTemplateDialog::edit(QWidget* parent, Prompts& prompts) {
  MessageTemplateDialog dlg(parent, prompts);
  dlg.exec();
  return dlg.saved();
}

// An empty string means that no row is selected; reset_selected() relies on this to do nothing.
std::string MessageTemplateDialog::selected_key() const {
  const int r = keys_->currentRow();
  return r >= 0 && r < static_cast<int>(TEMPLATE_KEYS.size()) ? std::string(TEMPLATE_KEYS[r]) : std::string();
}

// Works both as the handler of the list's signal and as a direct call. When called directly for
// another row it moves the selection first, because the text below is looked up by the selected
// key and not by the argument.
void MessageTemplateDialog::select_key(int row) {
  if (row < 0) return;
  if (keys_->currentRow() != row) keys_->setCurrentRow(row);  // comes back here through the signal
  // setPlainText() emits textChanged at once, within this call. Without the flag, merely looking
  // at a template would store it as an edit.
  loading_ = true;
  text_->setPlainText(q(editor_->text(selected_key())));
  loading_ = false;
}

// The editor drops the edit and returns the text to show in its place. The configuration is not
// touched until save().
void MessageTemplateDialog::reset_selected() {
  const std::string key = selected_key();
  if (key.empty()) return;
  const std::string text = editor_->reset(key);
  // Keeps the restored text from being stored again as if the user had typed it.
  loading_ = true;
  text_->setPlainText(q(text));
  loading_ = false;
}

// Saves in three steps: read the configuration, lay the edits over it, write it back. A failure in
// reading or writing returns before saved_ is set, so the user can try again with the edits still
// in editor_.
void MessageTemplateDialog::save() {
  Config cfg;
  try {
    cfg = load_config();  // afresh: other settings may have changed while the dialog was open
  } catch (const std::exception& e) {
    prompts_.error(QStringLiteral("오류"), QString::fromUtf8(e.what()));
    return;
  }
  editor_->apply(cfg);
  if (!save_config_asking(prompts_, cfg)) return;  // the dialog stays open with the edits
  // Set before accept(), which ends exec() and lets edit() return this flag.
  saved_ = true;
  accept();
}

}  // namespace qv
