/*
 * Builds the dialogs around updating: settings, the question and the download progress. Each sets
 * up its widgets in its constructor and fixes its size last, once the layout knows what it holds.
 * The settings dialog reads the configuration when it opens and again when it saves. The question
 * leaves its result in a string rather than in the dialog's result code, and the progress dialog
 * is driven from outside through update_progress().
 */
#include "ui/update/update_dialogs.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>

#include "core/base/text.h"
#include "core/storage/config.h"
#include "core/update/updater.h"
#include "ui/kit/config_save.h"
#include "ui/kit/widgets.h"
#include "ui/shell/app.h"

namespace qv {

namespace {

// Shared look of the dialogs. The background comes from the palette rather than a style sheet,
// whose rules would also reach the child widgets.
void dialog_frame(QDialog* d, const QString& title) {
  d->setWindowTitle(title);
  d->setModal(true);
  d->setAutoFillBackground(true);
  QPalette p = d->palette();
  p.setColor(QPalette::Window, C.bg);
  d->setPalette(p);
}

// The style names its colours by number: %1 fills and borders the ticked box, %3 and %4 do so for
// the empty one, and %2 and %5 are the background and the text.
QCheckBox* check(QWidget* parent, const QString& text, bool on) {
  auto* c = new QCheckBox(text, parent);
  c->setChecked(on);
  c->setCursor(Qt::PointingHandCursor);
  c->setFont(F.body);
  c->setStyleSheet(
      // Only the ticked box is green; a label in green would read as "on" while unchecked.
      QString("QCheckBox { color: %5; background: %2; }"
              "QCheckBox::indicator { background: %3; border: 1px solid %4; width: 13px; height: 13px; }"
              "QCheckBox::indicator:checked { background: %1; border: 1px solid %1; }")
          .arg(C.green.css(), C.card.css(), C.surface.css(), C.border2.css(), C.text.css()));
  return c;
}

}  // namespace

UpdateSettingsDialog::UpdateSettingsDialog(App* app, QWidget* parent) : QDialog(parent), app_(app) {
  setObjectName("update_settings_dialog");
  dialog_frame(this, QStringLiteral("업데이트 설정"));

  // A configuration that cannot be read still opens the dialog, filled with the defaults.
  Config cfg;
  try {
    cfg = load_config();
  } catch (...) {
    cfg = default_config();
  }
  const UpdateCfg u = update_cfg_from(cfg);
  // With no address configured, the field shows the default one. save() stores whatever the field
  // holds, so saving then writes that default into the configuration.
  const std::string url = u.manifest_url.empty() ? default_update_manifest_url() : u.manifest_url;

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(14, 12, 14, 12);
  col->setSpacing(0);
  col->addWidget(mk_label(this, "Quorvane " + QString::fromUtf8(APP_VERSION), {.fg = C.text, .font = F.h2}));
  col->addSpacing(2);
  col->addWidget(mk_label(this, QStringLiteral("최신 Quorvane 프로그램으로 업데이트합니다."),
                          {.fg = C.muted, .font = F.xs}));
  col->addSpacing(10);

  Card card = mk_card(this);
  QVBoxLayout* in = card.layout;
  col->addWidget(card.frame);
  in->addWidget(mk_label(this, QStringLiteral("버전체크 URL"), {.fg = C.text, .bg = C.card, .font = F.sm}));
  in->addSpacing(6);
  url_ = mk_entry(this);
  url_->setObjectName("upd_url");
  url_->setText(QString::fromStdString(url));
  url_->setMinimumWidth(chars_width(url_->font(), 74));
  url_->setTextMargins(0, 4, 0, 4);
  in->addWidget(url_);

  in->addSpacing(10);
  auto* r1 = new QHBoxLayout();
  auto_ = check(this, QStringLiteral("앱 실행 시 자동 업데이트 확인"), u.auto_check);
  auto_->setObjectName("upd_auto");
  r1->addWidget(auto_);
  r1->addSpacing(10);
  r1->addWidget(
      mk_label(this, QStringLiteral("(자동 체크 최소 간격: "), {.fg = C.muted, .bg = C.card, .font = F.xs}));
  hours_ = mk_spin(this, 1, 72, u.min_interval_hours, F.sm, 4);
  hours_->setObjectName("upd_hours");
  r1->addWidget(hours_);
  r1->addWidget(mk_label(this, QStringLiteral("시간)"), {.fg = C.muted, .bg = C.card, .font = F.xs}));
  r1->addStretch(1);
  in->addLayout(r1);

  in->addSpacing(8);
  auto* r2 = new QHBoxLayout();
  verify_ = check(this, QStringLiteral("HTTPS 인증서 검증(verify) 사용"), u.verify_ssl);
  verify_->setObjectName("upd_verify");
  r2->addWidget(verify_);
  r2->addSpacing(8);
  r2->addWidget(mk_label(this, QStringLiteral("※ NAS에 사설/자체서명 인증서를 쓰면 OFF가 필요할 수 있어요."),
                         {.fg = C.muted, .bg = C.card, .font = F.xs}));
  r2->addStretch(1);
  in->addLayout(r2);

  col->addSpacing(10);
  auto* btns = new QHBoxLayout();
  btns->setSpacing(8);
  // Saving leaves the dialog open. The returned bool is not needed here, because save() tells the
  // user the outcome itself when there is an app.
  QPushButton* save_btn = mk_btn(this, QStringLiteral("💾  저장"), [this] { save(); }, {.bg = C.blue});
  save_btn->setObjectName("upd_save");
  btns->addWidget(save_btn);
  // The check loads the stored configuration, so edits in this dialog count only after they are
  // saved.
  QPushButton* chk = mk_btn(this, QStringLiteral("🔍  업데이트 확인"),
                            [this] {
                              if (app_) app_->check_for_updates(true);
                            },
                            {.fg = C.blue});
  chk->setObjectName("upd_check");
  btns->addWidget(chk);
  QPushButton* notes = mk_btn(this, QStringLiteral("📝  릴리즈 노트"),
                              [this] {
                                if (app_) app_->open_release_notes();
                              },
                              {.fg = C.blue});
  notes->setObjectName("upd_notes");
  btns->addWidget(notes);
  btns->addStretch(1);
  QPushButton* close_btn = mk_btn(this, QStringLiteral("닫기"), [this] { accept(); }, {.fg = C.text});
  close_btn->setObjectName("upd_close");
  btns->addWidget(close_btn);
  col->addLayout(btns);

  // Has to follow the last widget: the size hint covers only what the layout holds at this point.
  setFixedSize(sizeHint());
  // Focus is set a moment later, once the dialog has had time to appear. With url_ as the context,
  // the timer does nothing if the field is gone by then.
  QTimer::singleShot(50, url_, [e = url_] { e->setFocus(); });
}

// Loads the configuration afresh and changes only the update keys, so other settings altered since
// the dialog opened are kept. Unlike the constructor, it does not fall back to defaults when
// loading fails, as saving those would overwrite the user's settings.
bool UpdateSettingsDialog::save() {
  Config cfg;
  try {
    cfg = load_config();
    // Saving from this dialog always turns the update feature on.
    cfg["update_enabled"] = true;
    cfg["update_manifest_url"] = trim(url_->text().toStdString());
    cfg["update_auto_check"] = auto_->isChecked();
    cfg["update_verify_ssl"] = verify_->isChecked();
    const int h = hours_->value();
    cfg["update_auto_min_interval_hours"] = h == 0 ? 6 : h;
  } catch (const std::exception& e) {
    if (app_) app_->prompts().error(QStringLiteral("저장 실패"), QString::fromUtf8(e.what()));
    return false;
  }
  // Without an app there are no prompts to ask or report with, so the result is only returned.
  if (!app_) {
    try {
      save_config(cfg);
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }
  if (!save_config_asking(app_->prompts(), cfg)) return false;
  app_->prompts().info(QStringLiteral("저장 완료"), QStringLiteral("업데이트 설정이 저장되었습니다."));
  return true;
}

// A mandatory update gets no cancel button, and the notes button appears only when there are notes
// to offer. The message sits in a read-only text box, so a long one scrolls inside a fixed area.
UpdatePromptDialog::UpdatePromptDialog(QWidget* parent, const QString& title, const QString& message,
                                       bool has_notes, bool mandatory)
    : QDialog(parent) {
  setObjectName("update_prompt_dialog");
  dialog_frame(this, title);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(14, 12, 14, 12);
  col->setSpacing(0);
  col->addWidget(mk_label(this, title, {.fg = C.text, .font = F.h2}));
  col->addSpacing(10);
  Card card = mk_card(this);
  QVBoxLayout* in = card.layout;
  col->addWidget(card.frame);
  auto* text = new QPlainTextEdit(this);
  text->setObjectName("upd_prompt_text");
  text->setPlainText(message);
  text->setReadOnly(true);
  // A long address in the notes breaks where it must instead of scrolling sideways.
  text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  text->setFrameShape(QFrame::NoFrame);
  text->setFont(F.body);
  text->setStyleSheet("QPlainTextEdit { " + css_colors(C.text, C.card) + " border: none; }");
  const QFontMetrics fm(F.body.font());
  // Room for about 74 characters by ten lines, plus 12 pixels each way: a line spacing of 18 gives
  // a height of 192.
  text->setFixedSize(chars_width(F.body, 74) + 12, fm.lineSpacing() * 10 + 12);
  in->addWidget(text);

  col->addSpacing(10);
  auto* btns = new QHBoxLayout();
  btns->setSpacing(8);
  // Makes the click handler for one answer. The answer is stored before accept() ends the dialog.
  // Every button accepts, so answer_ alone tells them apart. Keeping the bare pointer is fine
  // because the callers pass string literals, which live as long as the program.
  auto answer_with = [this](const char* a) {
    return [this, a] {
      answer_ = a;
      accept();
    };
  };
  QPushButton* up =
      mk_btn(this, QStringLiteral("⬆️  업데이트"), answer_with("update"), {.bg = C.blue});
  up->setObjectName("upd_prompt_update");
  btns->addWidget(up);
  if (has_notes) {
    QPushButton* n = mk_btn(this, QStringLiteral("📝  릴리즈 노트"), answer_with("notes"), {.fg = C.blue});
    n->setObjectName("upd_prompt_notes");
    btns->addWidget(n);
  }
  btns->addStretch(1);
  if (!mandatory) {
    QPushButton* c = mk_btn(this, QStringLiteral("취소"), answer_with("cancel"), {.fg = C.text});
    c->setObjectName("upd_prompt_cancel");
    btns->addWidget(c);
  }
  col->addLayout(btns);
  setFixedSize(sizeHint());
}

// exec() runs its own event loop, so the window goes on handling events while this call waits. The
// answer is reset first, so showing the dialog again cannot return an earlier choice.
std::string UpdatePromptDialog::show_modal() {
  answer_ = "cancel";  // also what closing by the title bar answers
  exec();
  return answer_;
}

DownloadProgressDialog::DownloadProgressDialog(QWidget* parent, const QString& title) : QDialog(parent) {
  setObjectName("download_progress_dialog");
  dialog_frame(this, title);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(14, 12, 14, 12);
  col->setSpacing(0);
  status_ = mk_label(this, QStringLiteral("다운로드 준비 중..."), {.fg = C.text, .font = F.body});
  status_->setObjectName("dl_status");
  col->addWidget(status_);
  col->addSpacing(10);
  bar_ = new QProgressBar(this);
  bar_->setObjectName("dl_bar");
  // The fixed bar sets the dialog's width, so the changing texts do not resize it.
  bar_->setFixedWidth(520);
  bar_->setRange(0, 0);  // busy: Qt animates it until the size is known
  bar_->setTextVisible(false);
  bar_->setStyleSheet(QString("QProgressBar { background: %1; border: none; height: 10px; }"
                              "QProgressBar::chunk { background: %2; }")
                          .arg(C.border.css(), C.blue.css()));
  col->addWidget(bar_);
  col->addSpacing(6);
  detail_ = mk_label(this, {}, {.fg = C.muted, .font = F.xs});
  detail_->setObjectName("dl_detail");
  col->addWidget(detail_);
  setFixedSize(sizeHint());
}

// A total of zero means the size is unknown: the text then shows only the amount received and the
// bar is left as it is. The first known total switches the bar over and settles its range and
// scale for the rest of the download.
void DownloadProgressDialog::update_progress(std::uint64_t downloaded, std::uint64_t total) {
  auto mb = [](std::uint64_t b) { return QString::number(static_cast<double>(b) / 1024.0 / 1024.0, 'f', 1); };
  if (total > 0) {
    if (!determinate_) {
      determinate_ = true;
      // QProgressBar counts in int, so larger totals are scaled down. A total of 4294967294, twice
      // INT_MAX, gives a scale of 0.5 and a range up to 2147483647.
      scale_ = total > static_cast<std::uint64_t>(INT_MAX)
                   ? static_cast<double>(INT_MAX) / static_cast<double>(total)
                   : 1.0;
      bar_->setRange(0, static_cast<int>(std::llround(static_cast<double>(total) * scale_)));
    }
    // Capped at the total, since QProgressBar ignores a value outside its range.
    bar_->setValue(static_cast<int>(std::llround(static_cast<double>(std::min(downloaded, total)) * scale_)));
    // Rounded down, so 100% does not show before the last byte: 1572864 of 2097152 bytes reads 75%
    // and "1.5MB / 2.0MB".
    const auto p = static_cast<long long>(
        std::floor(static_cast<double>(downloaded) / static_cast<double>(total) * 100.0));
    status_->setText(QString("업데이트 파일 다운로드 중... %1%").arg(p));
    detail_->setText(mb(downloaded) + "MB / " + mb(total) + "MB");
  } else {
    status_->setText(QStringLiteral("업데이트 파일 다운로드 중..."));
    detail_->setText(mb(downloaded) + "MB");
  }
  // Sent after both labels are set, so a listener gets the texts now on display.
  emit progressed(status_->text(), detail_->text());
}

}  // namespace qv
