/*
 * Builds the donation panel on demand and keeps at most one open, raising the existing one when
 * asked again.
 */
#include "ui/shell/donation_dialog.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "ui/kit/widgets.h"

namespace qv {

QDialog* show_donation_dialog(QWidget* owner) {
  // Becomes null by itself when the dialog is destroyed, so the next call builds a new one instead
  // of using a dangling pointer.
  static QPointer<QDialog> open;
  if (open) {
    open->raise();
    open->activateWindow();
    return open;
  }
  auto* dlg = new QDialog(owner);
  open = dlg;
  // Closing must destroy the dialog, not just hide it; otherwise `open` would stay set and later
  // calls would raise a window that remains hidden.
  dlg->setAttribute(Qt::WA_DeleteOnClose);
  dlg->setObjectName("donation_dialog");
  dlg->setWindowTitle(QStringLiteral("☕  후원하기"));
  dlg->setModal(false);
  auto* col = new QVBoxLayout(dlg);
  col->setContentsMargins(20, 16, 20, 14);
  col->setSpacing(8);
  col->addWidget(mk_label(dlg, QStringLiteral("☕  Quorvane 후원하기"), {.fg = C.yellow, .font = F.h2}));
  col->addWidget(mk_label(dlg,
                          QStringLiteral("Quorvane은 한 사람의 개발자가 만들고 있습니다.\n"
                                         "프로그램이 포트폴리오를 지키는 데 도움이 되셨다면\n"
                                         "커피 한 잔의 후원으로 다음 업데이트를 응원해 주세요."),
                          {.fg = C.text, .font = F.body}));
  col->addWidget(mk_label(dlg,
                          QStringLiteral("후원은 언제나 선택이며, 모든 기능은 그대로 사용할 수 있습니다."),
                          {.fg = C.muted, .font = F.xs}));
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  QPushButton* close = mk_btn(dlg, QStringLiteral("닫기"), [dlg] { dlg->close(); }, {.fg = C.text});
  close->setObjectName("donation_close");
  row->addWidget(close);
  col->addLayout(row);
  // Measured only now, after the labels and the button are in the layout, since the size hint
  // depends on them.
  dlg->setFixedSize(dlg->sizeHint());
  dlg->show();
  return dlg;
}

}  // namespace qv
