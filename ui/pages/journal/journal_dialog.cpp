#include "ui/pages/journal/journal_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/rules/engine.h"
#include "ui/kit/widgets.h"

namespace qv {

QPoint journal_origin(const QRect& owner) {
  return {owner.x() + owner.width() / 2 - 450, owner.y() + owner.height() / 2 - 310};
}

JournalDialog::JournalDialog(QWidget* owner, const PositionStatus& detail)
    : QDialog(owner),
      code_(detail.code),
      name_(detail.name.empty() ? detail.code : detail.name),
      market_(detail.market.empty() ? std::string("KS") : detail.market) {
  setObjectName("journal_dialog");
  setWindowTitle(QStringLiteral("📓 매매일지"));
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowModality(Qt::ApplicationModal);
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, C.bg);
  setPalette(p);
  resize(900, 620);
  if (owner) move(journal_origin(owner->frameGeometry()));

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  HeaderBar h = mk_header(this,
                          QStringLiteral("📓  ") + QString::fromStdString(name_) + " (" +
                              QString::fromStdString(code_) + QStringLiteral(") 매매일지"),
                          12);
  h.title->setContentsMargins(0, 12, 0, 12);
  title_ = h.title;
  title_->setObjectName("journal_title");
  QPushButton* close_btn = mk_btn(h.bar, QStringLiteral("✕ 닫기"), [this] { close(); },
                                  {.bg = C.surface, .fg = C.muted, .font = F.sm});
  close_btn->setObjectName("journal_close");
  h.right->addWidget(close_btn);
  col->addWidget(h.bar);
  col->addWidget(mk_sep(this));

  QFrame* body = mk_frame(this, C.bg);
  body->setObjectName("journal_body");
  body_layout_ = new QVBoxLayout(body);
  body_layout_->setContentsMargins(0, 0, 0, 0);
  body_layout_->setSpacing(0);
  col->addWidget(body, 1);
}

}  // namespace qv
