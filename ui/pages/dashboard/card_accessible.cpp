/*
 * Gives assistive tools a tree for a holding card, whose texts are painted and so have no widgets
 * of their own. Through the factory Qt gets a CardAccessible for a HoldingCard; its children are
 * the visible texts in part order, followed by the buttons. A text's interface is made on first
 * request, kept by id, and reads the card at each call, so a changed text needs no copying here.
 * The factory has to be installed before Qt first looks up a card, because Qt keeps the interface
 * it found.
 */
#include "ui/pages/dashboard/card_accessible.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QPushButton>
#include <QWindow>
#include <array>
#include <vector>

#include "ui/pages/dashboard/holding_card.h"

namespace qv {

namespace {

// One painted text; it has no object of its own and reads the card it belongs to.
class PartAccessible : public QAccessibleInterface {
 public:
  // Holds the card through a QPointer: an assistive tool may still keep this interface when the
  // card is gone, and the methods then answer with empty values.
  PartAccessible(HoldingCard* card, int part) : card_(card), part_(part) {}

  bool isValid() const override { return !card_.isNull(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return card_ ? card_->window()->windowHandle() : nullptr; }
  QVector<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
      QAccessible::Relation) const override {
    return {};
  }
  QAccessibleInterface* focusChild() const override { return nullptr; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(card_.data());
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QString text(QAccessible::Text t) const override {
    if (!card_) return {};
    const CardText& ct = card_->text(part_);
    if (t == QAccessible::Name) return ct.text;
    if (t == QAccessible::Description) return ct.description;
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!card_) return {};
    // part_rect is in the card's coordinates, while accessibility wants screen coordinates; only
    // the corner is mapped, the size stays.
    const QRect r = card_->part_rect(part_);
    return QRect(card_->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override { return QAccessible::StaticText; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.readOnly = true;
    // The null test comes first, as the two tests after it use the card.
    s.invisible = !card_ || !card_->isVisible() || !card_->text(part_).visible;
    return s;
  }

 private:
  QPointer<HoldingCard> card_;
  int part_;
};

// The card: its shown texts in reading order, then the buttons.
class CardAccessible : public QAccessibleWidget {
 public:
  explicit CardAccessible(HoldingCard* card) : QAccessibleWidget(card, QAccessible::Grouping) {}
  // The parts belong to this object. An id of 0 marks a part that was not asked for and has
  // nothing to delete.
  ~CardAccessible() override {
    for (QAccessible::Id id : ids_)
      if (id) QAccessible::deleteAccessibleInterface(id);
  }

  HoldingCard* card() const { return static_cast<HoldingCard*>(widget()); }

  QAccessibleInterface* part(int p) const {
    QAccessible::Id& id = ids_[static_cast<std::size_t>(p)];
    // Registered once per part, so repeated calls return the same pointer; indexOfChild depends on
    // that when it compares pointers.
    if (!id) id = QAccessible::registerAccessibleInterface(new PartAccessible(card(), p));
    return QAccessible::accessibleInterface(id);
  }

  int childCount() const override {
    return static_cast<int>(shown().size()) + static_cast<int>(card()->buttons().size());
  }
  QAccessibleInterface* child(int index) const override {
    const std::vector<int> parts = shown();
    if (index < 0) return nullptr;
    if (index < static_cast<int>(parts.size())) return part(parts[static_cast<std::size_t>(index)]);
    // Past the texts the index counts buttons: with 20 texts shown, index 21 becomes 1, the second
    // button.
    index -= static_cast<int>(parts.size());
    if (index < static_cast<int>(card()->buttons().size()))
      return QAccessible::queryAccessibleInterface(card()->buttons()[static_cast<std::size_t>(index)]);
    return nullptr;
  }
  int indexOfChild(const QAccessibleInterface* c) const override {
    for (int i = 0, n = childCount(); i < n; ++i)
      if (child(i) == c) return i;
    return -1;
  }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return card()->text(card::name).text;
    return QAccessibleWidget::text(t);
  }

 private:
  std::vector<int> shown() const {
    std::vector<int> out;
    for (int p = 0; p < card::count; ++p)
      if (card()->text(p).visible) out.push_back(p);
    return out;
  }

  mutable std::array<QAccessible::Id, card::count> ids_{};
};

QAccessibleInterface* card_factory(const QString& class_name, QObject* object) {
  // Qt also tries factories for other classes, so anything but a card gets null and is left to the
  // next factory.
  if (class_name == QLatin1String("qv::HoldingCard") && object && object->isWidgetType())
    return new CardAccessible(static_cast<HoldingCard*>(object));
  return nullptr;
}

}  // namespace

void install_card_accessibility() {
  static bool installed = false;
  if (installed) return;
  QAccessible::installFactory(card_factory);
  installed = true;
}

QAccessibleInterface* card_part_interface(HoldingCard* card, int part) {
  auto* iface = dynamic_cast<CardAccessible*>(QAccessible::queryAccessibleInterface(card));
  return iface ? iface->part(part) : nullptr;
}

}  // namespace qv
