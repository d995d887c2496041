/*
 * Lays out the frame shared by the pages: an optional header with a separator above a body that
 * takes the remaining height.
 */
#include "ui/shell/page.h"

#include <QVBoxLayout>

#include "ui/kit/widgets.h"

namespace qv {

Page::Page(QWidget* parent, App* app, const QString& title) : QFrame(parent), app_(app) {
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, C.bg);
  setPalette(p);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  // Without a title, `title_` and `header_right_` stay null, so a caller must check them before
  // use.
  if (!title.isEmpty()) {
    HeaderBar h = mk_header(this, title);
    title_ = h.title;
    header_right_ = h.right;
    col->addWidget(h.bar);
    col->addWidget(mk_sep(this));
  }
  body_ = mk_frame(this, C.bg);
  body_->setObjectName("page_body");
  body_layout_ = new QVBoxLayout(body_);
  body_layout_->setContentsMargins(0, 0, 0, 0);
  body_layout_->setSpacing(0);
  col->addWidget(body_, 1);
}

}  // namespace qv
