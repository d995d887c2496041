// The hand-made column split shares room exactly as a Qt box layout does, and flowed boxes wrap
// as the flow layout wraps them.
#include "ui/kit/box_split.h"

#include <QSpacerItem>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <vector>

#include "ui/kit/flow_layout.h"

using namespace qv;

class BoxSplitTest : public QObject {
  Q_OBJECT

 private slots:
  void split_matches_a_box_layout_data() {
    QTest::addColumn<QList<int>>("hints");  // negative: fixed at that height; 0: hidden
    QTest::addColumn<int>("space");
    QTest::newRow("exact") << QList<int>{40, -6, 30, -4, 20} << 100;
    QTest::newRow("one more") << QList<int>{40, -6, 30, -4, 20} << 101;
    QTest::newRow("much more") << QList<int>{40, -6, 30, -4, 20} << 257;
    QTest::newRow("uneven") << QList<int>{13, -6, 71, -2, 0, 0, -6, -1, -6, 35, -4, 0, -4, 22} << 263;
    QTest::newRow("hidden rows") << QList<int>{30, -6, 0, -4, 50} << 131;
    QTest::newRow("one big row") << QList<int>{200, -6, 10, -4, 10} << 246;
    // Nothing can grow: the sizes stay (a box layout would centre them).
    QTest::newRow("all fixed") << QList<int>{-6, -4, -1} << 40;
  }
  void split_matches_a_box_layout() {
    QFETCH(QList<int>, hints);
    QFETCH(int, space);
    QWidget host;
    auto* col = new QVBoxLayout(&host);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    std::vector<BoxSpan> spans;
    std::vector<QLayoutItem*> items;
    for (int h : hints) {
      if (h == 0) {
        auto* hidden = new QWidget(&host);
        hidden->setFixedHeight(9);
        hidden->hide();
        col->addWidget(hidden);
        items.push_back(col->itemAt(col->count() - 1));
        spans.push_back({0, 0});
        continue;
      }
      auto* s = new QSpacerItem(10, std::abs(h), QSizePolicy::Minimum,
                                h < 0 ? QSizePolicy::Fixed : QSizePolicy::Preferred);
      col->addItem(s);
      items.push_back(s);
      spans.push_back(h < 0 ? BoxSpan{-h, -h} : BoxSpan{h});
    }
    col->setGeometry(QRect(0, 0, 100, space));
    const std::vector<int> got = split_space(spans, space);
    QCOMPARE(got.size(), items.size());
    int y = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (spans[i].max == 0) {
        QCOMPARE(got[i], 0);
        continue;
      }
      const QRect r = items[i]->geometry();
      QCOMPARE(got[i], r.height());
      if (spans[i].max != spans[i].hint) QCOMPARE(r.top(), y);
      y += got[i];
    }
  }

  // With less room than the hints every entry keeps its hint: the card is never squeezed.
  void too_little_room_keeps_the_hints() {
    const BoxSpan spans[] = {{40}, {6, 6}, {30}};
    QCOMPARE(split_space(spans, 50), (std::vector<int>{40, 6, 30}));
    QCOMPARE(split_space({}, 50), std::vector<int>{});
  }

  void boxes_flow_and_wrap() {
    // 300 wide: two boxes on the first line, the right-hand one at the end of the second.
    FlowBox boxes[] = {{QSize(120, 20), false, false, {}},
                       {QSize(100, 30), false, false, {}},
                       {QSize(50, 10), false, true, {}},
                       {QSize(90, 15), true, false, {}}};
    const int bottom = flow_boxes(QRect(10, 5, 300, 0), boxes, 14, 4);
    QCOMPARE(boxes[0].at, QRect(10, 5, 120, 20));
    QCOMPARE(boxes[1].at, QRect(144, 5, 100, 30));
    QCOMPARE(boxes[3].at, QRect(220, 39, 90, 15));
    QCOMPARE(bottom, 54);
    // Wide enough: one line, the right-hand box at the right edge.
    const int one = flow_boxes(QRect(0, 0, 600, 0), boxes, 14, 4);
    QCOMPARE(boxes[3].at, QRect(510, 0, 90, 15));
    QCOMPARE(one, 30);
  }
};

QTEST_MAIN(BoxSplitTest)
#include "box_split_test.moc"
