/*
 * Lays out a card for a holding without a current price, showing its last stored price and that
 * price's day in muted text. The constructor creates all labels and the fixed texts once. After
 * that, bind() only replaces the four variable texts, so one card can be bound again at each
 * refresh.
 */
#include "ui/pages/dashboard/unpriced_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/rules/unpriced_view.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets.h"

namespace qv {

UnpricedCard::UnpricedCard(QWidget* parent) : QFrame(parent) {
  setObjectName("unpriced_card");
  setAutoFillBackground(true);
  QPalette pal = palette();
  // The orange background shows only where the body does not cover it: the layout margins below
  // leave a 3 pixel strip on top and 1 pixel on the other sides.
  pal.setColor(QPalette::Window, C.orange);
  setPalette(pal);
  // The width hint is ignored, so a long name cannot force the card wider than its parent layout
  // gives it.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(1, 3, 1, 1);  // the accent as on the priced cards
  outer->setSpacing(0);
  QFrame* body = mk_frame(this, C.card);
  body->setObjectName("unpriced_body");
  outer->addWidget(body);
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(14, 10, 14, 10);
  col->setSpacing(0);

  auto* r1 = new QHBoxLayout();
  r1->setSpacing(0);
  name_ = mk_label(body, QString(), {.fg = C.text, .bg = C.card, .font = F.h2, .wrap = true});
  name_->setObjectName("unpriced_name");
  QLabel* badge =
      mk_label(body, QStringLiteral(" %1 ").arg(QString::fromUtf8(UNPRICED_STATUS)),
               {.fg = C.orange, .bg = C.red_bg, .font = text_font(8, true), .align = Qt::AlignCenter});
  badge->setObjectName("unpriced_badge");
  badge->setContentsMargins(4, 1, 4, 1);
  badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  code_ = mk_label(
      body, QString(),
      {.fg = C.muted, .bg = C.card, .font = mono_font(8), .align = Qt::AlignRight | Qt::AlignVCenter});
  code_->setObjectName("unpriced_code");
  // The name takes all spare width and wraps, while the badge and the code keep their own size.
  r1->addWidget(name_, 1);
  r1->addSpacing(6);
  r1->addWidget(badge, 0, Qt::AlignVCenter);
  r1->addSpacing(10);
  r1->addWidget(code_, 0, Qt::AlignVCenter);
  col->addLayout(r1);
  col->addSpacing(6);

  QLabel* cap =
      mk_label(body, QStringLiteral("마지막 저장 가격"), {.fg = C.muted, .bg = C.card, .font = F.xs});
  cap->setObjectName("unpriced_price_caption");
  col->addWidget(cap);
  auto* r2 = new QHBoxLayout();
  r2->setSpacing(0);
  // Muted: an old price, not the market's price now.
  price_ = mk_label(body, QString(), {.fg = C.muted, .bg = C.card, .font = mono_font(15, true)});
  price_->setObjectName("unpriced_price");
  // The number alone does not say that it is an old price, so the caption is repeated for
  // accessibility.
  price_->setAccessibleDescription(cap->text());
  date_ = mk_label(body, QString(), {.fg = C.muted, .bg = C.card, .font = F.xs});
  date_->setObjectName("unpriced_date");
  r2->addWidget(price_, 0, Qt::AlignBottom);
  r2->addSpacing(8);
  r2->addWidget(date_, 0, Qt::AlignBottom);
  r2->addStretch(1);
  col->addLayout(r2);
  col->addSpacing(6);
  QLabel* note =
      mk_label(body, QStringLiteral("이번 체크에서 시세를 받지 못해 트레일링·손절 판단을 하지 못했습니다."),
               {.fg = C.orange, .bg = C.card, .font = F.xs, .wrap = true});
  note->setObjectName("unpriced_note");
  col->addWidget(note);
}

void UnpricedCard::bind(const UnpricedHolding& u) {
  // Keeps a copy, so holding() stays valid after the caller's record is gone.
  u_ = u;
  const UnpricedCardTexts t = unpriced_card_texts(u.position, u.last_price, u.last_price_date);
  name_->setText(QString::fromStdString(t.name));
  code_->setText(QString::fromStdString(t.code_text));
  price_->setText(QString::fromStdString(t.last_price));
  date_->setText(QStringLiteral("(%1)").arg(QString::fromStdString(t.last_date)));
  date_->setAccessibleName(QStringLiteral("저장 일자"));
}

// Gives null for an unknown name, and also for "unpriced_body", which is a frame and not a label.
QLabel* UnpricedCard::part(const QString& name) const { return findChild<QLabel*>(name); }

}  // namespace qv
